import { describe, expect, it } from "vitest";
import { updateIndicator } from "../src/base/updates";
import { BridgeError } from "../src/bridge/client";
import { fakeBridge } from "./fakeBridge";

describe("bridge client", () => {
  it("answers JSON, bytes as an ArrayBuffer, and failures as the core's text", async () => {
    const bytes = new Uint8Array([22, 4, 13]).buffer;
    const { client } = fakeBridge({
      connection_list: () => [],
      sql_query: () => bytes,
      test: () => {
        throw new Error("Database connection failed: no route");
      },
    });
    expect(await client.invoke("connection_list")).toEqual([]);
    const reply = await client.invoke("sql_query", { sql: "select 1" });
    expect(new Uint8Array(reply as ArrayBuffer)).toEqual(new Uint8Array([22, 4, 13]));
    const err = await client.invoke("test", { config: { type: "SQLite", options: {} } }).catch((e) => e);
    expect(err).toBeInstanceOf(BridgeError);
    expect(err.message).toBe("Database connection failed: no route");
  });

  it.each([
    ["taken whole", true],
    ["fetched in pieces", false],
  ])("reads a large JSON reply the shell holds, %s, as the same value", async (_, whole) => {
    const value = { value: { type: "string", value: "é\r\n😀".repeat(5000) }, cloudflare: null };
    const f = fakeBridge({ kv_get: () => value }, { from: Infinity, size: 4096, whole, json: 1000 });
    expect(await f.client.invoke("kv_get", { namespace: "n", key: { type: "string", value: "k" } })).toEqual(value);
  });

  it("delivers shell events to listeners until they stop", () => {
    const { client } = fakeBridge();
    const got: unknown[] = [];
    const stop = client.listen("switch-settings-tab", (p) => got.push(p));
    window.__QX_EVENT__!("switch-settings-tab", "agents");
    window.__QX_EVENT__!("other", 1);
    stop();
    window.__QX_EVENT__!("switch-settings-tab", "table");
    expect(got).toEqual(["agents"]);
  });

  it("reads the window's record from __CONNECTION, and nothing from a broken one", () => {
    const { client } = fakeBridge();
    window.__CONNECTION = JSON.stringify({ cid: "c", name: "it's \\ here", config: { type: "SQLite", options: {} } });
    expect(client.windowConnection()?.name).toBe("it's \\ here");
    window.__CONNECTION = "{";
    expect(client.windowConnection()).toBeNull();
  });
});

describe("update indicator", () => {
  it.each([true, false])("uses a reported %s without checking", async (known) => {
    const fake = fakeBridge({ get_app_update_available: () => known, "shell:update_check": () => ({ version: "9" }) });
    expect(await updateIndicator(fake.client)).toBe(known);
    expect(fake.called("shell:update_check")).toEqual([]);
  });

  it.each([
    [{ version: "2.0.0" }, true],
    [null, false],
  ])("checks when nothing was reported and reports the result", async (found, want) => {
    const fake = fakeBridge({
      get_app_update_available: () => null,
      "shell:update_check": () => found,
      set_app_update_available: () => null,
    });
    expect(await updateIndicator(fake.client)).toBe(want);
    expect(fake.called("set_app_update_available")).toEqual([{ command: "set_app_update_available", args: { available: want } }]);
  });

  it("ignores a failed check and leaves the shell state untouched", async () => {
    const fake = fakeBridge({
      get_app_update_available: () => null,
      "shell:update_check": () => {
        throw new Error("offline");
      },
      set_app_update_available: () => null,
    });
    expect(await updateIndicator(fake.client)).toBe(false);
    expect(fake.called("set_app_update_available")).toEqual([]);
  });
});
