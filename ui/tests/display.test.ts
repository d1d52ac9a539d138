import { describe, expect, it } from "vitest";
import { columnFit, columnTypes } from "../src/database/columns";
import { dialectOf } from "../src/database/dialect";
import { cellText, type DisplayOptions } from "../src/database/results/format";

const plain: DisplayOptions = { bytes: "Hex", groupNumbers: false };
const grouped = (locale: string): DisplayOptions => ({ bytes: "Hex", groupNumbers: true, locale });

describe("number display", () => {
  it.each([
    // Doubles: exponent form from 2^53 up and below 1e-6, plain between.
    [1e308, plain, false, "1e+308"],
    [-1e308, grouped("en"), false, "-1e+308"],
    [2 ** 53, plain, false, "9.007199254740992e+15"],
    [2 ** 53 - 1, plain, false, "9007199254740991"],
    [1e-7, plain, false, "1e-7"],
    [-2.5e-9, grouped("de"), false, "-2.5e-9"],
    [1e-6, plain, false, "0.000001"],
    [0, plain, false, "0"],
    [Number.NaN, grouped("en"), false, "NaN"],
    [Number.POSITIVE_INFINITY, plain, false, "Infinity"],
    // Single precision in its shortest form, only where the column says so.
    [Math.fround(0.1), plain, true, "0.1"],
    [Math.fround(3.14159), plain, true, "3.14159"],
    [Math.fround(16777217), plain, true, "16777216"],
    [Math.fround(1e-10), plain, true, "1e-10"],
    [Math.fround(0.1), plain, false, "0.10000000149011612"],
    // Grouping follows the chosen language, not the web view's.
    [1234567.5, grouped("en"), false, "1,234,567.5"],
    [1234567.5, grouped("de"), false, "1.234.567,5"],
    [1234567.5, grouped("fr-FR"), false, "1\u202f234\u202f567,5"],
    [1234567, grouped("ja"), false, "1,234,567"],
  ])("%s shows as expected (%#)", (value, options, float32, want) => {
    expect(cellText(value, options, float32)).toBe(want);
  });

  it("groups integers beyond 2^53 (BigInt) in full, by language", () => {
    expect(cellText(12345678901234567890n, grouped("de"))).toBe("12.345.678.901.234.567.890");
    expect(cellText(12345678901234567890n, plain)).toBe("12345678901234567890");
  });
});

describe("header type names as the tree names them", () => {
  const table = {
    PostgreSQL: [
      ["int4", "integer", false],
      ["_int4", "integer[]", false],
      ["int8", "bigint", false],
      ["int2", "smallint", false],
      ["float4", "real", true],
      ["float8", "double precision", false],
      ["_float8", "double precision[]", false],
      ["bool", "boolean", false],
      ["varchar", "character varying", false],
      ["_varchar", "character varying[]", false],
      ["bpchar", "character", false],
      ["timestamptz", "timestamp with time zone", false],
      ["timestamp", "timestamp without time zone", false],
      ["timetz", "time with time zone", false],
      ["char", '"char"', false],
      ["numeric", "numeric", false],
      ["jsonb", "jsonb", false],
      ["_text", "text[]", false],
      ["mood", "mood", false],
    ],
    MariaDB: [
      ["int", "int", false],
      ["int unsigned", "int unsigned", false],
      ["string", "char", false],
      ["varchar", "varchar", false],
      ["float", "float", true],
      ["double", "double", false],
    ],
    SQLite: [
      ["INTEGER", "INTEGER", false],
      ["varchar(20)", "varchar(20)", false],
      ["float", "float", false],
      ["", "", false],
    ],
  } as const;
  for (const [kind, rows] of Object.entries(table))
    it(`${kind}`, () => {
      const types = columnTypes(
        dialectOf(kind),
        rows.map(([datatype]) => ({ name: "c", datatype })),
      );
      expect(types.names).toEqual(rows.map((r) => r[1]));
      expect(types.float32).toEqual(rows.map((r) => r[2]));
    });
});

describe("column widths", () => {
  it("fit the header and the widest cell, within bounds", () => {
    const header = columnFit("id", "integer", []);
    expect(columnFit("id", "integer", ["1", "22"])).toBe(header);
    expect(columnFit("id", "integer", ["x".repeat(40)])).toBeGreaterThan(header);
    expect(columnFit("id", "", [])).toBe(48);
    expect(columnFit("memo", "text", ["y".repeat(5000)])).toBe(480);
    // Wide scripts take two cells' width a character.
    expect(columnFit("n", "", ["漢字漢字漢字漢字漢字"])).toBeGreaterThan(columnFit("n", "", ["abcdefghij"]));
  });
});
