import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import type { KvKey, KvKeyDetails } from "../src/bridge/kv";
import { dismissAllMessages, MessageBoxHost } from "../src/components/MessageBox";
import { newConfig } from "../src/connections/kinds";
import { textLines } from "../src/database/kv/textLines";
import { KvPage } from "../src/database/kv/KvPage";
import { cloudflareInput, parseHex, parseTtl } from "../src/database/kv/inputs";
import { searchArg } from "../src/database/kv/store";
import { fakeBridge } from "./fakeBridge";

const READONLY = "Error: The current connection is 'Read-only' mode";

const record = (kind: string, readonly = false) => {
  const config = newConfig(kind);
  config.options = { ...config.options, readonly };
  return { cid: `c-${kind}`, name: "Store", config };
};

const str = (value: string): KvKey => ({ type: "string", value });
const details = (p: Partial<KvKeyDetails>): KvKeyDetails => ({ value: null, cloudflare: null, redis: null, s3: null, ...p });

// A store's key listing in pages of `size` behind a number (Redis) or text cursor, with an empty page first
// and one key listed twice, as a scan may give them; `search` is the prefix or glob the page sent.
function listing(names: string[], size: number, numeric: boolean) {
  return ({ cursor, search }: { cursor: { value: number | string } | null; search: string | null }) => {
    const glob = search?.startsWith("*") ? search.slice(1, -1) : null;
    const found = names.filter((n) => search == null || (glob !== null ? n.includes(glob) : n.startsWith(search)));
    const at = cursor ? Number(cursor.value) : 0;
    if (at === 0 && !cursor) return { keys: [], cursor: numeric ? { type: "number", value: 1 } : { type: "string", value: "1" } };
    const from = (at - 1) * size;
    const keys = found.slice(from, from + size).map(str);
    if (from > 0 && keys.length > 0) keys.unshift(str(found[from - 1]));
    const next = from + size < found.length ? at + 1 : null;
    return { keys, cursor: next === null ? null : numeric ? { type: "number", value: next } : { type: "string", value: String(next) } };
  };
}

function core(kind: string, extra: Record<string, (a: any) => unknown> = {}, pieces?: Parameters<typeof fakeBridge>[1]) {
  return fakeBridge(
    {
      connect: () => null,
      get_app_update_available: () => false,
      get_macos_titlebar_height: () => 32,
      "shell:window_set_title": () => null,
      kv_namespaces: () =>
        kind === "Redis"
          ? Array.from({ length: 16 }, (_, i) => ({ id: String(i), title: null }))
          : [
              { id: "media", title: kind === "S3" ? null : "Media" },
              { id: "logs", title: kind === "S3" ? null : "Logs" },
            ],
      kv_keys: listing(
        Array.from({ length: 250 }, (_, i) => `user:${String(i).padStart(3, "0")}`),
        60,
        kind === "Redis",
      ),
      kv_set: () => null,
      kv_delete: () => null,
      ...extra,
    },
    pieces,
  );
}

async function mount(kind: string, readonly = false) {
  render(
    <>
      <KvPage record={record(kind, readonly)} />
      <MessageBoxHost />
    </>,
  );
  await screen.findByText("user:000");
}

const keyOption = (name: string) => screen.getByRole("option", { name: new RegExp(`^\\s*${name}$`) });
const cursors = (f: ReturnType<typeof fakeBridge>) => f.called("kv_keys").map((c) => c.args.cursor?.value ?? null);

afterEach(() => {
  dismissAllMessages();
  cleanup();
});

