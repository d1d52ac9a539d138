import { beforeAll, describe, expect, it } from "vitest";
import { DecodeError, decodeQuery, decodeSelect } from "../src/database/results/decode";
import { queryDoc, selectDoc } from "../demo/encoder";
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
