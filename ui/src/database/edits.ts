import { t } from "../i18n";
import type { Dialect, TableRef, ValueForm } from "./dialect/types";
import type { Cell } from "./results/decode";
import { cellJson, cellPlain, formatBytes } from "./results/format";

// Pending changes to a table view, turned into statements only when the user reviews them.
export type Edit =
  | { kind: "update"; key: Record<string, Cell>; values: Record<string, Cell> }
  | { kind: "insert"; values: Record<string, Cell> }
  | { kind: "delete"; key: Record<string, Cell> };

// Column name → its declared type, which decides each value's literal.
export type ColumnTypes = Record<string, string>;

// The text a cell is edited as; the cell viewer starts with it, so applying it untouched is no change.
export function editText(v: Cell): string {
  if (v === null || typeof v === "string") return v ?? "";
  if (v instanceof Uint8Array) return formatBytes(v, "Hex");
  if (typeof v === "object") return JSON.stringify(cellJson(v), null, 2);
  return cellPlain(v);
}

const HEX = /^0x(?:[0-9a-f]{2})*$/i;

// A bit string as typed: binary digits alone or in the literal forms b'0101' and 0b0101, or hex digits (0x0f,
// x'0f') as bytes. Null for any other text.
export function bitValue(text: string): string | Uint8Array | null {
  const s = text.trim();
  const binary = /^(?:[01]+|[bB]'([01]*)'|0b([01]+))$/.exec(s);
  if (binary) return binary[1] ?? binary[2] ?? s;
  const hex = /^(?:0x|[xX]')((?:[0-9a-fA-F]{2})*)'?$/.exec(s);
  if (hex && s.endsWith("'") === /^[xX]'/.test(s)) return hexBytes(`0x${hex[1]}`);
  return null;
}
const INTEGER = /^[-+]?\d+$/;
const DECIMAL = /^[-+]?(?:\d+\.?\d*|\.\d+)(?:e[-+]?\d+)?$/i;

function hexBytes(text: string): Uint8Array {
  const out = new Uint8Array((text.length - 2) / 2);
  for (let i = 0; i < out.length; i++) out[i] = parseInt(text.slice(2 + 2 * i, 4 + 2 * i), 16);
  return out;
}

// What an edit of a cell's text means: no change when the text is the one it was shown as; otherwise the value
// to store, of the kind the cell had, so that bytes stay bytes and numbers numbers.
export function cellChange(original: Cell, text: string | null, form: ValueForm): { changed: false } | { changed: true; value: Cell } {
  if (text === null) return original === null ? { changed: false } : { changed: true, value: null };
  if (text === editText(original)) return { changed: false };
  const to = (value: Cell) => ({ changed: true as const, value });
  if (form === "bits") {
    const bits = bitValue(text);
    if (bits === null) throw new Error(t("db.bitsExpected"));
    return to(bits);
  }
  if (form === "bytes" || original instanceof Uint8Array) {
    // Hex text is bytes, unless the value was shown as text (a binary value that is valid UTF-8), which is
    // edited as that text; the dialect writes a text into a binary column as its UTF-8 bytes.
    const hex = HEX.test(text) && (typeof original !== "string" || HEX.test(original));
    return to(hex ? hexBytes(text) : text);
  }
  if (typeof original === "number" || typeof original === "bigint") {
    const s = text.trim();
    if (INTEGER.test(s)) {
      const n = Number(s);
      return to(Number.isSafeInteger(n) ? n : BigInt(s));
    }
    if (DECIMAL.test(s)) return to(Number(s));
  }
  if (typeof original === "boolean" && /^(true|false)$/i.test(text.trim())) return to(text.trim().toLowerCase() === "true");
  return to(text);
}

function where(d: Dialect, key: Record<string, Cell>, types: ColumnTypes): string {
  const parts = Object.entries(key).map(([c, v]) =>
    v === null ? `${d.quoteIdent(c)} IS NULL` : `${d.quoteIdent(c)} = ${d.valueLiteral(v, types[c] ?? "")}`,
  );
  if (parts.length === 0) throw new Error("a row without a key cannot be changed");
  return parts.join(" AND ");
}

export function editToSql(d: Dialect, table: TableRef, e: Edit, types: ColumnTypes = {}): string {
  const t = d.qualified(table);
  switch (e.kind) {
    case "update": {
      const set = Object.entries(e.values).map(([c, v]) => {
        const col = d.quoteIdent(c);
        return `${col} = ${d.valueLiteral(v, types[c] ?? "", col)}`;
      });
      return `UPDATE ${t} SET ${set.join(", ")} WHERE ${where(d, e.key, types)};`;
    }
    case "insert": {
      const cols = Object.keys(e.values);
      if (cols.length === 0) return d.insertDefaults?.(t) ?? `INSERT INTO ${t} DEFAULT VALUES;`;
      const values = cols.map((c) => d.valueLiteral(e.values[c], types[c] ?? ""));
      return `INSERT INTO ${t} (${cols.map(d.quoteIdent).join(", ")}) VALUES (${values.join(", ")});`;
    }
    case "delete":
      return `DELETE FROM ${t} WHERE ${where(d, e.key, types)};`;
  }
}

// A key value as its kind and exact text: JSON alone writes NaN and ±Infinity all as null, and a number, a big
// integer and a text of the same digits alike.
function idPart(v: Cell): unknown {
  if (typeof v === "number") return ["n", String(v)];
  if (typeof v === "bigint") return ["b", v.toString()];
  if (v instanceof Uint8Array) return ["x", Array.from(v)];
  if (typeof v === "string") return ["s", v];
  if (v === null || typeof v === "boolean") return v;
  return ["j", JSON.stringify(cellJson(v))];
}

// Equal row keys have equal ids, and rows with different keys different ids, so they can be compared and looked
// up as strings.
export const keyId = (k: Record<string, Cell>) => JSON.stringify(Object.entries(k).map(([c, v]) => [c, idPart(v)]));

// Updates of one row are folded into one statement; a row inserted and then edited stays one insert.
export function mergeEdit(list: Edit[], next: Edit): Edit[] {
  const id = next.kind === "insert" ? "" : keyId(next.key);
  if (next.kind === "update") {
    const i = list.findIndex((e) => e.kind === "update" && keyId(e.key) === id);
    if (i >= 0) {
      const prev = list[i] as Extract<Edit, { kind: "update" }>;
      return list.map((e, j) => (j === i ? { ...prev, values: { ...prev.values, ...next.values } } : e));
    }
  }
  if (next.kind === "delete") {
    const without = list.filter((e) => !(e.kind === "update" && keyId(e.key) === id));
    return [...without, next];
  }
  return [...list, next];
}

// A cell set back to the value it had: its column leaves the row's pending update, and the update goes with
// its last column.
export function revertCell(list: Edit[], key: Record<string, Cell>, column: string): Edit[] {
  const id = keyId(key);
  return list.flatMap((e) => {
    if (e.kind !== "update" || keyId(e.key) !== id || !(column in e.values)) return [e];
    const { [column]: _, ...values } = e.values;
    return Object.keys(values).length === 0 ? [] : [{ ...e, values }];
  });
}

// The key of a row: the primary key columns, or null when the result has none (editing is then off).
export function rowKey(keyColumns: string[], columnNames: string[], row: Cell[]): Record<string, Cell> | null {
  if (keyColumns.length === 0) return null;
  const out: Record<string, Cell> = {};
  for (const k of keyColumns) {
    const i = columnNames.indexOf(k);
    if (i < 0) return null;
    out[k] = row[i];
  }
  return out;
}