describe("key list", () => {
  it("follows the cursor past an empty page until 100 keys, once each, and loads more when scrolled to the end", async () => {
    const f = core("Redis");
    await mount("Redis");
    expect(f.called("kv_keys")[0].args).toEqual({ namespace: "0", cursor: null, search: null });
    await waitFor(() => expect(cursors(f)).toEqual([null, 1, 2]));
    // 60 + 60 keys, the repeat of user:059 dropped; only the rows in view are in the document.
    expect(screen.getByText("120+")).toBeTruthy();
    expect(screen.getAllByRole("option").length).toBeLessThan(60);
    expect(screen.getByRole("combobox", { name: "Database" }).textContent).toContain("db15");

    const list = screen.getByRole("listbox");
    list.scrollTop = 120 * 24 - 600;
    fireEvent.scroll(list);
    await screen.findByText("240+");
    list.scrollTop = 240 * 24 - 600;
    fireEvent.scroll(list);
    await screen.findByText("250");
    expect(cursors(f)).toEqual([null, 1, 2, 3, 4, 5]);
    expect(screen.getByText("user:249")).toBeTruthy();
  });

  it("searches by glob on Redis and by prefix elsewhere, starting again from the first page", async () => {
    expect([
      searchArg("redis", ""),
      searchArg("redis", "user"),
      searchArg("redis", "user:1*"),
      searchArg("redis", "a\\*b"),
      searchArg("s3", "logs/"),
      searchArg("cloudflare", "a*"),
    ]).toEqual([null, "*user*", "user:1*", "a\\*b", "logs/", "a*"]);

    const f = core("S3");
    await mount("S3");
    fireEvent.change(screen.getByRole("textbox", { name: "Search keys" }), { target: { value: "user:24" } });
    await screen.findByText("user:249");
    await waitFor(() => expect(screen.queryByText("user:000")).toBeNull());
    const last = f.called("kv_keys").filter((c) => c.args.search === "user:24");
    expect(last[0].args).toEqual({ namespace: "media", cursor: null, search: "user:24" });
    expect(screen.getByText("10")).toBeTruthy();
  });

  it("drops a listing's late reply once another database is chosen", async () => {
    let release: () => void = () => {};
    core("Redis", {
      kv_keys: ({ namespace }) =>
        namespace === "0"
          ? new Promise((done) => (release = () => done({ keys: [str("from-db0")], cursor: null })))
          : { keys: [str("from-db3")], cursor: null },
    });
    render(<KvPage record={record("Redis")} />);
    const databases = await screen.findByRole("combobox", { name: "Database" });
    await waitFor(() => expect(databases.textContent).toContain("db3"));
    fireEvent.change(databases, { target: { value: "3" } });
    await screen.findByText("from-db3");
    release();
    await new Promise((r) => setTimeout(r, 50));
    expect(screen.queryByText("from-db0")).toBeNull();
  });

  it("shows a listing's error and lists again on Try again", async () => {
    let fail = true;
    const ok = listing(["alpha"], 10, true);
    core("Redis", {
      kv_keys: (a) => {
        if (fail) throw new Error("Error: NOPERM this user has no permissions to run the 'scan' command");
        return ok(a);
      },
    });
    render(<KvPage record={record("Redis")} />);
    await screen.findByText(/NOPERM/);
    fail = false;
    fireEvent.click(screen.getByText("Try again"));
    await screen.findByText("alpha");
  });
});

