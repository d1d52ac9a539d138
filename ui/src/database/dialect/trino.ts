import type { Cell } from "../results/decode";
import { hexOf, literal, qualifiedWith, quoteWith, type LiteralStyle } from "./quote";
import { COMMON_KEYWORDS, type ColumnInfo, type Dialect, type ServerDatabases, str, type TableInfo } from "./types";

// Trino and Presto: the tree shows the schemas of the session's catalog; choosing another catalog reconnects
// with it. The catalog's own information_schema answers both.
const ident = quoteWith('"');
const FRACTION: Record<string, string> = { Infinity: "infinity()", "-Infinity": "-infinity()", NaN: "nan()" };
const style: LiteralStyle = {
  bytes: (h) => `X'${h}'`,
  backslash: false,
  trueText: "TRUE",
  falseText: "FALSE",
  // A plain fraction is a DECIMAL literal; as a double it compares and stores like the column's values.
  fraction: (t) => FRACTION[t] ?? `DOUBLE '${t}'`,
};
const lit = (v: Cell) => literal(v, style);
const isBinary = (type: string) => /^varbinary$/i.test(type.trim());

export const trino: Dialect = {
  quoteIdent: ident,
  quoteLiteral: lit,
  valueForm: (type) => (isBinary(type) ? "bytes" : "text"),
  valueLiteral: (v, type) => (typeof v === "string" && isBinary(type) ? style.bytes(hexOf(v)) : lit(v)),
  qualified: qualifiedWith(ident),
  keywords: [...COMMON_KEYWORDS, "SHOW", "CATALOGS", "SCHEMAS", "TABLES", "USE", "DESCRIBE", "UNNEST", "FETCH", "FIRST", "ROWS", "ONLY"],

  async namespaces(select) {
    const rows = await select(
      "SELECT schema_name FROM information_schema.schemata WHERE schema_name <> 'information_schema' ORDER BY schema_name",
    );
    return rows.map((r) => str(r[0]));
  },

  async tables(select, namespace): Promise<TableInfo[]> {
    const where = namespace === null ? "" : `WHERE table_schema = ${lit(namespace)} `;
    const rows = await select(`SELECT table_name, table_type FROM information_schema.tables ${where}ORDER BY table_name`);
    return rows.map((r) => ({ schema: namespace, name: str(r[0]), kind: str(r[1]) === "VIEW" ? "view" : "table" }));
  },

  // Connectors that keep a primary key (Kudu's) mark its columns, in key order, in DESCRIBE's extra text.
  async columns(select, t): Promise<ColumnInfo[]> {
    const schema = t.schema === null ? "" : `table_schema = ${lit(t.schema)} AND `;
    const [rows, described] = await Promise.all([
      select(
        `SELECT column_name, data_type, is_nullable, column_default FROM information_schema.columns WHERE ${schema}table_name = ${lit(t.name)} ORDER BY ordinal_position`,
      ),
      select(`DESCRIBE ${qualifiedWith(ident)(t)}`).catch(() => []),
    ]);
    const key = described.filter((r) => /\bprimary_key\b/.test(str(r[2]))).map((r) => str(r[0]));
    return rows.map((r) => ({
      name: str(r[0]),
      type: str(r[1]),
      notNull: str(r[2]) === "NO",
      primaryKey: key.indexOf(str(r[0])) + 1,
      default: r[3] === null ? null : str(r[3]),
    }));
  },

  // Connectors keep their indexes to themselves.
  indexes: async () => [],
  namespaceIsDatabase: false,
  databaseOption: "catalog",

  async databases(select): Promise<ServerDatabases> {
    const [catalogs, current] = await Promise.all([
      select("SHOW CATALOGS"),
      select("SELECT catalog_name FROM information_schema.schemata LIMIT 1"),
    ]);
    return { names: catalogs.map((r) => str(r[0])).sort(), current: str(current[0]?.[0] ?? null) };
  },
  limitOffset: (limit, offset) => `OFFSET ${offset} LIMIT ${limit}`,
  typeName: (datatype) => datatype,
  isFloat32: (datatype) => datatype === "real",
};
