import { FAILED, sharedBytes, type SharedBytes } from "../../bridge/pieces";
import { cellOf, Indexer, type Cell, type Column } from "./decode";
import { matchingRows } from "./filter";
import { cellPlain } from "./format";

// Decoded results live here (in the worker); the page asks only for the rows it shows. A result may still be
// arriving: rows are answered as soon as they are indexed, sort and filter once the whole result is there.
export interface Summary {
  id: number;
  columns: Column[];
  rowCount: number;
  rowsAffected: string | null;
  duration: number;
  complete: boolean; // false: rowsAffected and duration come with complete()
  // The first rows, when the result is still arriving: the grid shows them without asking.
  head?: Cell[][];
  // Page side only, while the reply's bytes still come: settles once the last one came (or failed).
  arrived?: Promise<void>;
}

// One column up or down, or the order the rows came in.
export type Sort = { column: number; desc: boolean } | null;

interface Arriving {
  size: number;
  kind: "query" | "select";
  bytes: Uint8Array | null;
  pieceSize: number;
  got: boolean[];
  prefix: number;
  reached: number;
  indexing: boolean;
}

// Indexing runs in steps, the first small, so that the first rows are answered before the rest is indexed and
// requests for rows are answered between steps.
const FIRST_STEP = 64 << 10;
const STEP = 4 << 20;

interface Held {
  x: Indexer;
  order: Uint32Array | null; // view order → row index after sort and filter; null: the rows as they came
  // Still arriving: the reply's buffer (made with its first piece), which pieces have come, how far the bytes
  // have come from the start and how far they are indexed.
  arriving: Arriving | null;
  waiting: Set<() => void>;
  failed: Error | null;
}

const held = new Map<number, Held>();
let nextId = 1;

const identity = (n: number) => {
  const o = new Uint32Array(n);
  for (let i = 0; i < n; i++) o[i] = i;
  return o;
};

const summary = (id: number, h: Held): Summary => ({
  id,
  columns: h.x.columns,
  rowCount: h.x.rowCount,
  rowsAffected: h.x.rowsAffected === null ? null : h.x.rowsAffected.toString(),
  duration: h.x.duration,
  complete: h.x.done,
});

export function load(buffer: ArrayBuffer, kind: "query" | "select"): Summary {
  const x = new Indexer(buffer, kind);
  x.advance(x.reader.size);
  const id = nextId++;
  const h: Held = { x, order: null, arriving: null, waiting: new Set(), failed: null };
  held.set(id, h);
  return summary(id, h);
}

// A result whose bytes come as pieces (piece()); answers once its columns and first rows can be shown.
export function open(size: number, pieceSize: number, kind: "query" | "select"): { id: number; first: Promise<Summary> } {
  const id = arriving(size, pieceSize, kind);
  const first = firstRows(id);
  first.catch(() => {}); // a result dropped before anyone asked is no failure
  return { id, first };
}

function arriving(size: number, pieceSize: number, kind: "query" | "select"): number {
  const id = nextId++;
  const count = Math.ceil(size / pieceSize);
  const h: Held = {
    x: new Indexer(new Uint8Array(0), kind),
    order: null,
    arriving: { size, kind, bytes: null, pieceSize, got: new Array(count).fill(false), prefix: 0, reached: 0, indexing: false },
    waiting: new Set(),
    failed: null,
  };
  held.set(id, h);
  return id;
}

// How many rows the first summary carries: a tall window's screen. Building cells is slow while the worker's
// code is new (not yet compiled), and the first summary waits for them.
export const HEAD_ROWS = 64;

// The summary of a result still arriving once its columns and first rows can be shown, with those rows.
export async function firstRows(id: number): Promise<Summary> {
  const h = get(id);
  await until(h, () => h.x.headRead && (h.x.indexed > 0 || h.x.done));
  return { ...summary(id, h), head: await rows(id, 0, Math.min(h.x.indexed, HEAD_ROWS)) };
}

// How often a result read into shared memory is looked at while its bytes come.
const POLL_MS = 2;

// A result read into shared memory made here of the reply's size, indexed as its bytes come (pieces.ts): made
// off the page's thread, for the engine fills new memory with zeros. firstRows() answers once it can be shown.
export function openShared(size: number, kind: "query" | "select"): { id: number; memory: SharedBytes } {
  const memory = sharedBytes(size);
  const { bytes, arrived } = memory;
  const opened = { id: arriving(size, Math.max(size, 1), kind) };
  const h = held.get(opened.id)!;
  const a = h.arriving!;
  a.bytes = bytes;
  h.x = new Indexer(bytes, kind);
  const look = () => {
    if (h.arriving !== a || h.failed) return;
    if (Atomics.load(arrived, 1) === FAILED) return fail(opened.id, "the reply could not be handed over");
    a.prefix = Math.min(Atomics.load(arrived, 0), a.size);
    indexArrived(h, a);
    if (h.arriving === a && a.prefix < a.size) setTimeout(look, POLL_MS);
  };
  look();
  return { id: opened.id, memory };
}

