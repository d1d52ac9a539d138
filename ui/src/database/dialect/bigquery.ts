import type { Cell } from "../results/decode";
import { hexOf, limitOffset, literal, type LiteralStyle } from "./quote";
import { COMMON_KEYWORDS, type ColumnInfo, type Dialect, groupIndexes, type IndexInfo, str, type TableInfo, type TableRef } from "./types";

// GoogleSQL: names in backticks and strings in single quotes both escape with a backslash (a doubled quote
// is not an escape there), and a quoted string holds no raw line break.
const escaped = (text: string, quote: string) =>
  text.replace(/\\/g, "\\\\").split(quote).join(`\\${quote}`).replace(/\n/g, "\\n").replace(/\r/g, "\\r");
const ident = (name: string) => `\`${escaped(name, "`")}\``;
const FRACTION: Record<string, string> = {
  Infinity: "CAST('inf' AS FLOAT64)",
  "-Infinity": "CAST('-inf' AS FLOAT64)",
  NaN: "CAST('nan' AS FLOAT64)",
};
const style: LiteralStyle = {
  bytes: (h) => `FROM_HEX('${h}')`,
  backslash: false,
  trueText: "TRUE",
  falseText: "FALSE",
  fraction: (t) => FRACTION[t] ?? t,
};
const lit = (v: Cell): string => (typeof v === "string" ? `'${escaped(v, "'")}'` : literal(v, style));
const isBytes = (type: string) => /^bytes\b/i.test(type.trim());
const qualified = (t: TableRef) => (t.schema ? `${ident(t.schema)}.${ident(t.name)}` : ident(t.name));

// The text the core answers with the project's datasets instead of running it.
export const SCHEMATA_MARKER = "__QUARNETIX_BIGQUERY_CALL_INFORMATION_SCHEMA.SCHEMATA";

export const bigquery: Dialect = {
  quoteIdent: ident,
  quoteLiteral: lit,
  valueForm: (type) => (isBytes(type) ? "bytes" : "text"),
  valueLiteral: (v, type) => (typeof v === "string" && isBytes(type) ? style.bytes(hexOf(v)) : lit(v)),
  qualified,
  keywords: [...COMMON_KEYWORDS, "STRUCT", "ARRAY", "UNNEST", "QUALIFY", "WINDOW", "PARTITION", "CLUSTER", "MERGE"],

  // Rows of (current dataset, dataset).
  async namespaces(select) {
    const rows = await select(SCHEMATA_MARKER);
    return rows.map((r) => str(r[1])).sort();
  },

  async tables(select, namespace): Promise<TableInfo[]> {
    if (namespace === null) return [];
    const rows = await select(`SELECT table_name, table_type FROM ${ident(namespace)}.INFORMATION_SCHEMA.TABLES ORDER BY table_name`);
    return rows.map((r) => ({ schema: namespace, name: str(r[0]), kind: /VIEW/.test(str(r[1])) ? "view" : "table" }));
  },

  // Primary keys are unenforced constraints, numbered from 1 in KEY_COLUMN_USAGE.
  async columns(select, t): Promise<ColumnInfo[]> {
    if (t.schema === null) return [];
    const ds = ident(t.schema);
    const table = lit(t.name);
    const rows = await select(
      `SELECT c.column_name, c.data_type, c.is_nullable, c.column_default, COALESCE(k.ordinal_position, 0)
       FROM ${ds}.INFORMATION_SCHEMA.COLUMNS c
       LEFT JOIN (SELECT u.column_name, u.ordinal_position FROM ${ds}.INFORMATION_SCHEMA.TABLE_CONSTRAINTS tc
                  JOIN ${ds}.INFORMATION_SCHEMA.KEY_COLUMN_USAGE u ON u.constraint_name = tc.constraint_name AND u.table_name = tc.table_name
                  WHERE tc.constraint_type = 'PRIMARY KEY' AND tc.table_name = ${table}) k ON k.column_name = c.column_name
       WHERE c.table_name = ${table} ORDER BY c.ordinal_position`,
    );
    return rows.map((r) => ({
      name: str(r[0]),
      type: str(r[1]),
      notNull: str(r[2]) === "NO",
      primaryKey: Number(r[4] ?? 0),
      default: r[3] === null || str(r[3]) === "NULL" ? null : str(r[3]),
    }));
  },

  // Search indexes, by the columns they cover.
  async indexes(select, t): Promise<IndexInfo[]> {
    if (t.schema === null) return [];
    const rows = await select(
      `SELECT index_name, index_column_name FROM ${ident(t.schema)}.INFORMATION_SCHEMA.SEARCH_INDEX_COLUMNS WHERE table_name = ${lit(t.name)} ORDER BY index_name, index_column_name`,
    );
    return groupIndexes(rows.map((r) => [str(r[0]), false, str(r[1])]));
  },
  namespaceIsDatabase: false,
  limitOffset,
  typeName: (datatype) => datatype.toUpperCase(),
  isFloat32: () => false,
};