describe("Redis keys", () => {
  const hash = details({
    value: {
      type: "redis",
      value: {
        type: "hash",
        value: [
          { key: "name", value: "Ada" },
          { key: "born", value: "1815" },
        ],
      },
    },
    redis: { ttl: null, type: "hash", memory_usage: 72, digest: "5f1e" },
  });

  it("draws a large hash's first fields at once and more on demand, and saves every field", async () => {
    const fields = Array.from({ length: 100_000 }, (_, i) => ({ key: `f${i}`, value: `v${i}` }));
    const big = details({
      value: { type: "redis", value: { type: "hash", value: fields } },
      redis: { ttl: null, type: "hash", memory_usage: 1, digest: "9a0c" },
    });
    const f = core("Redis", { kv_get: () => big });
    await mount("Redis");
    fireEvent.click(keyOption("user:001"));
    await screen.findByDisplayValue("v199");
    expect(screen.queryByDisplayValue("v200")).toBeNull();
    fireEvent.click(screen.getByText("Show 200 more of 100,000"));
    await screen.findByDisplayValue("v399");
    fireEvent.click(screen.getByText("Save"));
    await screen.findByText("Saved");
    expect(f.called("kv_set")[0].args.value.value.value.value.value).toHaveLength(100_000);
    // The value opened goes back as its digest only, not as a second copy of the fields.
    expect(f.called("kv_set")[0].args.opened).toBe("9a0c");
  });

  it("edits a hash and its time to live and writes them whole with kv_set", async () => {
    const f = core("Redis", { kv_get: () => hash });
    await mount("Redis");
    fireEvent.click(keyOption("user:001"));
    const born = await screen.findByDisplayValue("1815");
    fireEvent.change(born, { target: { value: "1816" } });
    fireEvent.click(screen.getByText("+ Add"));
    fireEvent.change(screen.getByRole("textbox", { name: "Field 2" }), { target: { value: "died" } });
    fireEvent.change(screen.getByRole("textbox", { name: "Value 2" }), { target: { value: "1852" } });
    fireEvent.click(screen.getAllByRole("button", { name: "Remove" })[0]);

    // A time to live that is not a whole number of seconds is refused before anything is sent.
    const ttl = screen.getByRole("textbox", { name: "TTL (s)" });
    fireEvent.change(ttl, { target: { value: "1.5" } });
    fireEvent.click(screen.getByText("Save"));
    await screen.findByText(/whole number of seconds/);
    expect(f.called("kv_set")).toEqual([]);

    fireEvent.change(ttl, { target: { value: "3600" } });
    fireEvent.click(screen.getByText("Save"));
    await screen.findByText("Saved");
    expect(f.called("kv_set")[0].args).toEqual({
      namespace: "0",
      key: str("user:001"),
      value: {
        value: {
          type: "generic",
          value: {
            type: "redis",
            value: {
              type: "hash",
              value: [
                { key: "born", value: "1816" },
                { key: "died", value: "1852" },
              ],
            },
          },
        },
        redis: { ttl: 3600, type: "hash", memory_usage: 72 },
      },
      // The digest of the value as it was read: the store refuses to write over a change another client made
      // since.
      opened: "5f1e",
    });
    // Read again after the write.
    expect(f.called("kv_get").length).toBe(2);
  });

  it("a large text value keeps its place after Save, and another key opens at its top", async () => {
    // 10,000 lines of 104 characters, about a megabyte: one row a line.
    const line = (i: number) => `${String(i + 1).padStart(8, "0")} ${"lorem ipsum ".repeat(8).trim()}`;
    const stored = new Map<string, string>();
    const text = (k: string) => stored.get(k) ?? Array.from({ length: 10_000 }, (_, i) => line(i)).join("\n");
    const f = core("Redis", {
      kv_get: ({ key }) =>
        details({
          value: { type: "redis", value: { type: "string", value: text(key.value) } },
          redis: { ttl: null, type: "string", memory_usage: 1 },
        }),
      kv_set: ({ key, value }) => void stored.set(key.value, value.value.value.value.value),
    });
    await mount("Redis");
    fireEvent.click(keyOption("user:001"));
    const box = await screen.findByRole("textbox", { name: "Value" });
    const top = 8456 * 18 + 7;
    box.scrollTop = top;
    fireEvent.scroll(box);
    fireEvent.click(await screen.findByText(line(8456)));
    fireEvent.change(screen.getByDisplayValue(line(8456)), { target: { value: "edited" } });
    fireEvent.click(screen.getByText("Save"));
    await screen.findByText("Saved");
    expect(f.called("kv_get")).toHaveLength(2);
    expect(stored.get("user:001")!.split("\n")[8456]).toBe("edited");
    // The box read back is a new one, scrolled where the old one was, the edited line in view.
    const again = await screen.findByRole("textbox", { name: "Value" });
    await within(again).findByText("edited");
    expect(again.scrollTop).toBe(top);

    fireEvent.click(keyOption("user:002"));
    await screen.findByText(line(0));
    expect(screen.getByRole("textbox", { name: "Value" }).scrollTop).toBe(0);
  });

  it("edits a stream entry's fields and adds an entry the server numbers", async () => {
    const f = core("Redis", {
      kv_get: () =>
        details({
          value: { type: "redis", value: { type: "stream", value: [{ id: "1-0", fields: [{ key: "temp", value: "20" }] }] } },
          redis: { ttl: null, type: "stream", memory_usage: 1 },
        }),
    });
    await mount("Redis");
    fireEvent.click(keyOption("user:001"));
    fireEvent.change(await screen.findByDisplayValue("20"), { target: { value: "21" } });
    fireEvent.click(screen.getByText("+ Add"));
    fireEvent.click(screen.getByText("+ Add entry"));
    fireEvent.change(screen.getByRole("textbox", { name: "Field 1" }), { target: { value: "unit" } });
    fireEvent.change(screen.getAllByRole("textbox", { name: "Value 1" })[0], { target: { value: "C" } });
    fireEvent.click(screen.getByText("Save"));
    await screen.findByText("Saved");
    expect(f.called("kv_set")[0].args.value.value.value.value).toEqual({
      type: "stream",
      value: [
        {
          id: "1-0",
          fields: [
            { key: "temp", value: "21" },
            { key: "unit", value: "C" },
          ],
        },
        { id: "*", fields: [{ key: "", value: "" }] },
      ],
    });
  });

  it("shows the key picked last when the reply for the one picked before comes later", async () => {
    let release: () => void = () => {};
    const list = (ttl: number) =>
      details({ value: { type: "redis", value: { type: "list", value: ["a"] } }, redis: { ttl, type: "list", memory_usage: 1 } });
    core("Redis", {
      kv_get: ({ key }) => (key.value === "user:001" ? new Promise((done) => (release = () => done(list(11)))) : list(22)),
    });
    await mount("Redis");
    fireEvent.click(keyOption("user:001"));
    fireEvent.click(keyOption("user:002"));
    const ttl = () => screen.findByRole("textbox", { name: "TTL (s)" }).then((e) => e.getAttribute("value"));
    expect(await ttl()).toBe("22");
    release();
    await new Promise((r) => setTimeout(r, 50));
    expect(await ttl()).toBe("22");
  });

  it("a save refused over a change made elsewhere keeps the edits; after Reload it names the value read again", async () => {
    const lists = [
      ["a", "b", "c"],
      ["a", "b", "c", "d"],
    ];
    let reads = 0;
    const changed =
      "Error: The key was changed by another client after it was opened, so nothing was saved: saving would have overwritten that change. Reload the key to see its current value, then make your edits again.";
    const f = core("Redis", {
      kv_get: () => {
        const value = lists[Math.min(reads++, 1)];
        return details({
          value: { type: "redis", value: { type: "list", value } },
          redis: { ttl: null, type: "list", memory_usage: 1, digest: `d${value.length}` },
        });
      },
      kv_set: () => {
        if (f.called("kv_set").length === 1) throw new Error(changed);
        return null;
      },
    });
    await mount("Redis");
    fireEvent.click(keyOption("user:001"));
    fireEvent.change(await screen.findByDisplayValue("c"), { target: { value: "cX" } });
    fireEvent.click(screen.getByText("Save"));
    await screen.findByText(/changed by another client/);
    expect(f.called("kv_set")[0].args.opened).toBe("d3");
    expect(screen.queryByText("Saved")).toBeNull();
    expect(screen.getByDisplayValue("cX")).toBeTruthy();

    fireEvent.click(screen.getByText("Reload"));
    await screen.findByDisplayValue("d");
    fireEvent.change(screen.getByDisplayValue("c"), { target: { value: "cX" } });
    fireEvent.click(screen.getByText("Save"));
    await screen.findByText("Saved");
    expect(f.called("kv_set")[1].args.opened).toBe("d4");
    expect(f.called("kv_set")[1].args.value.value.value.value).toEqual({ type: "list", value: ["a", "b", "cX", "d"] });
  });

  it("shows the store's refusal of a write and of a read", async () => {
    core("Redis", {
      kv_get: ({ key }) => {
        if (key.value === "user:002") throw new Error("Key does not exist");
        return details({
          value: { type: "redis", value: { type: "list", value: ["a"] } },
          redis: { ttl: 20, type: "list", memory_usage: 1 },
        });
      },
      kv_set: () => {
        throw new Error("Error: An empty collection cannot be stored: Redis would delete the key");
      },
    });
    await mount("Redis");
    fireEvent.click(keyOption("user:001"));
    expect((await screen.findByRole("textbox", { name: "TTL (s)" })).getAttribute("value")).toBe("20");
    fireEvent.click(screen.getByRole("button", { name: "Remove" }));
    fireEvent.click(screen.getByText("Save"));
    await screen.findByText(/An empty collection cannot be stored/);
    fireEvent.click(keyOption("user:002"));
    await screen.findByText("Key does not exist");
  });

  it("deletes a key only once confirmed, and drops it from the list", async () => {
    const f = core("Redis", { kv_get: () => hash });
    await mount("Redis");
    fireEvent.click(keyOption("user:003"));
    await screen.findByDisplayValue("Ada");
    fireEvent.click(screen.getByText("Delete"));
    const box = await screen.findByRole("alertdialog");
    expect(box.textContent).toContain("user:003");
    fireEvent.click(within(box).getByText("Cancel"));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(f.called("kv_delete")).toEqual([]);

    fireEvent.click(screen.getByText("Delete"));
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByText("Delete"));
    await waitFor(() => expect(screen.queryByText("user:003")).toBeNull());
    expect(f.called("kv_delete")[0].args).toEqual({ namespace: "0", key: str("user:003") });
    await screen.findByText("Choose a key from the list");
  });

  it("creates a key of the chosen type, asking the store whether the key exists before it replaces one", async () => {
    // user:000 holds bytes that are not text: reading it fails, yet it exists. A check that fails stops the create.
    const f = core("Redis", {
      kv_get: () => Promise.reject(new Error("Error: Cannot convert from UTF-8: invalid byte sequence")),
      kv_exists: ({ key }) =>
        key.value === "lost" ? Promise.reject(new Error("Error: Connection reset by peer")) : key.value === "user:000",
    });
    await mount("Redis");
    fireEvent.click(screen.getByText("+ New key"));
    fireEvent.change(screen.getByRole("textbox", { name: "Key name" }), { target: { value: "user:000" } });
    fireEvent.change(screen.getByRole("combobox", { name: "Type" }), { target: { value: "zset" } });
    fireEvent.change(screen.getByRole("textbox", { name: "Member 0" }), { target: { value: "ann" } });
    fireEvent.change(screen.getByRole("textbox", { name: "Score 0" }), { target: { value: "2" } });
    fireEvent.click(screen.getByText("Create"));
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByText("Cancel"));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(f.called("kv_exists")[0].args).toEqual({ namespace: "0", key: str("user:000") });

    fireEvent.change(screen.getByRole("textbox", { name: "Key name" }), { target: { value: "lost" } });
    fireEvent.click(screen.getByText("Create"));
    await screen.findByText("Error: Connection reset by peer");
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(f.called("kv_set")).toEqual([]);
    expect(f.called("kv_get")).toEqual([]);

    fireEvent.change(screen.getByRole("textbox", { name: "Key name" }), { target: { value: "board" } });
    fireEvent.click(screen.getByText("Create"));
    await waitFor(() => expect(f.called("kv_set").length).toBe(1));
    expect(f.called("kv_set")[0].args.value).toEqual({
      value: { type: "generic", value: { type: "redis", value: { type: "zset", value: [{ key: "ann", score: "2" }] } } },
      redis: { ttl: null, type: "zset", memory_usage: 0 },
    });
    // A new key names no value it replaces: the user said to replace what is there.
    expect(f.called("kv_set")[0].args).not.toHaveProperty("opened");
    // The new key is listed and on show.
    expect(keyOption("board").getAttribute("aria-selected")).toBe("true");
  });
});

