import { describe, expect, it } from "vitest";
import { cellOf, indexResult } from "../src/database/results/decode";
import { matchingRows } from "../src/database/results/filter";
import { cellPlain } from "../src/database/results/format";
import { queryDoc, type Value } from "../demo/encoder";

// Every row of one column per case, each searched for every needle: the byte search keeps exactly the rows
// whose cell's plain text contains the needle, ignoring case, as building every cell would.
const cells: Value[] = [
  "Alice",
  "ALICE in wonderland",
  "bob",
  "Ärger über Öl",
  "\u212Aelvin", // KELVIN SIGN: lower case is an ASCII k
  "\u0130stanbul", // I WITH DOT: lower case is i and a combining dot
  "x".repeat(300) + "Needle", // two-byte length
  "y".repeat(70000) + "needle", // four-byte length
  "",
  null,
  42,
  -7,
  2147483647,
  -2147483648,
  -3.5,
  1e21,
  Number.NaN,
  2n ** 60n,
  true,
  false,
  new Uint8Array([0xab, 0xcd]),
  ["nested", 1],
  { key: "Value" },
  { f32: 3.14159 },
];
const needles = [
  "al",
  "ALICE",
  "über",
  "ÜBER",
  "kel",
  "i̇s",
  "is",
  "needle",
  "42",
  "-3.",
  "-7",
  "2147",
  "-21",
  "83648",
  "e+21",
  "nan",
  "true",
  "als",
  "0xab",
  "nested",
  '"key"',
  "3.14",
  "152921504606846976",
  "zz",
  "wonder land",
];

describe("result filter", () => {
  it("keeps the rows whose any cell contains the text, ignoring case, as the cells' own texts would", () => {
    const rows = cells.map((c, i) => [i, c]);
    const x = indexResult(
      queryDoc(
        [
          ["n", "INTEGER"],
          ["v", "TEXT"],
        ],
        rows,
      ),
      "query",
    );
    for (const needle of needles) {
      const lower = needle.toLowerCase();
      const expected = rows
        .map((_, r) => r)
        .filter((r) =>
          [0, 1].some((c) =>
            cellPlain(cellOf(x, c, r))
              .toLowerCase()
              .includes(lower),
          ),
        );
      expect([...matchingRows(x, lower)], needle).toEqual(expected);
    }
  });

  it("reads short rows and rows wider than the columns", () => {
    const x = indexResult(queryDoc([["a", "TEXT"]], [["one"], [], ["two", "three", "ONE"]]), "query");
    expect([...matchingRows(x, "one")]).toEqual([0, 2]);
  });
});
