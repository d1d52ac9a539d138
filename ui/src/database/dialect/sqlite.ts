import type { Cell } from "../results/decode";
import { limitOffset, literal, quoteWith, type LiteralStyle } from "./quote";
import { COMMON_KEYWORDS, type ColumnInfo, type Dialect, type IndexInfo, groupIndexes, str, type TableInfo, type TableRef } from "./types";

const ident = quoteWith('"');
// SQLite reads no infinity literal but overflows 9e999 to one; NaN it stores as NULL.
const FRACTION: Record<string, string> = { Infinity: "9e999", "-Infinity": "-9e999", NaN: "NULL" };
const style: LiteralStyle = {
  bytes: (h) => `X'${h}'`,
  backslash: false,
  trueText: "1",
  falseText: "0",
  fraction: (t) => FRACTION[t] ?? t,
};
const lit = (v: Cell) => literal(v, style);

// Pragma table functions take the schema as an argument, so catalog reads are plain selects.
const schemaArg = (t: TableRef) => lit(t.schema ?? "main");

export const sqlite: Dialect = {
  quoteIdent: ident,
  quoteLiteral: lit,
  valueForm: (type) => (/blob/i.test(type) ? "bytes" : "text"),
  valueLiteral: (v) => lit(v),
  qualified: (t) => (t.schema && t.schema !== "main" ? `${ident(t.schema)}.${ident(t.name)}` : ident(t.name)),
  keywords: [...COMMON_KEYWORDS, "PRAGMA", "ATTACH", "DETACH", "VACUUM", "AUTOINCREMENT", "WITHOUT", "ROWID", "GLOB", "STRICT"],

  async namespaces(select) {
    const rows = await select("SELECT name FROM pragma_database_list ORDER BY seq");
    const names = rows.map((r) => str(r[0])).filter((n) => n !== "temp");
    return names.length > 1 ? names : null;
  },

  async tables(select, namespace): Promise<TableInfo[]> {
    const schema = namespace ?? "main";
    const rows = await select(
      `SELECT name, type FROM ${ident(schema)}.sqlite_master WHERE type IN ('table', 'view') AND name NOT LIKE 'sqlite\\_%' ESCAPE '\\' ORDER BY name`,
    );
    return rows.map((r) => ({ schema: namespace, name: str(r[0]), kind: r[1] === "view" ? "view" : "table" }));
  },

  async columns(select, t): Promise<ColumnInfo[]> {
    const rows = await select(
      `SELECT name, type, "notnull", pk, dflt_value FROM pragma_table_info(${lit(t.name)}, ${schemaArg(t)}) ORDER BY cid`,
    );
    return rows.map((r) => ({
      name: str(r[0]),
      type: str(r[1]),
      notNull: Number(r[2]) === 1,
      primaryKey: Number(r[3]),
      default: r[4] === null ? null : str(r[4]),
    }));
  },

  async indexes(select, t): Promise<IndexInfo[]> {
    const rows = await select(
      `SELECT l.name, l."unique", i.name FROM pragma_index_list(${lit(t.name)}, ${schemaArg(t)}) AS l, pragma_index_info(l.name, ${schemaArg(t)}) AS i ORDER BY l.seq, i.seqno`,
    );
    return groupIndexes(rows.map((r) => [str(r[0]), Number(r[1]) === 1, str(r[2])]));
  },

  namespaceIsDatabase: false,
  limitOffset,
  // Columns carry their declared type, as the tree shows it.
  typeName: (datatype) => datatype,
  // SQLite's REAL is always a double, whatever the declaration says.
  isFloat32: () => false,
};
