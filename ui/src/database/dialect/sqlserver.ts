import type { Cell } from "../results/decode";
import { hexOf, literal, qualifiedWith, type LiteralStyle } from "./quote";
import {
  COMMON_KEYWORDS,
  type ColumnInfo,
  type Dialect,
  groupIndexes,
  type IndexInfo,
  type ServerDatabases,
  str,
  type TableInfo,
  type TableRef,
} from "./types";

// SQL Server: the tree shows the schemas of the connection's database; choosing another database reconnects
// with it. Names go in brackets, texts as Unicode literals.
const ident = (name: string) => `[${name.split("]").join("]]")}]`;
const style: LiteralStyle = {
  bytes: (h) => `0x${h}`,
  backslash: false,
  trueText: "1",
  falseText: "0",
  fraction: (t) => t,
};
const lit = (v: Cell): string => (typeof v === "string" ? `N${literal(v, style)}` : literal(v, style));
const isBinary = (type: string) => /^(var)?binary\b|^image$|^timestamp$|^rowversion$/i.test(type.trim());
const qualified = qualifiedWith(ident);
// The object id of a table, from its quoted two-part name.
const objectId = (t: TableRef) => `OBJECT_ID(${lit(qualified({ schema: t.schema ?? "dbo", name: t.name }))})`;
// The wire protocol's fixed-length type names, as the catalog names the types.
const CATALOG_NAMES: Record<string, string> = {
  int1: "tinyint",
  int2: "smallint",
  int4: "int",
  int8: "bigint",
  float4: "real",
  float8: "float",
  datetime4: "smalldatetime",
  money4: "smallmoney",
  guid: "uniqueidentifier",
};
// Schemas the server makes for its own roles and system objects.
const SYSTEM_SCHEMAS = "('sys', 'INFORMATION_SCHEMA', 'guest')";

export const sqlserver: Dialect = {
  quoteIdent: ident,
  quoteLiteral: lit,
  valueForm: (type) => (isBinary(type) ? "bytes" : "text"),
  valueLiteral: (v, type) => (typeof v === "string" && isBinary(type) ? style.bytes(hexOf(v)) : lit(v)),
  qualified,
  keywords: [
    ...COMMON_KEYWORDS,
    "TOP",
    "OUTPUT",
    "MERGE",
    "IDENTITY",
    "NVARCHAR",
    "GO",
    "USE",
    "EXEC",
    "DECLARE",
    "FETCH",
    "NEXT",
    "ROWS",
    "ONLY",
  ],

  async namespaces(select) {
    const rows = await select(
      `SELECT s.name FROM sys.schemas s WHERE s.schema_id < 16384 AND s.name NOT IN ${SYSTEM_SCHEMAS} ORDER BY s.name`,
    );
    return rows.map((r) => str(r[0]));
  },

  async tables(select, namespace): Promise<TableInfo[]> {
    const rows = await select(
      `SELECT TABLE_NAME, TABLE_TYPE FROM INFORMATION_SCHEMA.TABLES WHERE TABLE_SCHEMA = ${lit(namespace ?? "dbo")} ORDER BY TABLE_NAME`,
    );
    return rows.map((r) => ({ schema: namespace ?? "dbo", name: str(r[0]), kind: str(r[1]) === "VIEW" ? "view" : "table" }));
  },

  async columns(select, t): Promise<ColumnInfo[]> {
    const rows = await select(
      `SELECT c.name, TYPE_NAME(c.user_type_id), CASE WHEN c.is_nullable = 1 THEN 0 ELSE 1 END, COALESCE(k.key_ordinal, 0), OBJECT_DEFINITION(c.default_object_id)
       FROM sys.columns c
       LEFT JOIN (SELECT ic.column_id, ic.key_ordinal FROM sys.indexes i JOIN sys.index_columns ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id
                  WHERE i.object_id = ${objectId(t)} AND i.is_primary_key = 1) k ON k.column_id = c.column_id
       WHERE c.object_id = ${objectId(t)} ORDER BY c.column_id`,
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
      `SELECT i.name, i.is_unique, c.name FROM sys.indexes i
       JOIN sys.index_columns ic ON ic.object_id = i.object_id AND ic.index_id = i.index_id AND ic.is_included_column = 0
       JOIN sys.columns c ON c.object_id = ic.object_id AND c.column_id = ic.column_id
       WHERE i.object_id = ${objectId(t)} AND i.name IS NOT NULL ORDER BY i.name, ic.key_ordinal`,
    );
    return groupIndexes(rows.map((r) => [str(r[0]), r[1] === true || Number(r[1]) === 1, str(r[2])]));
  },

  namespaceIsDatabase: false,

  async databases(select): Promise<ServerDatabases> {
    const rows = await select(
      "SELECT name, CASE WHEN name = DB_NAME() THEN 1 ELSE 0 END FROM sys.databases WHERE HAS_DBACCESS(name) = 1 ORDER BY name",
    );
    return { names: rows.map((r) => str(r[0])), current: str(rows.find((r) => Number(r[1]) === 1)?.[0] ?? null) };
  },
  // OFFSET needs an ORDER BY; without one the rows come in the server's order.
  limitOffset: (limit, offset, ordered) => `${ordered ? "" : "ORDER BY (SELECT NULL) "}OFFSET ${offset} ROWS FETCH NEXT ${limit} ROWS ONLY`,
  typeName: (datatype) => CATALOG_NAMES[datatype] ?? datatype,
  isFloat32: (datatype) => datatype === "float4",
};
