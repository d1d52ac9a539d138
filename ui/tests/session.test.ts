import { afterEach, describe, expect, it, vi } from "vitest";
import type { ResultsApi } from "../src/database/results/client";
import type { Summary } from "../src/database/results/store";
import { ARRIVAL_WAIT_MS, Session, type RunOutcome } from "../src/database/session";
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
