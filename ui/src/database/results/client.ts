import { mark } from "../../base/marks";
import type { PiecedBytes, ResultBytes, SharedBytes } from "../../bridge/pieces";
import type { Cell } from "./decode";
import type { Sort, Summary } from "./store";

// The page's side of the results workers: requests matched by id. Reply bytes go to
// the worker without a copy (transferred, or shared while they still come); else a large reply goes there
// piece by piece as it arrives. load() answers as soon as the first rows can be shown.
export interface ResultsApi {
  // Gets the worker ready (a query is on its way), so that its start-up does not delay the reply.
  prepare(): void;
  load(bytes: ResultBytes, kind: "query" | "select"): Promise<Summary>;
  rows(result: number, start: number, end: number): Promise<Cell[][]>;
  view(result: number, sort: Sort, filter: string): Promise<number>;
  // The summary once the whole result is there (row count affected and duration included).
  complete(result: number): Promise<Summary>;
  drop(result: number): Promise<void>;
  // How many results are held.
  held(): Promise<number>;
}

// Every result lives in a worker of its own, ended when the result is dropped: ending a worker gives its whole
// heap back at once (the result's bytes, index and the cells built from them), which dropping them inside a
// worker that lives on does not (its heap is collected only when it next allocates, and a closed tab's result
// stayed held while other tabs kept the worker). prepare() starts the next result's worker ahead.
export function workerResults(make: () => Worker): ResultsApi {
  let nextCall = 1;
  let nextResult = 1;
  let spare: Worker | null = null;
  // Results by the page's id: their worker and the id the worker knows them by.
  const results = new Map<number, { worker: Worker; id: number }>();
  const pending = new Map<number, { ok: (v: any) => void; fail: (e: Error) => void; worker: Worker }>();
  const spawn = () => {
    const w = make();
    w.onmessage = (e) => {
      const p = pending.get(e.data.id);
      if (!p) return;
      pending.delete(e.data.id);
      if ("error" in e.data) p.fail(new Error(e.data.error));
      else p.ok(e.data.value);
    };
    return w;
  };
  const send = <T>(w: Worker, id: number, msg: Record<string, unknown>, transfer: Transferable[] = []) =>
    new Promise<T>((ok, fail) => {
      pending.set(id, { ok, fail, worker: w });
      w.postMessage({ ...msg, id }, transfer);
    });
  const call = <T>(w: Worker, msg: Record<string, unknown>, transfer: Transferable[] = []) => send<T>(w, nextCall++, msg, transfer);
  const end = (w: Worker) => {
    w.terminate();
    for (const [id, p] of pending)
      if (p.worker === w) {
        pending.delete(id);
        p.fail(new Error("result dropped"));
      }
    // The page's own handles on the result's shared memory go at its engine's next collection: bring it forward.
    if (typeof window !== "undefined") window.__qxReleaseMemory?.();
  };
  const of = (result: number) => {
    const r = results.get(result);
    if (!r) throw new Error(`no result ${result}`);
    return r;
  };
  const load = (w: Worker, bytes: ResultBytes, kind: "query" | "select"): Promise<Summary> => {
    if (bytes instanceof ArrayBuffer) return call<Summary>(w, { op: "load", buffer: bytes, kind }, [bytes]);
    if (bytes.share)
      return loadShared(bytes, {
        share: (size) => call(w, { op: "share", size, kind }),
        first: (result) => call<Summary>(w, { op: "first", result }),
        drop: (result) => call(w, { op: "drop", result }),
      });
    const open = nextCall++;
    const first = send<Summary>(w, open, { op: "open", size: bytes.size, pieceSize: bytes.pieceSize, kind });
    const arrived = bytes
      .fetch((offset, buffer) => w.postMessage({ op: "piece", open, offset, buffer }, [buffer]))
      .catch((e) => w.postMessage({ op: "fail", open, error: e instanceof Error ? e.message : String(e) }));
    return first.then((s) => arriving(s, arrived));
  };
  return {
    prepare: () => void (spare ??= spawn()),
    load: async (bytes, kind) => {
      const w = spare ?? spawn();
      spare = null;
      try {
        const s = await load(w, bytes, kind);
        const id = nextResult++;
        results.set(id, { worker: w, id: s.id });
        return { ...s, id };
      } catch (e) {
        end(w);
        throw e;
      }
    },
    rows: async (result, start, end) => {
      const r = of(result);
      return call(r.worker, { op: "rows", result: r.id, start, end });
    },
    view: async (result, sort, filter) => {
      const r = of(result);
      return call(r.worker, { op: "view", result: r.id, sort, filter });
    },
    complete: async (result) => {
      const r = of(result);
      return { ...(await call<Summary>(r.worker, { op: "complete", result: r.id })), id: result };
    },
    drop: async (result) => {
      const r = results.get(result);
      if (!r) return;
      results.delete(result);
      end(r.worker);
    },
    held: async () => results.size,
  };
}

// A summary of rows still coming carries when their bytes will all have come: the page shows it then.
const arriving = (s: Summary, arrived: Promise<void>): Summary => (s.complete ? s : { ...s, arrived });

// A reply read into shared memory the worker makes, the result indexed there as the bytes come.
async function loadShared(
  bytes: PiecedBytes,
  worker: {
    share(size: number): Promise<{ id: number; memory: SharedBytes }>;
    first(result: number): Promise<Summary>;
    drop(result: number): Promise<unknown>;
  },
): Promise<Summary> {
  const { id, memory } = await worker.share(bytes.size);
  const arrived = bytes.share!(memory);
  try {
    const s = await worker.first(id);
    mark("first summary");
    arrived.then(() => mark("reply arrived"));
    return arriving(s, arrived);
  } catch (e) {
    await worker.drop(id);
    throw e;
  }
}

// In-thread stand-in with the same interface, for tests and for pages without workers.
export async function inlineResults(): Promise<ResultsApi> {
  const store = await import("./store");
  return {
    prepare: () => {},
    load: async (b, k) => {
      if (b instanceof ArrayBuffer) return store.load(b, k);
      if (b.share)
        return loadShared(b, {
          share: async (size) => store.openShared(size, k),
          first: store.firstRows,
          drop: async (r) => store.drop(r),
        });
      const { id, first } = store.open(b.size, b.pieceSize, k);
      const arrived = b.fetch((offset, buffer) => store.piece(id, offset, buffer)).catch((e) => store.fail(id, String(e)));
      return arriving(await first, arrived);
    },
    rows: async (r, s, e) => store.rows(r, s, e),
    view: async (r, s, f) => store.view(r, s, f),
    complete: async (r) => store.complete(r),
    drop: async (r) => store.drop(r),
    held: async () => store.heldCount(),
  };
}

declare global {
  interface Window {
    // How many results the window's workers hold: the end-to-end tests check that closing lets them go.
    __QX_RESULTS_HELD?: () => Promise<number>;
  }
}

let shared: Promise<ResultsApi> | null = null;
export function results(): Promise<ResultsApi> {
  if (!shared) {
    shared =
      typeof Worker === "undefined"
        ? inlineResults()
        : Promise.resolve(workerResults(() => new Worker(new URL("./worker.ts", import.meta.url), { type: "module" })));
    const api = shared;
    if (typeof window !== "undefined") window.__QX_RESULTS_HELD = () => api.then((a) => a.held());
  }
  return shared;
}
