import type { Cell } from "../results/decode";
import { limitOffset, literal, qualifiedWith, quoteWith, type LiteralStyle } from "./quote";
import { COMMON_KEYWORDS, type ColumnInfo, type Dialect, str, type TableInfo } from "./types";

// Workers Analytics Engine and R2 SQL: read-only services that list their tables with statements of their own.
// Plain names go bare, which both read; others in double quotes.
const quoted = quoteWith('"');
const ident = (name: string) => (/^[A-Za-z_][A-Za-z0-9_]*$/.test(name) ? name : quoted(name));
const style: LiteralStyle = {
  bytes: (h) => `X'${h}'`,
  backslash: false,
  trueText: "true",
  falseText: "false",
  fraction: (t) => t,
};
const lit = (v: Cell) => literal(v, style);
// The first page needs no OFFSET, which not every service reads.
const pageClause = (limit: number, offset: number) => (offset === 0 ? `LIMIT ${limit}` : limitOffset(limit, offset));

const column = (name: string, type: string): ColumnInfo => ({ name, type, notNull: true, primaryKey: 0, default: null });
const numbered = (prefix: string, type: string) => Array.from({ length: 20 }, (_, i) => column(`${prefix}${i + 1}`, type));
// Every dataset has the same columns: its name, the write's time and sampling, one index, 20 blobs and 20 doubles.
const DATASET_COLUMNS: ColumnInfo[] = [
  column("dataset", "String"),
  column("timestamp", "DateTime"),
  column("_sample_interval", "UInt32"),
  column("index1", "String"),
  ...numbered("blob", "String"),
  ...numbered("double", "Float64"),
];

const readOnly = {
  quoteIdent: ident,
  quoteLiteral: lit,
  valueForm: () => "text" as const,
  valueLiteral: (v: Cell) => lit(v),
  qualified: qualifiedWith(ident),
  indexes: async () => [],
  namespaceIsDatabase: false,
  limitOffset: pageClause,
  typeName: (datatype: string) => datatype,
};

export const analyticsEngine: Dialect = {
  ...readOnly,
  keywords: [...COMMON_KEYWORDS, "SHOW", "TABLES", "INTERVAL", "FORMAT", "toStartOfInterval", "quantileWeighted"],
  // One account, one set of datasets.
  namespaces: async () => null,

  // Rows of (dataset).
  async tables(select): Promise<TableInfo[]> {
    const rows = await select("SHOW TABLES");
    return rows.map((r) => ({ schema: null, name: str(r[0]), kind: "table" as const })).sort((a, b) => (a.name < b.name ? -1 : 1));
  },

  columns: async () => DATASET_COLUMNS,
  isFloat32: () => false,
};

export const r2sql: Dialect = {
  ...readOnly,
  keywords: [...COMMON_KEYWORDS, "SHOW", "DATABASES", "TABLES", "DESCRIBE"],

  // Rows of (namespace).
  async namespaces(select) {
    const rows = await select("SHOW DATABASES");
    return rows.map((r) => str(r[0])).sort();
  },

  // Rows of (namespace, table).
  async tables(select, namespace): Promise<TableInfo[]> {
    if (namespace === null) return [];
    const rows = await select(`SHOW TABLES IN ${ident(namespace)}`);
    return rows.map((r) => ({ schema: namespace, name: str(r[1]), kind: "table" as const })).sort((a, b) => (a.name < b.name ? -1 : 1));
  },

  // Rows of (column, type, ...); the tables are Iceberg tables, with neither keys nor defaults.
  async columns(select, t): Promise<ColumnInfo[]> {
    const rows = await select(`DESCRIBE ${qualifiedWith(ident)(t)}`);
    return rows.map((r) => ({ ...column(str(r[0]), str(r[1])), notNull: false }));
  },
  isFloat32: (datatype) => /^(float|float32|real)$/i.test(datatype),
};
