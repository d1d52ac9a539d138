import type { Cell } from "../results/decode";
import { hexOf, limitOffset, literal, qualifiedWith, quoteWith, type LiteralStyle } from "./quote";
import { COMMON_KEYWORDS, type ColumnInfo, type Dialect, type IndexInfo, groupIndexes, type TableInfo, type ValueForm } from "./types";

const ident = quoteWith("`");
// A backslash is an escape unless the session's sql_mode holds NO_BACKSLASH_ESCAPES (the initial text or the
// server's default may set it): a text holding one goes as its UTF-8 bytes read as text, the same in both modes.
const style: LiteralStyle = {
  bytes: (h) => `X'${h}'`,
  backslash: false,
  backslashText: (v) => `_utf8mb4 X'${hexOf(v)}'`,
  trueText: "TRUE",
  falseText: "FALSE",
  fraction: (t) => (/^-?Infinity$|^NaN$/.test(t) ? `'${t}'` : t),
};
const str = (c: Cell) => (c === null ? "" : c instanceof Uint8Array ? new TextDecoder().decode(c) : String(c));
const lit = (v: Cell) => literal(v, style);

const GEOMETRY = /^(geometry|point|linestring|polygon|multipoint|multilinestring|multipolygon|geometrycollection|geomcollection)\b/;

function valueForm(type: string): ValueForm {
  const t = type.trim().toLowerCase();
  // Binary strings and vectors hold bytes; a binary column whose bytes are valid UTF-8 still arrives as text.
  if (/^(binary|varbinary|vector)\b|^(tiny|medium|long)?blob\b/.test(t)) return "bytes";
  if (/^bit\b/.test(t)) return "bits";
  if (GEOMETRY.test(t)) return "geometry";
  return "text";
}

const DECIMAL = /^(decimal|numeric|dec|fixed)\b/i;
const NUMBER = /^[-+]?(?:\d+\.?\d*|\.\d+)$/;

function valueLiteral(v: Cell, type: string, current?: string): string {
  if (typeof v !== "string") return lit(v);
  // A decimal arrives as its exact text; unquoted it stays a decimal, never compared as a double.
  if (DECIMAL.test(type.trim()) && NUMBER.test(v)) return v;
  switch (valueForm(type)) {
    case "bytes":
      return style.bytes(hexOf(v));
    case "bits":
      return /^[01]+$/.test(v) ? `b'${v}'` : lit(v);
    case "geometry":
      // Shown as well-known text without its SRID, which an UPDATE keeps from the value it replaces.
      return current ? `ST_GeomFromText(${lit(v)}, ST_SRID(${current}))` : `ST_GeomFromText(${lit(v)})`;
    default:
      return lit(v);
  }
}

// A zone whose offset never changes: an offset itself, or UTC by one of its names.
const fixedZone = (zone: string) =>
  /^[+-]\d{1,2}:\d{2}$/.test(zone.trim()) || /^(?:(?:Etc\/)?(?:UTC|UCT|GMT|Universal|Zulu|Greenwich)(?:[+-]0)?|Z)$/i.test(zone.trim());

export const mysql: Dialect = {
  quoteIdent: ident,
  quoteLiteral: lit,
  valueForm,
  valueLiteral,
  // FLOAT and DOUBLE values reach the client rounded (0.1 + 0.2 as 0.3), so no literal finds their row again.
  exactKey: (type) => !/^(float|double|real)\b/i.test(type.trim()),
  // TIMESTAMP values arrive as text in the session's zone, which names one instant for a text of the hour that
  // repeats when summer time ends: the two rows of that hour show the same key. Editing by such a key is
  // refused unless the zone is a fixed offset (or UTC), where every text names one instant.
  keyRefusal: (select, keyColumns) => {
    const stamps = keyColumns.filter((c) => /^timestamp\b/i.test(c.type.trim()));
    if (stamps.length === 0) return null;
    return select("SELECT @@session.time_zone, @@system_time_zone").then((rows) => {
      const zone = str(rows[0]?.[0] ?? null);
      const effective = zone.toUpperCase() === "SYSTEM" ? str(rows[0]?.[1] ?? null) : zone;
      return fixedZone(effective)
        ? null
        : { reason: "zone" as const, column: stamps[0].name, setting: zone === effective ? zone : `${zone} (${effective})` };
    });
  },
  insertDefaults: (table) => `INSERT INTO ${table} () VALUES ();`,
  qualified: qualifiedWith(ident),
  keywords: [...COMMON_KEYWORDS, "SHOW", "DATABASES", "TABLES", "USE", "DESCRIBE", "AUTO_INCREMENT", "ENGINE", "UNSIGNED", "DUPLICATE"],

  async namespaces(select) {
    const rows = await select(
      "SELECT SCHEMA_NAME FROM information_schema.SCHEMATA WHERE SCHEMA_NAME NOT IN ('information_schema', 'performance_schema', 'mysql', 'sys') ORDER BY SCHEMA_NAME",
    );
    return rows.map((r) => str(r[0]));
  },

  async tables(select, namespace): Promise<TableInfo[]> {
    const where = namespace === null ? "DATABASE()" : lit(namespace);
    const rows = await select(
      `SELECT TABLE_NAME, TABLE_TYPE FROM information_schema.TABLES WHERE TABLE_SCHEMA = ${where} ORDER BY TABLE_NAME`,
    );
    return rows.map((r) => ({ schema: namespace, name: str(r[0]), kind: str(r[1]).includes("VIEW") ? "view" : "table" }));
  },

  async columns(select, t): Promise<ColumnInfo[]> {
    const schema = t.schema === null ? "DATABASE()" : lit(t.schema);
    const rows = await select(
      `SELECT c.COLUMN_NAME, c.COLUMN_TYPE, c.IS_NULLABLE, COALESCE(k.ORDINAL_POSITION, 0), c.COLUMN_DEFAULT, c.EXTRA
       FROM information_schema.COLUMNS c
       LEFT JOIN information_schema.KEY_COLUMN_USAGE k ON k.TABLE_SCHEMA = c.TABLE_SCHEMA AND k.TABLE_NAME = c.TABLE_NAME
         AND k.COLUMN_NAME = c.COLUMN_NAME AND k.CONSTRAINT_NAME = 'PRIMARY'
       WHERE c.TABLE_SCHEMA = ${schema} AND c.TABLE_NAME = ${lit(t.name)} ORDER BY c.ORDINAL_POSITION`,
    );
    return rows.map((r) => ({
      name: str(r[0]),
      type: str(r[1]),
      notNull: str(r[2]) === "NO",
      primaryKey: Number(r[3]),
      default: r[4] === null ? null : str(r[4]),
      ...(/auto_increment/i.test(str(r[5] ?? null)) ? { generated: true } : {}),
    }));
  },

  async indexes(select, t): Promise<IndexInfo[]> {
    const schema = t.schema === null ? "DATABASE()" : lit(t.schema);
    const rows = await select(
      `SELECT INDEX_NAME, NON_UNIQUE, COLUMN_NAME FROM information_schema.STATISTICS WHERE TABLE_SCHEMA = ${schema} AND TABLE_NAME = ${lit(t.name)} ORDER BY INDEX_NAME, SEQ_IN_INDEX`,
    );
    return groupIndexes(rows.map((r) => [str(r[0]), Number(r[1]) === 0, str(r[2])]));
  },

  namespaceIsDatabase: true,
  limitOffset,
  // Fixed-length text reaches the client as "string": the catalog calls it char.
  typeName: (datatype) => (datatype === "string" ? "char" : datatype),
  isFloat32: (datatype) => datatype === "float",
};
