import { describe, expect, it } from "vitest";
import * as store from "../src/database/results/store";
import { queryDoc, selectDoc } from "../demo/encoder";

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

  it("serves row windows from the index, padding short rows and naming extra cells by position", () => {
    const s = store.load(doc(), "query");
    expect(s).toMatchObject({ rowCount: 4, duration: 9, rowsAffected: null });
    expect(s.columns.map((c) => c.name)).toEqual(["id", "name", "#3"]);
    expect(store.rows(s.id, 2, 10)).toEqual([
      [2n ** 60n, null, null],
      [2, "bob", "extra"],
    ]);
  });

  it("sorts with numbers before texts and nulls first, and filters on any cell ignoring case", () => {
    const s = store.load(doc(), "query");
    expect(store.view(s.id, { column: 1, desc: false }, "")).toBe(4);
    expect(store.rows(s.id, 0, 4).map((r) => r[1])).toEqual([null, "Alice", "bob", "carol"]);
    expect(store.view(s.id, { column: 0, desc: true }, "")).toBe(4);
    expect(store.rows(s.id, 0, 4).map((r) => r[0])).toEqual([2n ** 60n, 3, 2, 1]);
    expect(store.view(s.id, null, "AL")).toBe(1);
    expect(store.rows(s.id, 0, 9)).toEqual([[1, "Alice", null]]);
    store.drop(s.id);
    expect(() => store.rows(s.id, 0, 1)).toThrow();
  });

  it("refuses a damaged reply before holding it", () => {
    const bytes = new Uint8Array(selectDoc([["x"]]));
    expect(() => store.load(bytes.slice(0, -1).buffer, "select")).toThrow(/truncated/);
  });
});
