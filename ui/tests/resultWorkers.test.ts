import { describe, expect, it, vi } from "vitest";
import { workerResults } from "../src/database/results/client";

// A worker that answers at once for results it knows by its own ids (each worker numbers from 1), and holds
// back the answer to "view" until released.
class FakeWorker {
  onmessage: ((e: { data: unknown }) => void) | null = null;
  ended = false;
  asked: { op: string; result?: number }[] = [];
  held: (() => void)[] = [];
  constructor(readonly name: string) {}
  postMessage(m: { id: number; op: string; result?: number; buffer?: ArrayBuffer }) {
    this.asked.push({ op: m.op, result: m.result });
    const answer = (value: unknown) => queueMicrotask(() => !this.ended && this.onmessage?.({ data: { id: m.id, value } }));
    if (m.op === "load") {
      if (m.buffer?.byteLength === 0) queueMicrotask(() => this.onmessage?.({ data: { id: m.id, error: "empty" } }));
      else answer({ id: 1, columns: [], rowCount: 1, rowsAffected: null, duration: 0, complete: true });
    } else if (m.op === "rows") answer([[this.name]]);
    else if (m.op === "view") this.held.push(() => answer(1));
  }
  terminate() {
    this.ended = true;
  }
}

describe("results workers", () => {
  it("keep each result in a worker of its own, ended with its result and the page's memory then released", async () => {
    const made: FakeWorker[] = [];
    const api = workerResults(() => {
      const w = new FakeWorker(`w${made.length}`);
      made.push(w);
      return w as unknown as Worker;
    });
    const release = vi.fn();
    window.__qxReleaseMemory = release;
    api.prepare();
    expect(made).toHaveLength(1); // started while the query runs
    const a = await api.load(new ArrayBuffer(8), "query");
    const b = await api.load(new ArrayBuffer(8), "query");
    expect(made).toHaveLength(2);
    expect(a.id).not.toBe(b.id); // both workers call theirs 1
    expect(await api.rows(a.id, 0, 1)).toEqual([["w0"]]);
    expect(await api.rows(b.id, 0, 1)).toEqual([["w1"]]);
    expect(await api.held()).toBe(2);

    const waiting = api.view(a.id, null, "x");
    await api.drop(a.id);
    expect(made.map((w) => w.ended)).toEqual([true, false]);
    expect(release).toHaveBeenCalledTimes(1);
    await expect(waiting).rejects.toThrow(/dropped/);
    await expect(api.rows(a.id, 0, 1)).rejects.toThrow(/no result/);
    expect(await api.rows(b.id, 0, 1)).toEqual([["w1"]]);
    expect(await api.held()).toBe(1);

    await expect(api.load(new ArrayBuffer(0), "query")).rejects.toThrow(/empty/);
    expect(made[2].ended).toBe(true); // a result that failed to load leaves no worker behind
    await api.drop(b.id);
    expect(made.every((w) => w.ended)).toBe(true);
    expect(await api.held()).toBe(0);
  });
});
