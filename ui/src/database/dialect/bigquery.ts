import type { Cell } from "../results/decode";
import { hexOf, limitOffset, literal, type LiteralStyle } from "./quote";
import { COMMON_KEYWORDS, type ColumnInfo, type Dialect, str, type TableInfo, type TableRef } from "./types";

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

  async columns(select, t): Promise<ColumnInfo[]> {
    if (t.schema === null) return [];
    const rows = await select(
      `SELECT column_name, data_type, is_nullable, column_default FROM ${ident(t.schema)}.INFORMATION_SCHEMA.COLUMNS WHERE table_name = ${lit(t.name)} ORDER BY ordinal_position`,
    );
    return rows.map((r) => ({
      name: str(r[0]),
      type: str(r[1]),
      notNull: str(r[2]) === "NO",
      primaryKey: 0,
      default: r[3] === null || str(r[3]) === "NULL" ? null : str(r[3]),
    }));
  },

  indexes: async () => [],
  namespaceIsDatabase: false,
  limitOffset,
  typeName: (datatype) => datatype.toUpperCase(),
  isFloat32: () => false,
};
