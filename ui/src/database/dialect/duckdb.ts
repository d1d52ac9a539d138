import type { Cell } from "../results/decode";
import { hexOf, limitOffset, literal, qualifiedWith, quoteWith, type LiteralStyle } from "./quote";
import { COMMON_KEYWORDS, type ColumnInfo, type Dialect, type IndexInfo, str, type TableInfo, type TableRef } from "./types";

// DuckDB: the tree shows the schemas of the file's own database; the duckdb_* table functions hold the keys and
// indexes, and name the database so that attached ones do not mix in.
const ident = quoteWith('"');
const FRACTION: Record<string, string> = { Infinity: "'inf'::DOUBLE", "-Infinity": "'-inf'::DOUBLE", NaN: "'nan'::DOUBLE" };
const style: LiteralStyle = {
  bytes: (h) => `from_hex('${h}')`,
  backslash: false,
  trueText: "TRUE",
  falseText: "FALSE",
  fraction: (t) => FRACTION[t] ?? t,
};
const lit = (v: Cell) => literal(v, style);
const isBlob = (type: string) => /^(blob|bytea|binary|varbinary)$/i.test(type.trim());
const inTable = (t: TableRef, p = "") =>
  `${p}database_name = current_database() AND ${p}schema_name = ${lit(t.schema ?? "main")} AND ${p}table_name = ${lit(t.name)}`;
// An index's key texts, from the catalog's list as JSON; quoted names lose their quotes, expressions stay.
const keyParts = (json: string) => (JSON.parse(json) as string[]).map((x) => (/^".*"$/.test(x) ? x.slice(1, -1).split('""').join('"') : x));

export const duckdb: Dialect = {
  quoteIdent: ident,
  quoteLiteral: lit,
  valueForm: (type) => (isBlob(type) ? "bytes" : "text"),
  valueLiteral: (v, type) => (typeof v === "string" && isBlob(type) ? style.bytes(hexOf(v)) : lit(v)),
  qualified: qualifiedWith(ident),
  keywords: [...COMMON_KEYWORDS, "ATTACH", "DETACH", "COPY", "PIVOT", "UNPIVOT", "QUALIFY", "DESCRIBE", "SUMMARIZE", "EXCLUDE", "STRUCT"],

  async namespaces(select) {
    const rows = await select(
      "SELECT schema_name FROM duckdb_schemas() WHERE database_name = current_database() AND schema_name NOT IN ('information_schema', 'pg_catalog') ORDER BY schema_name",
    );
    return rows.map((r) => str(r[0]));
  },

  async tables(select, namespace): Promise<TableInfo[]> {
    const schema = lit(namespace ?? "main");
    const rows = await select(
      `SELECT table_name, 'table' FROM duckdb_tables() WHERE database_name = current_database() AND schema_name = ${schema}
       UNION ALL SELECT view_name, 'view' FROM duckdb_views() WHERE database_name = current_database() AND schema_name = ${schema} AND NOT internal
       ORDER BY 1`,
    );
    return rows.map((r) => ({ schema: namespace, name: str(r[0]), kind: r[1] === "view" ? "view" : "table" }));
  },

  async columns(select, t): Promise<ColumnInfo[]> {
    const rows = await select(
      `SELECT c.column_name, c.data_type, NOT c.is_nullable, COALESCE(list_position(k.constraint_column_names, c.column_name), 0), c.column_default
       FROM duckdb_columns() c
       LEFT JOIN (SELECT constraint_column_names FROM duckdb_constraints() WHERE ${inTable(t)} AND constraint_type = 'PRIMARY KEY') k ON TRUE
       WHERE ${inTable(t, "c.")} ORDER BY c.column_index`,
    );
    return rows.map((r) => ({
      name: str(r[0]),
      type: str(r[1]),
      notNull: r[2] === true,
      primaryKey: Number(r[3]),
      default: r[4] === null ? null : str(r[4]),
    }));
  },

  async indexes(select, t): Promise<IndexInfo[]> {
    const rows = await select(
      `SELECT index_name, is_unique, to_json(expressions::VARCHAR[])::VARCHAR FROM duckdb_indexes() WHERE ${inTable(t)} ORDER BY index_name`,
    );
    return rows.map((r) => ({ name: str(r[0]), unique: r[1] === true, columns: keyParts(str(r[2])) }));
  },

  namespaceIsDatabase: false,
  limitOffset,
  typeName: (datatype) => datatype,
  isFloat32: (datatype) => /^(float|float4|real)$/i.test(datatype),
};
