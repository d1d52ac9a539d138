import type { Cell } from "../results/decode";
import { hexOf, limitOffset, literal, qualifiedWith, quoteWith, type LiteralStyle } from "./quote";
import {
  COMMON_KEYWORDS,
  type ColumnInfo,
  type Dialect,
  type IndexInfo,
  groupIndexes,
  type ServerDatabases,
  str,
  type TableInfo,
} from "./types";

const ident = quoteWith('"');
// Fractions go as untyped text, which takes the column's own type: a REAL gets the REAL it shows, where a
// numeric constant would be compared as a double.
const style: LiteralStyle = {
  bytes: (h) => `'\\x${h}'::bytea`,
  backslash: false,
  trueText: "TRUE",
  falseText: "FALSE",
  fraction: (t) => `'${t}'`,
};
const lit = (v: Cell) => literal(v, style);
// bit(n) and bit varying(n): edited as binary digits, written as bit string constants.
const BIT = /^\s*(?:bit|varbit)\b/i;
const qualified = qualifiedWith(ident);

// Catalog names that format_type writes in their SQL-standard form; arrays are "_" and the element's name.
const STANDARD_NAMES: Record<string, string> = {
  int2: "smallint",
  int4: "integer",
  int8: "bigint",
  float4: "real",
  float8: "double precision",
  bool: "boolean",
  varchar: "character varying",
  bpchar: "character",
  varbit: "bit varying",
  timestamp: "timestamp without time zone",
  timestamptz: "timestamp with time zone",
  time: "time without time zone",
  timetz: "time with time zone",
  char: '"char"',
};
const typeName = (datatype: string): string =>
  datatype.startsWith("_") && datatype.length > 1 ? `${typeName(datatype.slice(1))}[]` : (STANDARD_NAMES[datatype] ?? datatype);

export const postgres: Dialect = {
  quoteIdent: ident,
  quoteLiteral: lit,
  valueForm: (type) => (/^bytea$/i.test(type.trim()) ? "bytes" : BIT.test(type) ? "bits" : "text"),
  valueLiteral: (v, type) => {
    if (BIT.test(type)) return typeof v === "string" ? `B'${v}'` : v instanceof Uint8Array ? `X'${hexOf(v)}'` : lit(v);
    return typeof v === "string" && /^bytea$/i.test(type.trim()) ? style.bytes(hexOf(v)) : lit(v);
  },
  qualified,
  keywords: [
    ...COMMON_KEYWORDS,
    "ILIKE",
    "SERIAL",
    "BIGSERIAL",
    "JSONB",
    "SCHEMA",
    "SEQUENCE",
    "RETURNING",
    "LATERAL",
    "ANALYZE",
    "VACUUM",
  ],

  async namespaces(select) {
    const rows = await select(
      "SELECT nspname FROM pg_catalog.pg_namespace WHERE nspname NOT LIKE 'pg\\_%' AND nspname <> 'information_schema' ORDER BY nspname",
    );
    return rows.map((r) => str(r[0]));
  },

  async tables(select, namespace): Promise<TableInfo[]> {
    const rows = await select(
      `SELECT c.relname, c.relkind::text FROM pg_catalog.pg_class c JOIN pg_catalog.pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = ${lit(namespace ?? "public")} AND c.relkind IN ('r', 'p', 'v', 'm', 'f') ORDER BY c.relname`,
    );
    return rows.map((r) => ({ schema: namespace ?? "public", name: str(r[0]), kind: r[1] === "v" || r[1] === "m" ? "view" : "table" }));
  },

  async columns(select, t): Promise<ColumnInfo[]> {
    const rows = await select(
      // indkey is a 0-based int2vector: +1 makes the first key column 1, leaving 0 for "not in the key".
      `SELECT a.attname, pg_catalog.format_type(a.atttypid, a.atttypmod), a.attnotnull, COALESCE(array_position(i.indkey::int2[], a.attnum) + 1, 0), pg_catalog.pg_get_expr(d.adbin, d.adrelid)
       FROM pg_catalog.pg_attribute a
       LEFT JOIN pg_catalog.pg_index i ON i.indrelid = a.attrelid AND i.indisprimary
       LEFT JOIN pg_catalog.pg_attrdef d ON d.adrelid = a.attrelid AND d.adnum = a.attnum
       WHERE a.attrelid = ${lit(qualified(t))}::regclass AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum`,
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
      `SELECT ic.relname, i.indisunique, a.attname FROM pg_catalog.pg_index i
       JOIN pg_catalog.pg_class ic ON ic.oid = i.indexrelid
       JOIN pg_catalog.pg_attribute a ON a.attrelid = i.indrelid AND a.attnum = ANY(i.indkey)
       WHERE i.indrelid = ${lit(qualified(t))}::regclass ORDER BY ic.relname, array_position(i.indkey::int2[], a.attnum)`,
    );
    return groupIndexes(rows.map((r) => [str(r[0]), r[1] === true, str(r[2])]));
  },

  namespaceIsDatabase: false,

  async databases(select): Promise<ServerDatabases> {
    const rows = await select(
      "SELECT datname, datname = current_database() FROM pg_catalog.pg_database WHERE datallowconn AND NOT datistemplate ORDER BY datname",
    );
    return { names: rows.map((r) => str(r[0])), current: str(rows.find((r) => r[1] === true)?.[0] ?? null) };
  },
  limitOffset,
  typeName,
  isFloat32: (datatype) => datatype === "float4",
};