describe("console", () => {
  it("shows each kind of reply, keeps earlier lines and recalls them with Up", async () => {
    // The raw replies the core keeps, by number: the first one it let go. The long one has a text of two-byte
    // characters, so that the pieces it comes in (of an odd size, the last one first) cut characters apart.
    const raw: Record<number, string> = {
      2: `List([\n${Array.from({ length: 100_000 }, (_, i) => `    /*[${i}]*/ String("item ${i} é"),`).join("\n")}\n])`,
      3: "Map([...])",
    };
    const f = core(
      "Redis",
      {
        kv_run_command: ({ command }) => {
          if (command === "SET a 1") return { type: "done" };
          if (command === "KEYS *") return { type: "keys", value: Array.from({ length: 500 }, (_, i) => `k${i}`) };
          if (command === "LRANGE l 0 -1")
            return { type: "redisresponse", value: { response: { type: "list", value: ["x", "y"] }, reply: 1 } };
          if (command === "LRANGE big 0 -1")
            return {
              type: "redisresponse",
              value: { response: { type: "list", value: Array.from({ length: 100_000 }, (_, i) => `item ${i}`) }, reply: 2 },
            };
          if (command === "HGETALL h")
            return { type: "redisresponse", value: { response: { type: "map", value: [{ key: "f", value: "v" }] }, reply: 3 } };
          throw new Error("Error: ERR unknown command 'NOPE'");
        },
        kv_raw_reply: ({ reply }) => {
          if (raw[reply] === undefined) throw new Error("Error: This reply is no longer kept: run the command again to see its raw form.");
          return new Uint8Array(new TextEncoder().encode(raw[reply])).buffer;
        },
      },
      { from: 1 << 16, size: 100_003 },
    );
    await mount("Redis");
    fireEvent.click(screen.getByText("Console"));
    const input = screen.getByRole("textbox", { name: "Command" });
    // A box shows 20 rows: one that draws many more than those in view fails here at 500 items, long before a
    // reply of 100,000 drawn whole would exhaust the test's memory.
    const mostDrawn = () =>
      Math.max(...Array.from(document.querySelectorAll(".kv-console-rows"), (b) => b.querySelectorAll(".kv-console-row").length));
    for (const line of ["SET a 1", "KEYS *", "LRANGE l 0 -1", "LRANGE big 0 -1", "HGETALL h", "NOPE"]) {
      fireEvent.change(input, { target: { value: line } });
      fireEvent.keyDown(input, { key: "Enter" });
      await screen.findByText(`> ${line}`);
      expect(mostDrawn()).toBeLessThanOrEqual(60);
    }
    expect(screen.getByText("OK")).toBeTruthy();
    expect(screen.getByText("y")).toBeTruthy();
    expect(screen.getByText("f").closest(".kv-console-row")!.textContent).toBe("1fv");
    // A reply of 100,000 items draws only the rows in view, numbered, and the rest as its box scrolls.
    const big = document.querySelector<HTMLElement>(".kv-console-rows[data-rows='100000']")!;
    const drawn = () => Array.from(big.querySelectorAll(".kv-console-row"), (r) => r.textContent);
    expect(drawn().length).toBeLessThan(100);
    expect(drawn()[0]).toBe("1item 0");
    big.scrollTop = 99_990 * 18;
    fireEvent.scroll(big);
    await waitFor(() => expect(drawn()).toContain("100000item 99999"));
    expect(drawn().length).toBeLessThan(100);
    expect(screen.getByText("Error: ERR unknown command 'NOPE'")).toBeTruthy();
    // The raw replies are asked for only when shown.
    expect(f.called("kv_raw_reply")).toHaveLength(0);
    fireEvent.click(screen.getAllByText("Show the raw reply")[2]);
    expect(await screen.findByText("Map([...])")).toBeTruthy();
    expect(f.called("kv_raw_reply").map((c) => c.args)).toEqual([{ reply: 3 }]);
    // One the core no longer keeps says so.
    fireEvent.click(screen.getAllByText("Show the raw reply")[0]);
    expect(await screen.findByText("Error: This reply is no longer kept: run the command again to see its raw form.")).toBeTruthy();
    // A long one: one row a line, only those in view drawn.
    fireEvent.click(screen.getAllByText("Show the raw reply")[0]);
    await waitFor(() => expect(document.querySelector(".kv-debug[data-rows='100002']")).toBeTruthy());
    const rawBox = document.querySelector<HTMLElement>(".kv-debug[data-rows='100002']")!;
    const rawRows = () => Array.from(rawBox.querySelectorAll(".kv-console-row"), (r) => r.textContent);
    expect(rawRows().length).toBeLessThan(100);
    expect(rawRows().slice(0, 2)).toEqual(["List([", '    /*[0]*/ String("item 0 é"),']);
    // Scrolled to its end: the last item and the closing line, still only the rows in view.
    rawBox.scrollTop = 100_002 * 18;
    fireEvent.scroll(rawBox);
    await waitFor(() => expect(rawRows().slice(-2)).toEqual(['    /*[99999]*/ String("item 99999 é"),', "])"]));
    expect(rawRows().length).toBeLessThan(100);

    expect(f.called("kv_run_command")[0].args).toEqual({ namespace: "0", command: "SET a 1", readonly: false });

    fireEvent.keyDown(input, { key: "ArrowUp" });
    fireEvent.keyDown(input, { key: "ArrowUp" });
    expect((input as HTMLInputElement).value).toBe("HGETALL h");
  });
});

