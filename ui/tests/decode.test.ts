import { beforeAll, describe, expect, it } from "vitest";
import { cellOf, DecodeError, decodeQuery, decodeSelect, Indexer } from "../src/database/results/decode";
import { queryDoc, selectDoc, type Value } from "../demo/encoder";
import fixture from "./fixtures/encoded-results.json";

// Documents written by the core's own encoder; see the fixture's "source".
type Name = keyof typeof fixture.docs;
const docs = {} as Record<Name, Uint8Array>;
const doc = (name: Name) => docs[name];

async function gunzip(b64: string): Promise<Uint8Array> {
  const packed = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  const stream = new Response(packed).body!.pipeThrough(new DecompressionStream("gzip"));
  return new Uint8Array(await new Response(stream).arrayBuffer());
}

beforeAll(async () => {
  for (const [name, b64] of Object.entries(fixture.docs)) docs[name as Name] = await gunzip(b64);
});
const rowsOf = (d: ReturnType<typeof decodeQuery>) => Array.from({ length: d.rowCount }, (_, r) => d.data.map((c) => c[r]));

describe("compact result decoding", () => {
  it("reads empty query documents with and without rows_affected", () => {
    expect(doc("empty_query").length).toBe(52);
    expect(decodeQuery(doc("empty_query"))).toEqual({ columns: [], data: [], rowCount: 0, rowsAffected: null, duration: 0 });
    const d = decodeQuery(doc("query_rows_affected"));
    expect([d.rowsAffected, d.duration, d.rowCount]).toEqual([3n, 42, 0]);
  });

  it("reads every tag into column arrays, keeping 64-bit integers exact", () => {
    const d = decodeQuery(doc("all_tags"));
    expect(d.columns).toEqual([
      { name: "n", datatype: "NULL" },
      { name: "b", datatype: "BOOL" },
      { name: "i", datatype: "INT" },
      { name: "s", datatype: "TEXT" },
    ]);
    expect(d.duration).toBe(123456);
    expect(d.rowsAffected).toBeNull();
    expect(rowsOf(d)).toEqual([
      [null, true, -5, "héllo"],
      [false, 250, -30000, 65000],
      [-2000000000, 4000000000, 1.5, -9007199254740993n],
      [18446744073709551615n, 1, new Uint8Array([0, 1, 255]), [1, "x"]],
      [{ k: 7, z: null }, 9007199254740993n, -0.25, ""],
    ]);
  });

  it("reads the short, medium and long length tiers of texts, bytes, arrays and maps", () => {
    const d = decodeSelect(doc("select_length_tiers"));
    const [texts, bytes, lists] = rowsOf(d);
    expect((texts as string[]).map((s) => [s.length, s[0]])).toEqual([
      [255, "a"],
      [256, "b"],
      [65535, "c"],
      [65536, "d"],
    ]);
    expect((bytes.slice(0, 3) as Uint8Array[]).map((b) => [b.length, b[0]])).toEqual([
      [255, 1],
      [256, 2],
      [65536, 3],
    ]);
    expect((bytes[3] as boolean[]).length).toBe(300);
    expect((lists[0] as null[]).length).toBe(70000);
    expect(Object.keys(lists[1] as object)).toEqual(["k"]); // 256 entries of one repeated key
    expect(decodeSelect(doc("select_300_rows")).rowCount).toBe(300);
    expect(decodeSelect(doc("select_empty"))).toMatchObject({ rowCount: 0, columns: [] });
  });

  const base = () => doc("query_rows_affected");
  it.each([
    ["a truncated document", () => decodeQuery(base().slice(0, base().length - 3))],
    ["trailing bytes", () => decodeQuery(new Uint8Array([...base(), 0]))],
    ["an unknown tag", () => decodeQuery(base().map((x, i, b) => (i === b.length - 5 ? 99 : x)))],
    ["a text longer than the buffer", () => decodeSelect(new Uint8Array([0x13, 0x01, 0x13, 0x01, 0x0f, 0xff, 0xff, 0xff, 0x7f]))],
    ["a row count beyond the buffer", () => decodeSelect(new Uint8Array([0x15, 0xff, 0xff, 0xff, 0xff]))],
    ["a document of another shape", () => decodeQuery(doc("select_300_rows"))],
  ])("refuses %s with a decode error", (_, run) => {
    expect(run).toThrow(DecodeError);
  });
});

