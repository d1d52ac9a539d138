import type { Cell } from "../results/decode";
import { limitOffset, literal, qualifiedWith, quoteWith, type LiteralStyle } from "./quote";
import { COMMON_KEYWORDS, type ColumnInfo, type Dialect, type IndexInfo, str, type TableInfo } from "./types";

// ClickHouse and Databend: databases hold the tables, a table is named `database`.`table` from any of them,
// and string literals read a backslash as an escape.
const ident = quoteWith("`");
const FRACTION: Record<string, string> = { Infinity: "inf", "-Infinity": "-inf", NaN: "nan" };
const styleOf = (trueText: string, falseText: string): LiteralStyle => ({
  bytes: (h) => `unhex('${h}')`,
  backslash: true,
  trueText,
  falseText,
  fraction: (t) => FRACTION[t] ?? t,
});
const SYSTEM_DATABASES = "('system', 'information_schema', 'INFORMATION_SCHEMA')";

interface Catalog {
  style: LiteralStyle;
  // Column name, type, NOT NULL, position in the primary key (0 when not part of it), default expression.
  columnsSql(database: string, table: string): string;
  notNull(type: string, cell: Cell): boolean;
  // Index name and expression rows of a table, or none where the engine has no per-table indexes.
  indexesSql?(database: string, table: string): string;
  isView(engine: string): boolean;
  keywords: readonly string[];
  isFloat32(datatype: string): boolean;
}

function family(c: Catalog): Dialect {
  const lit = (v: Cell) => literal(v, c.style);
  return {
    quoteIdent: ident,
    quoteLiteral: lit,
    valueForm: () => "text",
    valueLiteral: (v) => lit(v),
    qualified: qualifiedWith(ident),
    keywords: [...COMMON_KEYWORDS, ...c.keywords],

    async namespaces(select) {
      const rows = await select(`SELECT name FROM system.databases WHERE name NOT IN ${SYSTEM_DATABASES} ORDER BY name`);
      return rows.map((r) => str(r[0]));
    },

    async tables(select, namespace): Promise<TableInfo[]> {
      const where = namespace === null ? "currentDatabase()" : lit(namespace);
      const rows = await select(`SELECT name, engine FROM system.tables WHERE database = ${where} ORDER BY name`);
      return rows.map((r) => ({ schema: namespace, name: str(r[0]), kind: c.isView(str(r[1])) ? "view" : "table" }));
    },

    async columns(select, t): Promise<ColumnInfo[]> {
      const rows = await select(c.columnsSql(t.schema === null ? "currentDatabase()" : lit(t.schema), lit(t.name)));
      return rows.map((r) => ({
        name: str(r[0]),
        type: str(r[1]),
        notNull: c.notNull(str(r[1]), r[2]),
        primaryKey: Number(r[3] ?? 0),
        default: r[4] === null || str(r[4]) === "" ? null : str(r[4]),
      }));
    },

    async indexes(select, t): Promise<IndexInfo[]> {
      if (!c.indexesSql) return [];
      const rows = await select(c.indexesSql(t.schema === null ? "currentDatabase()" : lit(t.schema), lit(t.name)));
      return rows.map((r) => ({ name: str(r[0]), unique: false, columns: [str(r[1])] }));
    },
    namespaceIsDatabase: false,
    limitOffset,
    typeName: (datatype) => datatype,
    isFloat32: c.isFloat32,
  };
}

// A column's place in the primary key, read from the table's key text ("a, b"); the catalog lists columns in
// table order.
// Older servers read no boolean literal; 1 and 0 fill a Bool column too.
export const clickhouse = family({
  style: styleOf("1", "0"),
  columnsSql: (db, table) =>
    `SELECT name, type, 0, indexOf(splitByString(', ', (SELECT primary_key FROM system.tables WHERE database = ${db} AND name = ${table})), name), default_expression FROM system.columns WHERE database = ${db} AND table = ${table}`,
  notNull: (type) => !/^(LowCardinality\()?Nullable\(/.test(type),
  // Data skipping indexes: none is unique, and each covers one expression.
  indexesSql: (db, table) =>
    `SELECT name, expr FROM system.data_skipping_indices WHERE database = ${db} AND table = ${table} ORDER BY name`,
  isView: (engine) => /View$/.test(engine),
  keywords: ["FINAL", "SAMPLE", "PREWHERE", "ARRAY", "FORMAT", "SETTINGS", "ENGINE", "PARTITION", "OPTIMIZE", "SYSTEM"],
  isFloat32: (datatype) => /^(Nullable\()?Float32\)?$/.test(datatype),
});

export const databend = family({
  style: styleOf("true", "false"),
  columnsSql: (db, table) =>
    `SELECT name, type, is_nullable, 0, default_expression FROM system.columns WHERE database = ${db} AND table = ${table}`,
  notNull: (_type, cell) => str(cell).toUpperCase() === "NO",
  isView: (engine) => engine.toUpperCase() === "VIEW",
  keywords: ["ENGINE", "CLUSTER", "STAGE", "COPY", "PRESIGN", "SETTINGS"],
  isFloat32: (datatype) => /^(Nullable\()?Float32\)?$/i.test(datatype),
});
