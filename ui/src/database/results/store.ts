import { cellOf, indexResult, type Cell, type Column, type Indexed } from "./decode";
import { cellPlain } from "./format";

// Decoded results live here (in the worker); the page asks only for the rows it shows.
export interface Summary {
  id: number;
  columns: Column[];
  rowCount: number;
  rowsAffected: string | null;
  duration: number;
}

// One column up or down, or the order the rows came in.
export type Sort = { column: number; desc: boolean } | null;

interface Held {
  d: Indexed;
  order: Uint32Array; // view order → row index after sort and filter
}

const held = new Map<number, Held>();
let nextId = 1;

const identity = (n: number) => {
  const o = new Uint32Array(n);
  for (let i = 0; i < n; i++) o[i] = i;
  return o;
};

export function load(buffer: ArrayBuffer, kind: "query" | "select"): Summary {
  const d = indexResult(buffer, kind);
  const id = nextId++;
  held.set(id, { d, order: identity(d.rowCount) });
  return {
    id,
    columns: d.columns,
    rowCount: d.rowCount,
    rowsAffected: d.rowsAffected === null ? null : d.rowsAffected.toString(),
    duration: d.duration,
  };
}

function get(id: number): Held {
  const h = held.get(id);
  if (!h) throw new Error(`no result ${id}`);
  return h;
}

export function rows(id: number, start: number, end: number): Cell[][] {
  const { d, order } = get(id);
  const out: Cell[][] = [];
  for (let v = Math.max(0, start); v < Math.min(end, order.length); v++) {
    const r = order[v];
    out.push(d.columns.map((_, c) => cellOf(d, c, r)));
  }
  return out;
}

function rank(c: Cell): number {
  if (c === null) return 0;
  if (typeof c === "number" || typeof c === "bigint" || typeof c === "boolean") return 1;
  if (typeof c === "string") return 2;
  return 3;
}

export function compareCells(a: Cell, b: Cell): number {
  const ra = rank(a);
  const rb = rank(b);
  if (ra !== rb) return ra - rb;
  if (ra === 1) {
    const x = typeof a === "boolean" ? Number(a) : (a as number | bigint);
    const y = typeof b === "boolean" ? Number(b) : (b as number | bigint);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  if (ra === 2) return (a as string) < (b as string) ? -1 : (a as string) > (b as string) ? 1 : 0;
  if (ra === 0) return 0;
  const sa = cellPlain(a);
  const sb = cellPlain(b);
  return sa < sb ? -1 : sa > sb ? 1 : 0;
}

// Sort by one column (or none), then keep the rows in which any cell contains `filter`
// (case-insensitive). Returns the number of rows now visible.
export function view(id: number, sort: Sort, filter: string): number {
  const h = get(id);
  const { d } = h;
  let order = identity(d.rowCount);
  const needle = filter.trim().toLowerCase();
  if (needle !== "") {
    const keep: number[] = [];
    for (let r = 0; r < d.rowCount; r++) {
      for (let c = 0; c < d.columns.length; c++) {
        if (
          cellPlain(cellOf(d, c, r))
            .toLowerCase()
            .includes(needle)
        ) {
          keep.push(r);
          break;
        }
      }
    }
    order = Uint32Array.from(keep);
  }
  if (sort && sort.column < d.columns.length) {
    // Cells of the sorted column are built once, not per comparison.
    const col: Cell[] = new Array(d.rowCount);
    for (const r of order) col[r] = cellOf(d, sort.column, r);
    const sign = sort.desc ? -1 : 1;
    order.sort((a, b) => sign * compareCells(col[a], col[b]) || a - b);
  }
  h.order = order;
  return order.length;
}

export function drop(id: number): void {
  held.delete(id);
}