describe("the test encoder", () => {
  it("writes the core's bytes for the same documents", () => {
    const bytes = (b: ArrayBuffer) => Array.from(new Uint8Array(b));
    expect(bytes(queryDoc([], [], 3n, 42))).toEqual(Array.from(doc("query_rows_affected")));
    expect(bytes(selectDoc([]))).toEqual(Array.from(doc("select_empty")));
    expect(
      decodeSelect(selectDoc([["x".repeat(70000), new Uint8Array(300), 2n ** 63n + 1n, -(2n ** 60n), 0.5]])).data.map((c) => c[0]),
    ).toEqual(["x".repeat(70000), new Uint8Array(300), 2n ** 63n + 1n, -(2n ** 60n), 0.5]);
  });
});

describe("indexing a reply as its bytes come", () => {
  // Every family and length tier, rows shorter and wider than the columns, nested values between scalar ones.
  const rows: Value[][] = [
    [1, "a", null, true, 2.5],
    [-70000, "é".repeat(200), new Uint8Array([1, 2]), false, 2n ** 63n],
    [3, "x".repeat(70000), [1, [2, "y"]], { k: "v" }, { f32: 1.5 }],
    [4],
    [5, "", null, null, null, "sixth"],
    ...Array.from({ length: 50 }, (_, i) => [i, `row ${i}`, i * 0.5, null, BigInt(i)]),
  ];
  const doc = new Uint8Array(
    queryDoc(
      ["a", "b", "c", "d", "e"].map((n) => [n, "T"]),
      rows,
      null,
      7,
    ),
  );
  const whole = decodeQuery(doc);

  it("finds the same cells whichever byte the reply has come to at each step", () => {
    // The bytes not yet come are zeros, as in the memory the reply is read into.
    const into = new Uint8Array(doc.length);
    const x = new Indexer(into, "query");
    let shown = 0;
    for (let have = 1; have <= doc.length; have += have < 200 ? 1 : 97) {
      into.set(doc.subarray(0, have));
      x.advance(have);
      // Rows indexed so far read back whole: a row is never indexed before all its bytes are there.
      expect(x.indexed).toBeGreaterThanOrEqual(shown);
      for (let r = shown; r < x.indexed; r++)
        expect(x.columns.map((_, c) => cellOf(x, c, r))).toEqual(whole.data.slice(0, x.columns.length).map((col) => col[r]));
      shown = x.indexed;
    }
    into.set(doc);
    x.advance(doc.length);
    expect([x.done, x.indexed, x.duration, x.columns.length]).toEqual([true, rows.length, 7, 6]);
    expect(Array.from({ length: rows.length }, (_, r) => x.columns.map((_, c) => cellOf(x, c, r)))).toEqual(
      Array.from({ length: rows.length }, (_, r) => whole.data.map((col) => col[r])),
    );
  });

  // Where a tag and its length lie: the first row's "a", the 400-byte text of the second row, the 70000-byte
  // one of the third.
  const find = (seq: number[]) => doc.findIndex((_, i) => seq.every((v, k) => doc[i + k] === v));
  const medium = find([0x0e, 0x90, 0x01]);
  const long = find([0x0f, 0x70, 0x11, 0x01, 0x00]);
  it.each([
    ["a cell running past the reply's end", () => doc.map((v, i) => (i === long + 4 ? 0x7f : v))],
    ["a reply cut inside a cell's length", () => doc.slice(0, medium + 2)],
    ["a reply cut after a cell's tag", () => doc.slice(0, find([0x0d, 0x01, 0x61]) + 1)],
    ["a reply cut after a row's tag", () => doc.slice(0, medium - 100)],
  ])("refuses %s, whether or not the rest has come", (_, damaged) => {
    const bad = damaged();
    expect(() => new Indexer(bad, "query").advance(bad.length)).toThrow(DecodeError);
    const x = new Indexer(bad, "query");
    expect(() => {
      for (let have = 0; have <= bad.length; have += 1000) x.advance(Math.min(have, bad.length));
      x.advance(bad.length);
    }).toThrow(DecodeError);
  });
});