describe("raw reply lines", () => {
  it("reads each line of UTF-8 bytes as a split on line breaks would", () => {
    for (const text of ["", "a", "a\n", "\n\n", "é\nb€\n\nc", 'List([\n    /*[0]*/ String("x\\ny"),\n])']) {
      const lines = textLines(new TextEncoder().encode(text));
      expect(
        Array.from({ length: lines.count }, (_, i) => lines.line(i)),
        JSON.stringify(text),
      ).toEqual(text.split("\n"));
    }
  });
});

describe("console stop", () => {
  it("offers Stop while a command waits, and shows the stopped command's failure", async () => {
    let stop: (e: Error) => void = () => {};
    const f = core("Redis", {
      kv_run_command: () => new Promise((_, reject) => (stop = reject)),
      kv_stop_command: () => {
        stop(new Error("Error: Stopped."));
        return null;
      },
    });
    await mount("Redis");
    fireEvent.click(screen.getByText("Console"));
    const input = screen.getByRole("textbox", { name: "Command" });
    fireEvent.change(input, { target: { value: "BLPOP q 0" } });
    act(() => input.focus());
    fireEvent.keyDown(input, { key: "Enter" });
    // The input keeps the focus while the command runs, and takes it back from the Stop button after.
    const stopButton = await screen.findByText("Stop");
    expect(document.activeElement).toBe(input);
    act(() => stopButton.focus());
    fireEvent.click(stopButton);
    await screen.findByText("Error: Stopped.");
    expect(f.called("kv_stop_command")).toHaveLength(1);
    expect(screen.queryByText("Stop")).toBeNull();
    expect((input as HTMLInputElement).readOnly).toBe(false);
    await waitFor(() => expect(document.activeElement).toBe(input));
  });
});

