import type { Cell } from "../results/decode";

export interface TableRef {
  schema: string | null; // null where the engine has one namespace per connection
  name: string;
}

export interface ColumnInfo {
  name: string;
  type: string;
  notNull: boolean;
  primaryKey: number; // position in the primary key, 0 when not part of it
  default: string | null;
  // The server fills it itself (MySQL's AUTO_INCREMENT, which shows in neither the type nor the default).
  generated?: boolean;
}

export interface IndexInfo {
  name: string;
  unique: boolean;
  columns: string[];
}

export interface ServerDatabases {
  names: string[];
  current: string;
}

export interface TableInfo extends TableRef {
  kind: "table" | "view";
}

// A catalog query reads rows; the caller runs it with `sql_select`.
export type Select = (sql: string) => Promise<Cell[][]>;

// A catalog cell as text; NULL reads as empty.
export const str = (c: Cell) => (c === null ? "" : String(c));

// How a column's values are edited and written back: bytes from hex text as byte literals, bits as bit
// literals, geometry from its well-known text; the rest as literals of their own kind or text the server casts.
export type ValueForm = "text" | "bytes" | "bits" | "geometry";

// A key column whose text in this session may not name its own row: floats written in too few digits, or
// TIMESTAMP text in a session zone that repeats an hour. `setting` is the session's value that makes it so.
export interface KeyRefusal {
  reason: "floatDigits" | "zone";
  column: string;
  setting: string;
}

// One engine family: how it quotes, what it lists, and which words its editor knows.
export interface Dialect {
  quoteIdent(name: string): string;
  quoteLiteral(v: Cell): string;
  valueForm(columnType: string): ValueForm;
  // The literal that stores `v` exactly in a column of `columnType`; `current` names the column's own value
  // where the statement has one (an UPDATE), for forms that keep a part of it.
  valueLiteral(v: Cell, columnType: string, current?: string): string;
  // False for a key column whose values the engine sends inexactly, so a row could not be found again by them.
  exactKey?(columnType: string): boolean;
  // Why this session's text of the key columns could name a row other than the one shown, or null when it
  // cannot; null at once (no question) when no key column's text depends on the session.
  keyRefusal?(select: Select, keyColumns: ColumnInfo[]): Promise<KeyRefusal | null> | null;
  // The INSERT of a row of defaults alone, where the engine has no `DEFAULT VALUES`.
  insertDefaults?(qualifiedTable: string): string;
  qualified(t: TableRef): string;
  keywords: readonly string[];
  // Databases or schemas the tree shows at the top; null when the connection has only one.
  namespaces(select: Select): Promise<string[] | null>;
  tables(select: Select, namespace: string | null): Promise<TableInfo[]>;
  columns(select: Select, t: TableRef): Promise<ColumnInfo[]>;
  indexes(select: Select, t: TableRef): Promise<IndexInfo[]>;
  // Namespaces are databases of the server: choosing one reconnects with it as the database.
  namespaceIsDatabase: boolean;
  // The server's databases where the namespaces are schemas inside one; choosing one reconnects with it.
  databases?(select: Select): Promise<ServerDatabases>;
  // The connection setting that names the database the window opens in; "database" where not given.
  databaseOption?: string;
  // The page clause after the statement; `ordered` when an ORDER BY precedes it.
  limitOffset(limit: number, offset: number, ordered?: boolean): string;
  // A result column's type as the tree names it (the core reports the wire protocol's names).
  typeName(datatype: string): string;
  // Whether the engine sends the column's values as single-precision floats.
  isFloat32(datatype: string): boolean;
}

export const COMMON_KEYWORDS = [
  "SELECT",
  "FROM",
  "WHERE",
  "AND",
  "OR",
  "NOT",
  "NULL",
  "IS",
  "IN",
  "LIKE",
  "BETWEEN",
  "EXISTS",
  "AS",
  "ON",
  "JOIN",
  "LEFT",
  "RIGHT",
  "INNER",
  "OUTER",
  "CROSS",
  "FULL",
  "GROUP",
  "BY",
  "ORDER",
  "ASC",
  "DESC",
  "HAVING",
  "LIMIT",
  "OFFSET",
  "UNION",
  "ALL",
  "DISTINCT",
  "INSERT",
  "INTO",
  "VALUES",
  "UPDATE",
  "SET",
  "DELETE",
  "CREATE",
  "TABLE",
  "VIEW",
  "INDEX",
  "UNIQUE",
  "PRIMARY",
  "KEY",
  "FOREIGN",
  "REFERENCES",
  "DROP",
  "ALTER",
  "ADD",
  "COLUMN",
  "DEFAULT",
  "CHECK",
  "CONSTRAINT",
  "CASE",
  "WHEN",
  "THEN",
  "ELSE",
  "END",
  "WITH",
  "RECURSIVE",
  "BEGIN",
  "COMMIT",
  "ROLLBACK",
  "TRANSACTION",
  "EXPLAIN",
  "COUNT",
  "SUM",
  "AVG",
  "MIN",
  "MAX",
  "CAST",
  "COALESCE",
  "TRUE",
  "FALSE",
  "IF",
  "REPLACE",
  "RETURNING",
] as const;

// Catalog rows of (index name, unique, column) in index and column order, one index per name.
export function groupIndexes(rows: [string, boolean, string][]): IndexInfo[] {
  const out = new Map<string, IndexInfo>();
  for (const [name, unique, column] of rows) {
    const ix = out.get(name) ?? { name, unique, columns: [] };
    ix.columns.push(column);
    out.set(name, ix);
  }
  return [...out.values()];
}
