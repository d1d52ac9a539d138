import type { Dialect, TableRef } from "./dialect/types";
import type { Cell } from "./results/decode";

// Pending changes to a table view, turned into statements only when the user reviews them.
export type Edit =
  | { kind: "update"; key: Record<string, Cell>; values: Record<string, Cell> }
  | { kind: "insert"; values: Record<string, Cell> }
  | { kind: "delete"; key: Record<string, Cell> };

function where(d: Dialect, key: Record<string, Cell>): string {
  const parts = Object.entries(key).map(([c, v]) =>
    v === null ? `${d.quoteIdent(c)} IS NULL` : `${d.quoteIdent(c)} = ${d.quoteLiteral(v)}`,
  );
  if (parts.length === 0) throw new Error("a row without a key cannot be changed");
  return parts.join(" AND ");
}

export function editToSql(d: Dialect, table: TableRef, e: Edit): string {
  const t = d.qualified(table);
  switch (e.kind) {
    case "update": {
      const set = Object.entries(e.values).map(([c, v]) => `${d.quoteIdent(c)} = ${d.quoteLiteral(v)}`);
      return `UPDATE ${t} SET ${set.join(", ")} WHERE ${where(d, e.key)};`;
    }
    case "insert": {
      const cols = Object.keys(e.values);
      if (cols.length === 0) return `INSERT INTO ${t} DEFAULT VALUES;`;
      return `INSERT INTO ${t} (${cols.map(d.quoteIdent).join(", ")}) VALUES (${cols.map((c) => d.quoteLiteral(e.values[c])).join(", ")});`;
    }
    case "delete":
      return `DELETE FROM ${t} WHERE ${where(d, e.key)};`;
  }
}

const big = (_: string, v: unknown) => (typeof v === "bigint" ? `${v}n` : v instanceof Uint8Array ? Array.from(v) : v);

// Equal row keys have equal ids, so they can be compared and looked up as strings.
export const keyId = (k: Record<string, Cell>) => JSON.stringify(Object.entries(k), big);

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