describe("read-only connections", () => {
  it("offer no writes, and their console sends the flag and shows the store's refusal", async () => {
    const f = core("Cloudflare Workers KV", {
      kv_get: () => details({ value: { type: "string", value: "hello" }, cloudflare: { expiration: null, metadata: null } }),
      kv_run_command: ({ readonly }) => {
        if (readonly) throw new Error(READONLY);
        return { type: "done" };
      },
    });
    await mount("Cloudflare Workers KV", true);
    fireEvent.click(keyOption("user:000"));
    const value = await screen.findByRole("textbox", { name: "Value" });
    expect(value.getAttribute("aria-readonly")).toBe("true");
    // Its rows are shown, not edited.
    fireEvent.click(await within(value).findByText("hello"));
    expect(value.querySelector("textarea")).toBeNull();
    for (const label of ["Save", "Delete", "+ New key"]) expect(screen.queryByText(label)).toBeNull();

    fireEvent.click(screen.getByText("Console"));
    const input = screen.getByRole("textbox", { name: "Command" });
    fireEvent.change(input, { target: { value: "delete user:000" } });
    fireEvent.click(screen.getByText("Run"));
    await screen.findByText(READONLY);
    expect(f.called("kv_run_command")[0].args).toEqual({ namespace: "media", command: "delete user:000", readonly: true });
  });
});

