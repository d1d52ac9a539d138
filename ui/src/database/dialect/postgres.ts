import type { Cell } from "../results/decode";
import { shortestFloat32 } from "../results/format";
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
// With standard_conforming_strings off (a server's config, a role's setting, the initial text), a backslash in
// a plain '' literal escapes: a value holding `\'` would end the literal early. An E'' literal reads the same
// under either setting, so a text holding a backslash, and the bytea hex form, are written as one.
const escapeString = (text: string) => `E'${text.split("\\").join("\\\\").split("'").join("''")}'`;
// Fractions go as untyped text, which takes the column's own type: a REAL gets the REAL it shows, where a
// numeric constant would be compared as a double.
const style: LiteralStyle = {
  bytes: (h) => `${escapeString(`\\x${h}`)}::bytea`,
  backslash: false,
  backslashText: escapeString,
  trueText: "TRUE",
  falseText: "FALSE",
  fraction: (t) => `'${t}'`,
};
const lit = (v: Cell) => literal(v, style);
// real and double precision as format_type names them (float(n) among them).
const FLOAT = /^\s*(real|double precision)\s*$/i;

// A float as the server writes it in its shortest exact form: the fewest digits that read back as the same
// value, in exponent form when the exponent is below -4 or not below the type's digits (6 for real, 15 for
// double precision), the exponent of two digits at least.
export function pgFloatText(v: number, single: boolean): string {
  if (Number.isNaN(v)) return "NaN";
  if (!Number.isFinite(v)) return v > 0 ? "Infinity" : "-Infinity";
  const x = single ? shortestFloat32(v) : v;
  if (x === 0) return Object.is(x, -0) ? "-0" : "0";
  const [mantissa, exp] = x.toExponential().split("e");
  const e = Number(exp);
  const sign = mantissa.startsWith("-") ? "-" : "";
  const digits = mantissa.replace(/^-/, "").replace(".", "");
  if (e < -4 || e >= (single ? 6 : 15)) {
    const m = digits.length > 1 ? `${digits[0]}.${digits.slice(1)}` : digits;
    return `${sign}${m}e${e < 0 ? "-" : "+"}${String(Math.abs(e)).padStart(2, "0")}`;
  }
  if (e < 0) return `${sign}0.${"0".repeat(-e - 1)}${digits}`;
  const whole = digits.slice(0, e + 1).padEnd(e + 1, "0");
  const rest = digits.slice(e + 1);
  return `${sign}${whole}${rest ? `.${rest}` : ""}`;
}

// A number for a real or double precision column: its exact text, quoted and cast, so that the server reads it
// as a value of the column's own type (an unquoted integral 1e20 would be compared as numeric, never equal).
const floatLiteral = (v: number, type: string) => {
  const single = /^\s*real\s*$/i.test(type);
  return `'${pgFloatText(v, single)}'::${single ? "real" : "double precision"}`;
};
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
    if (typeof v === "number" && FLOAT.test(type)) return floatLiteral(v, type);
    if (BIT.test(type)) return typeof v === "string" ? `B'${v}'` : v instanceof Uint8Array ? `X'${hexOf(v)}'` : lit(v);
    return typeof v === "string" && /^bytea$/i.test(type.trim()) ? style.bytes(hexOf(v)) : lit(v);
  },
  // Float keys arrive exact only while the session writes them in enough digits: any extra_float_digits above 0
  // from version 12 (the shortest exact form), 3 before it (9 digits for real, 17 for double precision).
  keyRefusal: (select, keyColumns) => {
    const floats = keyColumns.filter((c) => FLOAT.test(c.type));
    if (floats.length === 0) return null;
    return select("SELECT current_setting('extra_float_digits'), current_setting('server_version_num')").then((rows) => {
      const digits = Number(rows[0]?.[0]);
      const exact = Number(rows[0]?.[1]) >= 120000 ? digits > 0 : digits >= 3;
      return exact ? null : { reason: "floatDigits" as const, column: floats[0].name, setting: String(rows[0]?.[0] ?? "") };
    });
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
      "SELECT nspname FROM pg_catalog.pg_namespace WHERE nspname NOT LIKE 'pg!_%' ESCAPE '!' AND nspname <> 'information_schema' ORDER BY nspname",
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
