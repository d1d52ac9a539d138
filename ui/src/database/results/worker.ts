/// <reference lib="webworker" />
import * as store from "./store";

// Requests carry an id; the reply echoes it with either `value` or `error`.
type Request =
  | { id: number; op: "load"; buffer: ArrayBuffer; kind: "query" | "select" }
  | { id: number; op: "rows"; result: number; start: number; end: number }
  | { id: number; op: "view"; result: number; sort: store.Sort; filter: string }
  | { id: number; op: "drop"; result: number };

self.onmessage = (e: MessageEvent<Request>) => {
  const m = e.data;
  try {
    let value: unknown;
    if (m.op === "load") value = store.load(m.buffer, m.kind);
    else if (m.op === "rows") value = store.rows(m.result, m.start, m.end);
    else if (m.op === "view") value = store.view(m.result, m.sort, m.filter);
    else value = store.drop(m.result);
    self.postMessage({ id: m.id, value });
  } catch (err) {
    self.postMessage({ id: m.id, error: err instanceof Error ? err.message : String(err) });
  }
};