describe("S3 objects", () => {
  const object = (value: KvKeyDetails["value"]) =>
    details({
      value,
      s3: {
        content_length: value ? 5 : 2_000_000,
        content_type: "text/plain",
        metadata: { owner: "ada" },
        raw: { content_length: value ? "5" : "2000000", e_tag: '"abc"', object_lock_mode: null },
      },
    });

  it("shows the object's information, downloads it to the chosen file and replaces it from one", async () => {
    const f = core("S3", {
      kv_get: () => object({ type: "string", value: "hello" }),
      kv_download_content: () => null,
      "shell:dialog_save": () => "/home/ada/user-000.txt",
      "shell:dialog_open": () => "/home/ada/new.txt",
    });
    await mount("S3");
    fireEvent.click(keyOption("user:000"));
    await screen.findByText("hello");
    expect(screen.getByText("ada")).toBeTruthy();
    expect(screen.getByText('"abc"')).toBeTruthy();
    expect(screen.queryByText("object_lock_mode")).toBeNull();

    fireEvent.click(screen.getByText("Download…"));
    await screen.findByText("Saved to /home/ada/user-000.txt");
    expect(f.called("shell:dialog_save")[0].args.default_name).toBe("user:000");
    expect(f.called("kv_download_content")[0].args).toEqual({ namespace: "media", key: str("user:000"), path: "/home/ada/user-000.txt" });

    fireEvent.click(screen.getByText("Replace…"));
    await screen.findByText("Saved");
    expect(f.called("kv_set")[0].args).toEqual({
      namespace: "media",
      key: str("user:000"),
      value: { value: { type: "path", value: "/home/ada/new.txt" } },
    });
  });

  it("loads a large object's content only when asked, and shows a failed download's error", async () => {
    const f = core("S3", {
      kv_get: () => object(null),
      kv_get_content: () => ({ type: "bytes", value: [0, 255] }),
      kv_download_content: () => {
        throw new Error("IO error: No such file or directory (os error 2)");
      },
      "shell:dialog_save": () => "/missing/dir/x",
    });
    await mount("S3");
    fireEvent.click(keyOption("user:000"));
    fireEvent.click(await screen.findByText("Load it (up to 64 MiB)"));
    await screen.findByText("0x00ff");
    expect(f.called("kv_get_content").length).toBe(1);
    fireEvent.click(screen.getByText("Download…"));
    await screen.findByText("IO error: No such file or directory (os error 2)");
  });

  it("uploads a new object under the search prefix and the file's name", async () => {
    const f = core("S3", {
      kv_exists: () => false,
      "shell:dialog_open": () => "/tmp/report.pdf",
    });
    await mount("S3");
    fireEvent.change(screen.getByRole("textbox", { name: "Search keys" }), { target: { value: "docs/" } });
    fireEvent.click(screen.getByText("+ New key"));
    fireEvent.click(screen.getByText("Upload"));
    await screen.findByText("Choose the file to upload first.");
    fireEvent.click(screen.getByText("Choose a file…"));
    await screen.findByDisplayValue("docs/report.pdf");
    fireEvent.click(screen.getByText("Upload"));
    await waitFor(() => expect(f.called("kv_set").length).toBe(1));
    expect(f.called("kv_set")[0].args).toEqual({
      namespace: "media",
      key: str("docs/report.pdf"),
      value: { value: { type: "path", value: "/tmp/report.pdf" } },
    });
  });
});

