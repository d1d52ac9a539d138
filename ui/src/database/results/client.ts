import type { Cell } from "./decode";
import type { Sort, Summary } from "./store";

// The page's side of the results worker: one worker per window, requests matched by id.
export interface ResultsApi {
  load(buffer: ArrayBuffer, kind: "query" | "select"): Promise<Summary>;
  rows(result: number, start: number, end: number): Promise<Cell[][]>;
  view(result: number, sort: Sort, filter: string): Promise<number>;
  drop(result: number): Promise<void>;
}

export function workerResults(worker: Worker): ResultsApi {
  let next = 1;
  const pending = new Map<number, { ok: (v: any) => void; fail: (e: Error) => void }>();
  worker.onmessage = (e) => {
    const p = pending.get(e.data.id);
    if (!p) return;
    pending.delete(e.data.id);
    if ("error" in e.data) p.fail(new Error(e.data.error));
    else p.ok(e.data.value);
  };
  const call = <T>(msg: Record<string, unknown>, transfer: Transferable[] = []) =>
    new Promise<T>((ok, fail) => {
      const id = next++;
      pending.set(id, { ok, fail });
      worker.postMessage({ ...msg, id }, transfer);
    });
  return {
    load: (buffer, kind) => call({ op: "load", buffer, kind }, [buffer]),
    rows: (result, start, end) => call({ op: "rows", result, start, end }),
    view: (result, sort, filter) => call({ op: "view", result, sort, filter }),
    drop: (result) => call({ op: "drop", result }),
  };
}

// In-thread stand-in with the same interface, for tests and for pages without workers.
export async function inlineResults(): Promise<ResultsApi> {
  const store = await import("./store");
  return {
    load: async (b, k) => store.load(b, k),
    rows: async (r, s, e) => store.rows(r, s, e),
    view: async (r, s, f) => store.view(r, s, f),
    drop: async (r) => store.drop(r),
  };
}

let shared: Promise<ResultsApi> | null = null;
export function results(): Promise<ResultsApi> {
  if (!shared) {
    shared =
      typeof Worker === "undefined"
        ? inlineResults()
        : Promise.resolve(workerResults(new Worker(new URL("./worker.ts", import.meta.url), { type: "module" })));
  }
  return shared;
}
