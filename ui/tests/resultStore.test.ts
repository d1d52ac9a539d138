import { describe, expect, it } from "vitest";
import { inlineResults } from "../src/database/results/client";
import * as store from "../src/database/results/store";
import { queryDoc, selectDoc } from "../demo/encoder";
import { fakeBridge } from "./fakeBridge";

describe("result store", () => {
  const doc = () =>
    queryDoc(
      [
        ["id", "INTEGER"],
        ["name", "TEXT"],
      ],
      [
        [3, "carol"],
        [1, "Alice"],
        [2n ** 60n, null],
        [2, "bob", "extra"],
      ],
      null,
      9,
    );

  it("serves row windows from the index, padding short rows and naming extra cells by position", async () => {
    const s = store.load(doc(), "query");
    expect(s).toMatchObject({ rowCount: 4, duration: 9, rowsAffected: null, complete: true });
    expect(s.columns.map((c) => c.name)).toEqual(["id", "name", "#3"]);
    expect(await store.rows(s.id, 2, 10)).toEqual([
      [2n ** 60n, null, null],
      [2, "bob", "extra"],
    ]);
  });

  it("sorts with numbers before texts and nulls first, and filters on any cell ignoring case", async () => {
    const s = store.load(doc(), "query");
    expect(await store.view(s.id, { column: 1, desc: false }, "")).toBe(4);
    expect((await store.rows(s.id, 0, 4)).map((r) => r[1])).toEqual([null, "Alice", "bob", "carol"]);
    expect(await store.view(s.id, { column: 0, desc: true }, "")).toBe(4);
    expect((await store.rows(s.id, 0, 4)).map((r) => r[0])).toEqual([2n ** 60n, 3, 2, 1]);
    expect(await store.view(s.id, null, "AL")).toBe(1);
    expect(await store.rows(s.id, 0, 9)).toEqual([[1, "Alice", null]]);
    store.drop(s.id);
    await expect(store.rows(s.id, 0, 1)).rejects.toThrow();
  });

  it("refuses a damaged reply before holding it", () => {
    const bytes = new Uint8Array(selectDoc([["x"]]));
    expect(() => store.load(bytes.slice(0, -1).buffer, "select")).toThrow(/truncated/);
  });
});

describe("a result arriving in pieces", () => {
  const rows = Array.from({ length: 300 }, (_, i) => [i, `row ${i}`]);
  const bytes = () =>
    new Uint8Array(
      queryDoc(
        [
          ["n", "INTEGER"],
          ["t", "TEXT"],
        ],
        rows,
        7n,
        42,
      ),
    );
  const pieceSize = 256;

  it("shows the first rows before the rest has come, then everything in order", async () => {
    const all = bytes();
    const { id, first } = store.open(all.length, pieceSize, "query");
    const pieceAt = (i: number) => store.piece(id, i * pieceSize, all.slice(i * pieceSize, (i + 1) * pieceSize).buffer);
    const later = store.rows(id, 290, 300); // waits for rows not indexed yet
    const done = store.complete(id);
    pieceAt(2); // out of order: nothing contiguous yet
    pieceAt(0);
    const s = await first;
    expect(s).toMatchObject({ rowCount: 300, complete: false });
    expect(s.columns.map((c) => c.name)).toEqual(["n", "t"]);
    expect(s.head!.length).toBeGreaterThan(0); // the rows indexed so far come with the summary
    expect(s.head).toEqual(rows.slice(0, s.head!.length));
    expect(await store.rows(id, 0, 2)).toEqual([
      [0, "row 0"],
      [1, "row 1"],
    ]);
    for (let i = Math.ceil(all.length / pieceSize) - 1; i > 0; i--) if (i !== 2) pieceAt(i);
    expect(await later).toEqual(rows.slice(290));
    expect(await done).toMatchObject({ complete: true, rowsAffected: "7", duration: 42 });
    expect(await store.view(id, null, "row 29")).toBe(11);
    store.drop(id);
  });

  it("fails what waits on a damaged or dropped result", async () => {
    const all = bytes();
    const damaged = all.slice(0, all.length - 1);
    const a = store.open(damaged.length, damaged.length, "query");
    const view = store.view(a.id, null, "");
    store.piece(a.id, 0, damaged.buffer);
    await expect(view).rejects.toThrow(/truncated|early/);

    const b = store.open(all.length, pieceSize, "query");
    const waiting = store.rows(b.id, 0, 1);
    store.drop(b.id);
    await expect(waiting).rejects.toThrow(/dropped/);
    await expect(b.first).rejects.toThrow(/dropped/);
  });

  it("comes through the bridge as an announcement, its pieces fetched and joined", async () => {
    const all = bytes();
    const { client } = fakeBridge({ sql_query: () => all.slice().buffer }, { from: 1024, size: 512 });
    const api = await inlineResults();
    const before = await api.held();
    const s = await api.load(await client.invoke("sql_query", { sql: "SELECT" }), "query");
    expect((await api.complete(s.id)).rowsAffected).toBe("7");
    expect(await api.rows(s.id, 0, 300)).toEqual(rows);
    await api.drop(s.id);
    expect(await api.held()).toBe(before);
  });

  it("taken whole, answers its first rows before the rest is indexed", async () => {
    const many = Array.from({ length: 20000 }, (_, i) => [i, `row ${i}`]);
    const all = new Uint8Array(
      queryDoc(
        [
          ["n", "INTEGER"],
          ["t", "TEXT"],
        ],
        many,
        1n,
        5,
      ),
    );
    expect(all.length).toBeGreaterThan(128 << 10);
    const { client } = fakeBridge({ sql_query: () => all.slice().buffer }, { from: 1024, size: 512, whole: true });
    const reply = await client.invoke("sql_query", { sql: "SELECT" });
    const api = await inlineResults();
    const s = await api.load(reply, "query");
    expect(s).toMatchObject({ rowCount: 20000, complete: false });
    expect(await api.rows(s.id, 19998, 20000)).toEqual(many.slice(19998));
    expect((await api.complete(s.id)).rowsAffected).toBe("1");
    await expect(api.load(reply, "query")).rejects.toThrow(/could not be handed over/); // taken once
    await api.drop(s.id);
  });

  it("read into shared memory, shows its first rows while the rest still comes; a reply not held fails", async () => {
    const many = Array.from({ length: 20000 }, (_, i) => [i, `row ${i}`]);
    const all = new Uint8Array(
      queryDoc(
        [
          ["n", "INTEGER"],
          ["t", "TEXT"],
        ],
        many,
        1n,
        5,
      ),
    );
    const { client } = fakeBridge({ sql_query: () => all.slice().buffer }, { from: 1024, size: 512, whole: true, shared: 16 << 10 });
    const reply = await client.invoke("sql_query", { sql: "SELECT" });
    const api = await inlineResults();
    const s = await api.load(reply, "query");
    expect(s).toMatchObject({ rowCount: 20000, complete: false, head: many.slice(0, 64) });
    let came = false;
    void s.arrived!.then(() => (came = true));
    expect(await api.rows(s.id, 0, 2)).toEqual(many.slice(0, 2));
    expect(came).toBe(false); // the page can tell the bytes still come
    expect(await api.rows(s.id, 19998, 20000)).toEqual(many.slice(19998)); // waits for the last bytes
    await s.arrived;
    expect(await api.complete(s.id)).toMatchObject({ complete: true, rowsAffected: "1", duration: 5 });
    await expect(api.load(reply, "query")).rejects.toThrow(/could not be handed over/); // taken once
    await api.drop(s.id);
  });
});
