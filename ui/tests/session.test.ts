import { afterEach, describe, expect, it, vi } from "vitest";
import type { ResultsApi } from "../src/database/results/client";
import type { Summary } from "../src/database/results/store";
import { ARRIVAL_WAIT_MS, FIRST_ROWS_EVENT, Session, type RunOutcome } from "../src/database/session";
import { fakeBridge } from "./fakeBridge";

afterEach(() => vi.useRealTimers());

const summary = (arrived?: Promise<void>): Summary => ({
  id: 1,
  columns: [{ name: "n", datatype: "INTEGER" }],
  rowCount: 1_000_000,
  rowsAffected: null,
  duration: 0,
  complete: false,
  head: [[1]],
  arrived,
});

// A session whose results worker answers `load` with the given summary at once.
function session(s: Summary) {
  const { client, called } = fakeBridge({
    sql_query: () => new ArrayBuffer(8),
    statement_readonly: () => true,
    ddl_type: () => ({ table: false, suggest: false }),
  });
  const api = { prepare: () => {}, load: async () => s } as unknown as ResultsApi;
  const record = { cid: "c", name: "n", config: { type: "SQLite", options: {} } } as never;
  return { s: new Session(client, record, null, async () => api), called };
}

describe("a result whose bytes still come", () => {
  it("is shown once they are in, and its follow-up question asked after", async () => {
    let arrive!: () => void;
    const { s, called } = session(summary(new Promise<void>((ok) => (arrive = ok))));
    const shown: RunOutcome[] = [];
    const run = s.run(["SELECT n FROM t"], (o) => shown.push(o));
    await new Promise((r) => setTimeout(r, 30));
    expect(shown).toEqual([]);
    expect(called("ddl_type")).toEqual([]);
    arrive();
    await run;
    expect(shown).toMatchObject([{ ok: true, result: { rowCount: 1_000_000 } }]);
    expect(called("ddl_type")).toHaveLength(1);
  });

  it("is shown after a while when they are slow to come", async () => {
    vi.useFakeTimers();
    const { s } = session(summary(new Promise<void>(() => {})));
    const shown: RunOutcome[] = [];
    const run = s.run(["SELECT n FROM t"], (o) => shown.push(o));
    await vi.advanceTimersByTimeAsync(ARRIVAL_WAIT_MS - 10);
    expect(shown).toEqual([]);
    await vi.advanceTimersByTimeAsync(20);
    await run;
    expect(shown).toHaveLength(1);
  });
});

describe("the first rows of a statement still running", () => {
  const done = (id: number, rowCount: number): Summary => ({ ...summary(), id, rowCount, complete: true, head: undefined });

  // sql_query answers when `end` is called; its first rows event is sent with `send`.
  function running() {
    let end!: () => void;
    const ended = new Promise<void>((ok) => (end = ok));
    const { client, called } = fakeBridge({
      sql_query: async () => (await ended, new ArrayBuffer(8)),
      statement_readonly: () => true,
      ddl_type: () => ({ table: false, suggest: false }),
    });
    const loaded: Uint8Array[] = [];
    const dropped: number[] = [];
    let nextId = 10;
    const api = {
      prepare: () => {},
      load: async (b: ArrayBuffer) => {
        loaded.push(new Uint8Array(b));
        const id = nextId++;
        return done(id, id === 10 ? 2 : 1000); // the first rows, then the whole result
      },
      drop: async (id: number) => void dropped.push(id),
    } as unknown as ResultsApi;
    const record = { cid: "c", name: "n", config: { type: "SQLite", options: {} } } as never;
    const s = new Session(client, record, null, async () => api);
    const id = () => called("sql_query")[0]!.args.firstRows as number;
    const send = (payload: unknown) => client.dispatch(FIRST_ROWS_EVENT, payload);
    return { s, end, send, id, loaded, dropped };
  }
  const settle = () => new Promise((r) => setTimeout(r, 10));

  it("shows them at once, marked running, and swaps in the whole result when the statement ends", async () => {
    const r = running();
    const shown: RunOutcome[] = [];
    const run = r.s.run(["SELECT n FROM t"], (o) => shown.push(o));
    await settle();
    r.send({ id: r.id() + 1, document: "AQID" }); // another run's rows
    r.send({ id: r.id(), document: "AQID" });
    await settle();
    expect(r.loaded).toEqual([new Uint8Array([1, 2, 3])]);
    expect(shown).toMatchObject([{ ok: true, running: true, result: { id: 10, rowCount: 2 } }]);
    expect(r.dropped).toEqual([]);
    r.end();
    await run;
    expect(shown).toHaveLength(2);
    expect(shown[1]).toMatchObject({ ok: true, result: { id: 11, rowCount: 1000 } });
    expect(shown[1]).not.toHaveProperty("running");
    expect(r.dropped).toEqual([10]);
  });

  it("drops them unseen when they come after the statement ended", async () => {
    const r = running();
    const shown: RunOutcome[] = [];
    r.end();
    await r.s.run(["SELECT n FROM t"], (o) => shown.push(o));
    r.send({ id: r.id(), document: "AQID" });
    await settle();
    expect(shown).toHaveLength(1);
    expect(r.loaded).toHaveLength(1); // the reply's alone
  });
});