// One piece of a result opened with open(); the piece's buffer is copied and can go.
export function piece(id: number, offset: number, buffer: ArrayBuffer): void {
  const h = held.get(id);
  const a = h?.arriving;
  if (!h || !a || h.failed) return;
  if (a.bytes === null) {
    a.bytes = new Uint8Array(a.size);
    h.x = new Indexer(a.bytes, a.kind);
  }
  a.bytes.set(new Uint8Array(buffer), offset);
  a.got[Math.floor(offset / a.pieceSize)] = true;
  let i = Math.floor(a.prefix / a.pieceSize);
  while (i < a.got.length && a.got[i]) i++;
  a.prefix = Math.min(i * a.pieceSize, a.size);
  indexArrived(h, a);
}

function indexArrived(h: Held, a: Arriving): void {
  if (a.indexing || a.reached >= a.prefix) return;
  a.indexing = true;
  const step = () => {
    if (h.failed || h.arriving !== a) return;
    a.reached = Math.min(a.prefix, a.reached === 0 ? FIRST_STEP : a.reached + STEP);
    try {
      h.x.advance(a.reached);
      if (a.reached === a.size && !h.x.done) throw new Error("result ends early");
    } catch (e) {
      h.failed = e instanceof Error ? e : new Error(String(e));
    }
    if (h.x.done) h.arriving = null;
    for (const wake of [...h.waiting]) wake();
    if (h.arriving !== a || h.failed) return;
    if (a.reached < a.prefix) setTimeout(step, 0);
    else a.indexing = false;
  };
  step();
}

// A piece that could not be fetched: everything waiting on the result fails with its error.
export function fail(id: number, message: string): void {
  const h = held.get(id);
  if (!h || h.x.done) return;
  h.failed = new Error(message);
  for (const wake of [...h.waiting]) wake();
}

function until(h: Held, ready: () => boolean): Promise<void> {
  return new Promise((resolve, reject) => {
    const check = () => {
      if (h.failed) {
        h.waiting.delete(check);
        reject(h.failed);
      } else if (ready()) {
        h.waiting.delete(check);
        resolve();
      }
    };
    h.waiting.add(check);
    check();
  });
}

function get(id: number): Held {
  const h = held.get(id);
  if (!h) throw new Error(`no result ${id}`);
  return h;
}

// The summary once every row is there, with the count and time the reply ends with.
export async function complete(id: number): Promise<Summary> {
  const h = get(id);
  await until(h, () => h.x.done);
  return summary(id, h);
}

export async function rows(id: number, start: number, end: number): Promise<Cell[][]> {
  const h = get(id);
  if (!h.order) await until(h, () => h.x.headRead);
  const last = Math.min(end, h.order ? h.order.length : h.x.rowCount);
  if (!h.order) await until(h, () => h.x.done || h.x.indexed >= last);
  const { x, order } = h;
  const out: Cell[][] = [];
  for (let v = Math.max(0, start); v < last; v++) {
    const r = order ? order[v] : v;
    out.push(x.columns.map((_, c) => cellOf(x, c, r)));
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
// (case-insensitive). Waits for the whole result; returns the number of rows now visible.
export async function view(id: number, sort: Sort, filter: string): Promise<number> {
  const h = get(id);
  await until(h, () => h.x.done);
  const { x } = h;
  const needle = filter.trim().toLowerCase();
  if (needle === "" && !(sort && sort.column < x.columns.length)) {
    h.order = null;
    return x.rowCount;
  }
  const order = needle === "" ? identity(x.rowCount) : matchingRows(x, needle);
  if (sort && sort.column < x.columns.length) {
    // Cells of the sorted column are built once, not per comparison.
    const col: Cell[] = new Array(x.rowCount);
    for (const r of order) col[r] = cellOf(x, sort.column, r);
    const sign = sort.desc ? -1 : 1;
    order.sort((a, b) => sign * compareCells(col[a], col[b]) || a - b);
  }
  h.order = order;
  return order.length;
}

// Lets the result go: its bytes, index and order. Requests still waiting on it fail.
export function drop(id: number): void {
  const h = held.get(id);
  held.delete(id);
  if (!h) return;
  h.failed = new Error("result dropped");
  h.arriving = null;
  for (const wake of [...h.waiting]) wake();
}

// How many results are held (for tests and the memory check).
export function heldCount(): number {
  return held.size;
}
