/// <reference lib="webworker" />
import * as store from "./store";

// Requests carry an id; the reply echoes it with either `value` or `error`. Pieces of a result still arriving
// ("piece", "fail") get no reply.
type Request =
  | { id: number; op: "load"; buffer: ArrayBuffer; kind: "query" | "select" }
  | { id: number; op: "open"; size: number; pieceSize: number; kind: "query" | "select" }
  | { id: number; op: "share"; size: number; kind: "query" | "select" }
  | { id: number; op: "first"; result: number }
  | { op: "piece"; open: number; offset: number; buffer: ArrayBuffer }
  | { op: "fail"; open: number; error: string }
  | { id: number; op: "rows"; result: number; start: number; end: number }
  | { id: number; op: "view"; result: number; sort: store.Sort; filter: string }
  | { id: number; op: "complete"; result: number }
  | { id: number; op: "drop"; result: number }
  | { id: number; op: "held" };

// Results being opened, by the id of their "open" request: their pieces may come before the reply.
const opening = new Map<number, number>();

self.onmessage = async (e: MessageEvent<Request>) => {
  const m = e.data;
  if (m.op === "piece" || m.op === "fail") {
    const result = opening.get(m.open);
    if (result === undefined) return;
    if (m.op === "piece") store.piece(result, m.offset, m.buffer);
    else store.fail(result, m.error);
    return;
  }
  try {
    let value: unknown;
    if (m.op === "load") value = store.load(m.buffer, m.kind);
    else if (m.op === "share") value = store.openShared(m.size, m.kind);
    else if (m.op === "first") value = await store.firstRows(m.result);
    else if (m.op === "open") {
      const { id, first } = store.open(m.size, m.pieceSize, m.kind);
      opening.set(m.id, id);
      void store.complete(id).then(
        () => opening.delete(m.id),
        () => opening.delete(m.id),
      );
      value = await first;
    } else if (m.op === "rows") value = await store.rows(m.result, m.start, m.end);
    else if (m.op === "view") value = await store.view(m.result, m.sort, m.filter);
    else if (m.op === "complete") value = await store.complete(m.result);
    else if (m.op === "held") value = store.heldCount();
    else value = store.drop(m.result);
    self.postMessage({ id: m.id, value });
  } catch (err) {
    self.postMessage({ id: m.id, error: err instanceof Error ? err.message : String(err) });
  }
};
