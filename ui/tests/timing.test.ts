import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { announcer } from "../src/settings/announce";
import { rulesSaver } from "../src/base/transformRules";
import { reorder, searchSender, filterConnections } from "../src/connections/search";
import { fakeBridge } from "./fakeBridge";

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe("connections search text", () => {
  it("is sent 200 ms after the last keystroke, and an empty text at once", () => {
    const sent: string[] = [];
    const push = searchSender((v) => sent.push(v));
    push("p");
    vi.advanceTimersByTime(150);
    push("pg");
    vi.advanceTimersByTime(199);
    expect(sent).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(sent).toEqual(["pg"]);
    push("pgx");
    push("");
    expect(sent).toEqual(["pg", ""]);
    vi.advanceTimersByTime(1000);
    expect(sent).toEqual(["pg", ""]);
  });

  it("filters by name, kind and address, ignoring case", () => {
    const items = [
      { cid: "1", name: "Orders", config: { type: "PostgreSQL", options: { host: "db.internal", user: "app" } } },
      { cid: "2", name: "cache", config: { type: "Redis", options: { host: null } } },
    ];
    expect(filterConnections(items, "ORD").map((c) => c.cid)).toEqual(["1"]);
    expect(filterConnections(items, "redis").map((c) => c.cid)).toEqual(["2"]);
    expect(filterConnections(items, "internal").map((c) => c.cid)).toEqual(["1"]);
    expect(filterConnections(items, "  ").map((c) => c.cid)).toEqual(["1", "2"]);
  });

  it.each([
    [["a", "b", "c"], "c", "a", ["c", "a", "b"]],
    [["a", "b", "c"], "a", "c", ["b", "c", "a"]],
    [["a", "b", "c"], "b", "b", ["a", "b", "c"]],
  ])("reorders %j moving %s onto %s", (cids, from, to, want) => {
    expect(reorder(cids, from, to)).toEqual(want);
  });
});

describe("settings announcements", () => {
  it("providers and agents are announced 600 ms after the last change", () => {
    const emit = vi.fn();
    const a = announcer(emit);
    a();
    vi.advanceTimersByTime(500);
    a();
    vi.advanceTimersByTime(599);
    expect(emit).not.toHaveBeenCalled();
    vi.advanceTimersByTime(1);
    expect(emit).toHaveBeenCalledTimes(1);
  });

  it("column transform rules are saved 1000 ms after the last change, then announced", async () => {
    const fake = fakeBridge({ set_storage: () => null, delete_storage: () => null });
    const save = rulesSaver(fake.client, (e) => {
      throw e;
    });
    save([{ column: "a", transform: "json", enabled: true }]);
    vi.advanceTimersByTime(900);
    const last = [{ column: "*_at", transform: "unix-milliseconds" as const, enabled: true }];
    save(last);
    vi.advanceTimersByTime(999);
    expect(fake.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(fake.calls).toEqual([{ command: "set_storage", args: { cid: "", key: "column-transform", value: JSON.stringify(last) } }]);
    expect(fake.emitted.map((e) => e.name)).toEqual(["refresh-transform-rules"]);

    save([]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(fake.called("delete_storage")).toEqual([{ command: "delete_storage", args: { cid: "", key: "column-transform" } }]);
  });
});
