import type { Cell } from "../results/decode";
import { hexOf, limitOffset, literal, qualifiedWith, quoteWith, type LiteralStyle } from "./quote";
import { COMMON_KEYWORDS, type ColumnInfo, type Dialect, type ServerDatabases, str, type TableInfo } from "./types";

// Databricks: the tree shows the schemas of the session's catalog; choosing another catalog reconnects with it.
// SHOW lists what every catalog has; columns and keys come from the catalog's information_schema. String
// literals read a backslash as an escape.
const ident = quoteWith("`");
const FRACTION: Record<string, string> = { Infinity: "double('inf')", "-Infinity": "double('-inf')", NaN: "double('nan')" };
const style: LiteralStyle = {
  bytes: (h) => `X'${h}'`,
  backslash: true,
  trueText: "TRUE",
  falseText: "FALSE",
  fraction: (t) => FRACTION[t] ?? t,
};
const lit = (v: Cell) => literal(v, style);
const isBinary = (type: string) => /^binary$/i.test(type.trim());

export const databricks: Dialect = {
  quoteIdent: ident,
  quoteLiteral: lit,
  valueForm: (type) => (isBinary(type) ? "bytes" : "text"),
  valueLiteral: (v, type) => (typeof v === "string" && isBinary(type) ? style.bytes(hexOf(v)) : lit(v)),
  qualified: qualifiedWith(ident),
  keywords: [
    ...COMMON_KEYWORDS,
    "SHOW",
    "CATALOGS",
    "SCHEMAS",
    "TABLES",
    "USE",
    "DESCRIBE",
    "MERGE",
    "QUALIFY",
    "STRUCT",
    "ARRAY",
    "MAP",
    "OPTIMIZE",
  ],

  // Rows of (schema).
  async namespaces(select) {
    const rows = await select("SHOW SCHEMAS");
    return rows
      .map((r) => str(r[0]))
      .filter((n) => n !== "information_schema")
      .sort();
  },

  // SHOW TABLES lists views too, as (schema, name, temporary); SHOW VIEWS tells which they are.
  async tables(select, namespace): Promise<TableInfo[]> {
    const from = namespace === null ? "" : ` IN ${ident(namespace)}`;
    const [tables, views] = await Promise.all([select(`SHOW TABLES${from}`), select(`SHOW VIEWS${from}`)]);
    const viewNames = new Set(views.map((r) => str(r[1])));
    return tables
      .filter((r) => r[2] !== true)
      .map((r) => str(r[1]))
      .sort()
      .map((name) => ({ schema: namespace, name, kind: viewNames.has(name) ? "view" : "table" }));
  },

  async columns(select, t): Promise<ColumnInfo[]> {
    const where = (p: string) =>
      `${t.schema === null ? `${p}table_schema = current_schema()` : `${p}table_schema = ${lit(t.schema)}`} AND ${p}table_name = ${lit(t.name)}`;
    // The key's columns numbered from 1 in the key's own order.
    const rows = await select(
      `SELECT c.column_name, c.full_data_type, c.is_nullable, COALESCE(k.position, 0), c.column_default
       FROM information_schema.columns c
       LEFT JOIN (SELECT u.column_name, ROW_NUMBER() OVER (ORDER BY u.ordinal_position) AS position
                  FROM information_schema.table_constraints tc JOIN information_schema.key_column_usage u
                    ON u.constraint_schema = tc.constraint_schema AND u.constraint_name = tc.constraint_name
                  WHERE tc.constraint_type = 'PRIMARY KEY' AND ${where("tc.")}) k ON k.column_name = c.column_name
       WHERE ${where("c.")} ORDER BY c.ordinal_position`,
    );
    return rows.map((r) => ({
      name: str(r[0]),
      type: str(r[1]),
      notNull: str(r[2]) === "NO",
      primaryKey: Number(r[3]),
      default: r[4] === null ? null : str(r[4]),
    }));
  },

  // Delta tables have no indexes.
  indexes: async () => [],
  namespaceIsDatabase: false,
  databaseOption: "catalog",

  async databases(select): Promise<ServerDatabases> {
    const [catalogs, current] = await Promise.all([select("SHOW CATALOGS"), select("SELECT current_catalog()")]);
    return { names: catalogs.map((r) => str(r[0])).sort(), current: str(current[0]?.[0] ?? null) };
  },
  limitOffset,
  typeName: (datatype) => datatype,
  isFloat32: (datatype) => /^float$/i.test(datatype),
};
