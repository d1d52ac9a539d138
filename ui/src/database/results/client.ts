import { mark } from "../../base/marks";
import type { PiecedBytes, ResultBytes, SharedBytes } from "../../bridge/pieces";
import type { Cell } from "./decode";
import type { Sort, Summary } from "./store";

// The page's side of the results worker: one worker per window, requests matched by id. Reply bytes go to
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
  // How many results the worker holds.
  held(): Promise<number>;
}

// The worker is ended once it holds no result (the last one dropped) and made anew when next needed: ending
// it gives its whole heap back, which dropping buffers inside it does not promptly.
export function workerResults(make: () => Worker): ResultsApi {
  let next = 1;
  let worker: Worker | null = null;
  const live = new Set<number>();
  const pending = new Map<number, { ok: (v: any) => void; fail: (e: Error) => void }>();
  const current = () => {
    if (worker) return worker;
    const w = make();
    w.onmessage = (e) => {
      const p = pending.get(e.data.id);
      if (!p) return;
      pending.delete(e.data.id);
      if ("error" in e.data) p.fail(new Error(e.data.error));
      else p.ok(e.data.value);
    };
    return (worker = w);
  };
  const send = <T>(id: number, msg: Record<string, unknown>, transfer: Transferable[] = []) =>
    new Promise<T>((ok, fail) => {
      pending.set(id, { ok, fail });
      current().postMessage({ ...msg, id }, transfer);
    });
  const call = <T>(msg: Record<string, unknown>, transfer: Transferable[] = []) => send<T>(next++, msg, transfer);
  const opened = (s: Summary) => {
    live.add(s.id);
    return s;
  };
  return {
    prepare: () => void current(),
    load: (bytes, kind) => {
      if (bytes instanceof ArrayBuffer) return call<Summary>({ op: "load", buffer: bytes, kind }, [bytes]).then(opened);
      if (bytes.share)
        return loadShared(bytes, {
          share: (size) => call({ op: "share", size, kind }),
          first: (result) => call<Summary>({ op: "first", result }),
          drop: (result) => call({ op: "drop", result }),
        }).then(opened);
      const open = next++;
      const first = send<Summary>(open, { op: "open", size: bytes.size, pieceSize: bytes.pieceSize, kind });
      const w = current();
      const arrived = bytes
        .fetch((offset, buffer) => w.postMessage({ op: "piece", open, offset, buffer }, [buffer]))
        .catch((e) => w.postMessage({ op: "fail", open, error: e instanceof Error ? e.message : String(e) }));
      return first.then((s) => opened(arriving(s, arrived)));
    },
    rows: (result, start, end) => call({ op: "rows", result, start, end }),
    view: (result, sort, filter) => call({ op: "view", result, sort, filter }),
    complete: (result) => call({ op: "complete", result }),
    drop: async (result) => {
      await call({ op: "drop", result });
      live.delete(result);
      if (live.size === 0 && pending.size === 0 && worker) {
        worker.terminate();
        worker = null;
        // The page's own handles on the shared memory go at its engine's next collection: bring it forward.
        if (typeof window !== "undefined") window.__qxReleaseMemory?.();
      }
    },
    held: () => (worker ? call({ op: "held" }) : Promise.resolve(0)),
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
    // How many results the window's worker holds: the end-to-end tests check that closing lets them go.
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