describe("Workers KV keys", () => {
  it("writes the value with its expiration and metadata, and refuses metadata that is not an object", async () => {
    const f = core("Cloudflare Workers KV", {
      kv_get: () => details({ value: { type: "string", value: "v1" }, cloudflare: { expiration: 1900000000, metadata: { tag: "a" } } }),
    });
    await mount("Cloudflare Workers KV");
    expect(screen.getByRole("combobox", { name: "Namespace" }).textContent).toBe("MediaLogs");
    fireEvent.click(keyOption("user:000"));
    fireEvent.click(await screen.findByText("v1"));
    fireEvent.change(screen.getByDisplayValue("v1"), { target: { value: "v2" } });
    expect(screen.getByText("2030-03-17T17:46:40.000Z")).toBeTruthy();
    const metadata = screen.getByRole("textbox", { name: "Metadata" });
    fireEvent.change(metadata, { target: { value: "[1]" } });
    fireEvent.click(screen.getByText("Save"));
    await screen.findByText(/must be a JSON object/);
    fireEvent.change(metadata, { target: { value: '{"tag":"b"}' } });
    fireEvent.click(screen.getByText("Save"));
    await screen.findByText("Saved");
    expect(f.called("kv_set")[0].args.value).toEqual({
      value: { type: "generic", value: { type: "string", value: "v2" } },
      cloudflare: { expiration: 1900000000, metadata: { tag: "b" } },
    });
  });

  it("reads the editors' texts into the store's forms", () => {
    expect([parseTtl(""), parseTtl(" 60 ")]).toEqual([null, 60]);
    for (const bad of ["0", "-5", "1e3", "abc", "99999999999999999999"]) expect(() => parseTtl(bad), bad).toThrow(/whole number/);
    expect([parseHex("0x00ff10"), parseHex("DE AD"), parseHex("0x")]).toEqual([[0, 255, 16], [222, 173], []]);
    for (const bad of ["0xabc", "0xzz"]) expect(() => parseHex(bad), bad).toThrow(/hexadecimal/);
    expect(cloudflareInput("0x6869", true, "", "")).toEqual({
      value: { type: "generic", value: { type: "bytes", value: [104, 105] } },
      cloudflare: { expiration: null, metadata: null },
    });
    for (const [exp, meta] of [
      ["soon", ""],
      ["", "null"],
      ["", "{"],
    ])
      expect(() => cloudflareInput("v", false, exp, meta)).toThrow();
  });
});

describe("window menus", () => {
  it("quick search lists saved connections and the window's actions; Ctrl+P opens it and a pick opens that window", async () => {
    const other = { cid: "c-pg", name: "Orders", config: newConfig("PostgreSQL") };
    const f = core("S3", { connection_list: () => [record("S3"), other], new_database_window: () => null });
    await mount("S3");
    fireEvent.keyDown(window, { key: "p", ctrlKey: true });
    const dialog = await screen.findByRole("dialog", { name: "Quick search" });
    expect(within(dialog).getByText("Manage Connections")).toBeTruthy();
    expect(within(dialog).queryByText("Backup")).toBeNull();
    fireEvent.click(await within(dialog).findByText("Orders"));
    await waitFor(() =>
      expect(f.called("new_database_window")[0]?.args).toEqual({ connection: other, closeConnectionsWindow: false, reopenIfExists: false }),
    );
    fireEvent.click(screen.getByText(/Quick search/));
    fireEvent.click(await screen.findByText("Store", { selector: "li" }));
    await waitFor(() => expect(f.called("connect")).toHaveLength(2));
  });

  it("the help menu offers the links and the keyboard shortcuts", async () => {
    const f = core("Redis", { "shell:menu_popup": () => "shortcuts", show_settings_window: () => null });
    await mount("Redis");
    fireEvent.click(screen.getByTitle("Help"));
    await waitFor(() => expect(f.called("show_settings_window")[0]?.args).toEqual({ tab: "keyboard-shortcuts" }));
    const labels = f.called("shell:menu_popup")[0].args.items.map((i: { label?: string }) => i.label);
    expect(labels).toContain("Keyboard Shortcuts");
  });
});
