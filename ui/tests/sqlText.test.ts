import { describe, expect, it } from "vitest";
import { dialectOf } from "../src/database/dialect";
import { cellChange, editText, editToSql, mergeEdit, revertCell, rowKey, type Edit } from "../src/database/edits";
import { selectRows } from "../src/database/results/decode";
import { selectDoc } from "../demo/encoder";
import { copyRows } from "../src/database/results/copy";

const sqlite = dialectOf("SQLite")!;
const pg = dialectOf("PostgreSQL")!;
const my = dialectOf("MariaDB")!;

describe("quoting per dialect", () => {
  const bytes = new Uint8Array([0, 0xab]);
  it.each([
    ["SQLite", 'a"b', '"a""b"', "it's\\", "'it''s\\'", "X'00ab'", "1"],
    // A backslash escapes under standard_conforming_strings = off: such a text, and bytea, go as E'' literals.
    ["PostgreSQL", 'a"b', '"a""b"', "it's\\", "E'it''s\\\\'", "E'\\\\x00ab'::bytea", "TRUE"],
    // A backslash reads differently under NO_BACKSLASH_ESCAPES: such a text goes as bytes read as text.
    ["MySQL", "a`b", "`a``b`", "it's\\", "_utf8mb4 X'697427735c'", "X'00ab'", "TRUE"],
    ["ClickHouse", "a`b", "`a``b`", "it's\\", "'it''s\\\\'", "unhex('00ab')", "1"],
    ["Databend", "a`b", "`a``b`", "it's\\", "'it''s\\\\'", "unhex('00ab')", "true"],
    ["Trino", 'a"b', '"a""b"', "it's\\", "'it''s\\'", "X'00ab'", "TRUE"],
  ])("%s", (kind, name, quotedName, text, quotedText, quotedBytes, quotedTrue) => {
    const d = dialectOf(kind)!;
    expect(d.quoteIdent(name)).toBe(quotedName);
    expect(d.quoteLiteral(text)).toBe(quotedText);
    expect(d.quoteLiteral(bytes)).toBe(quotedBytes);
    expect(d.quoteLiteral(true)).toBe(quotedTrue);
    expect(d.quoteLiteral(null)).toBe("NULL");
    expect(d.quoteLiteral(18446744073709551615n)).toBe("18446744073709551615");
    expect(d.quoteLiteral({ a: [1n] })).toBe(`'{"a":["1"]}'`);
  });

  it("qualifies names with their schema where the engine has schemas", () => {
    expect(sqlite.qualified({ schema: "main", name: "t" })).toBe('"t"');
    expect(sqlite.qualified({ schema: "aux", name: "t" })).toBe('"aux"."t"');
    expect(pg.qualified({ schema: "public", name: "T x" })).toBe('"public"."T x"');
    expect(my.qualified({ schema: null, name: "t" })).toBe("`t`");
  });
});

describe("edits to statements", () => {
  const t = { schema: null, name: "peo'ple" };
  it.each<[string, Edit, string]>([
    [
      "update",
      { kind: "update", key: { id: 7 }, values: { name: "O'Hara", note: null } },
      `UPDATE "peo'ple" SET "name" = 'O''Hara', "note" = NULL WHERE "id" = 7;`,
    ],
    [
      "update by a composite key with a null part",
      { kind: "update", key: { a: 1, b: null }, values: { c: 2 } },
      `UPDATE "peo'ple" SET "c" = 2 WHERE "a" = 1 AND "b" IS NULL;`,
    ],
    [
      "insert",
      { kind: "insert", values: { id: 9007199254740993n, name: "x" } },
      `INSERT INTO "peo'ple" ("id", "name") VALUES (9007199254740993, 'x');`,
    ],
    ["insert of defaults only", { kind: "insert", values: {} }, `INSERT INTO "peo'ple" DEFAULT VALUES;`],
    ["delete", { kind: "delete", key: { id: 7 } }, `DELETE FROM "peo'ple" WHERE "id" = 7;`],
  ])("%s", (_, edit, sql) => {
    expect(editToSql(sqlite, t, edit)).toBe(sql);
  });

  it("inserts a row of defaults alone in the MySQL family's form", () => {
    expect(editToSql(my, { schema: "s", name: "t" }, { kind: "insert", values: {} })).toBe("INSERT INTO `s`.`t` () VALUES ();");
  });

  it("refuses to change a row without a key", () => {
    expect(() => editToSql(sqlite, t, { kind: "delete", key: {} })).toThrow();
    expect(rowKey([], ["id"], [1])).toBeNull();
    expect(rowKey(["id"], ["name"], ["x"])).toBeNull();
    expect(rowKey(["id"], ["name", "id"], ["x", 3])).toEqual({ id: 3 });
  });

  it("folds edits of one row and drops updates of a row then deleted", () => {
    let list: Edit[] = [];
    list = mergeEdit(list, { kind: "update", key: { id: 1 }, values: { a: 1 } });
    list = mergeEdit(list, { kind: "update", key: { id: 1 }, values: { b: 2 } });
    list = mergeEdit(list, { kind: "update", key: { id: 2 }, values: { a: 3 } });
    // The same cell edited again: the last value holds, in the column's first place.
    list = mergeEdit(list, { kind: "update", key: { id: 1 }, values: { a: 5 } });
    expect(list.map((e) => editToSql(my, { schema: "s", name: "t" }, e))).toEqual([
      "UPDATE `s`.`t` SET `a` = 5, `b` = 2 WHERE `id` = 1;",
      "UPDATE `s`.`t` SET `a` = 3 WHERE `id` = 2;",
    ]);
    list = mergeEdit(list, { kind: "delete", key: { id: 1 } });
    expect(list.map((e) => e.kind)).toEqual(["update", "delete"]);
  });
});

describe("an edited cell written back as its column's type", () => {
  const bytes = new Uint8Array([0xde, 0xad, 0xbe, 0xef, 0x00, 0xff]);
  it.each<[string, unknown, string | null, "text" | "bytes" | "bits" | "geometry", unknown]>([
    ["bytes applied as shown", bytes, "0xdeadbeef00ff", "bytes", "unchanged"],
    ["bytes with one byte changed", bytes, "0xdeadbeef00fe", "bytes", new Uint8Array([0xde, 0xad, 0xbe, 0xef, 0, 0xfe])],
    ["bytes typed as text", bytes, "hi", "bytes", "hi"],
    ["a binary column's text stays that text", "hi", "0xab", "bytes", "0xab"],
    ["a vector shown as hex", "0x0000803F", "0x00008040", "bytes", new Uint8Array([0, 0, 0x80, 0x40])],
    ["a new binary cell from hex", null, "0x00ff", "bytes", new Uint8Array([0, 0xff])],
    ["a null left empty", null, "", "text", "unchanged"],
    ["set to NULL", 5, null, "text", null],
    ["NULL kept", null, null, "text", "unchanged"],
    ["a real as the server shows it", 3.14159, "3.14159", "text", "unchanged"],
    ["a number stays a number", 1, "2.5", "text", 2.5],
    ["a whole number past 2^53", 1, "9007199254740993", "text", 9007199254740993n],
    ["a number column given text", 1, "abc", "text", "abc"],
    ["a boolean", true, "FALSE", "text", false],
    ["json text", '{\n  "a": 1\n}', '{\n  "a": 1\n}', "text", "unchanged"],
    ["bits", "0101", "0110", "bits", "0110"],
    ["bits typed as the engine's literal", new Uint8Array([0x0f]), "b'00001111'", "bits", "00001111"],
    ["bits as a binary number", new Uint8Array([0x0f]), "0b1111", "bits", "1111"],
    ["bits as hex bytes", new Uint8Array([0x0f]), "x'1f'", "bits", new Uint8Array([0x1f])],
  ])("%s", (_, original, text, form, want) => {
    const got = cellChange(original as never, text, form);
    // Bytes compared as plain arrays: jsdom's TextEncoder answers arrays of another realm.
    const plain = (v: unknown) => (ArrayBuffer.isView(v) ? Array.from(v as Uint8Array) : v);
    if (want === "unchanged") expect(got).toEqual({ changed: false });
    else expect(got.changed && plain(got.value)).toEqual(plain(want));
  });

  it("says which forms a bit cell takes instead of writing other text", () => {
    for (const text of ["b'0012'", "twelve", "0x0", "x'0f"])
      expect(() => cellChange(new Uint8Array([1]), text, "bits"), text).toThrow("Bits are written as binary digits");
  });

  it("starts the viewer with the text that counts as unchanged", () => {
    expect([editText(null), editText(new Uint8Array([1, 0xab])), editText(2n), editText(false), editText([1, "x"])]).toEqual([
      "",
      "0x01ab",
      "2",
      "false",
      '[\n  1,\n  "x"\n]',
    ]);
  });

  it("reads a 32-bit float as the number the server shows", () => {
    expect(selectRows(selectDoc([[{ f32: 3.14159 }, { f32: 0.1 }, { f32: 16777216 }, { f32: -1.5e-40 }]]))).toEqual([
      [3.14159, 0.1, 16777216, -1.5e-40],
    ]);
  });

  it.each<[string, string, unknown, string, string]>([
    ["PostgreSQL", "bytea", new Uint8Array([0, 0xff]), "", "E'\\\\x00ff'::bytea"],
    ["PostgreSQL", "bytea", "hé", "", "E'\\\\x68c3a9'::bytea"],
    ["PostgreSQL", "text", "\\'; DELETE FROM t; --", "", "E'\\\\''; DELETE FROM t; --'"],
    ["PostgreSQL", "text", "it's plain", "", "'it''s plain'"],
    ["PostgreSQL", "jsonb", '{"a":"\\""}', "", `E'{"a":"\\\\""}'`],
    ["PostgreSQL", "real", Math.fround(3.14159), "", "'3.14159'::real"],
    ["PostgreSQL", "real", Math.fround(1e20), "", "'1e+20'::real"],
    ["PostgreSQL", "double precision", -Infinity, "", "'-Infinity'::double precision"],
    ["PostgreSQL", "double precision", 1e-7, "", "'1e-07'::double precision"],
    ["PostgreSQL", "integer", 42, "", "42"],
    ["PostgreSQL", "bit(4)", "0101", "", "B'0101'"],
    ["PostgreSQL", "bit varying(8)", new Uint8Array([0x0f]), "", "X'0f'"],
    ["MySQL", "bit(8)", new Uint8Array([0x0f]), "", "X'0f'"],
    ["MySQL", "bit(4)", "0101", "", "b'0101'"],
    ["MySQL", "varbinary(8)", "hé", "", "X'68c3a9'"],
    ["MySQL", "longblob", new Uint8Array(), "", "X''"],
    ["MySQL", "float", 3.14159, "", "3.14159"],
    ["MySQL", "point", "POINT(1 2)", "`p`", "ST_GeomFromText('POINT(1 2)', ST_SRID(`p`))"],
    ["MySQL", "set('a','b')", "a,b", "", "'a,b'"],
    ["MySQL", "varchar(9)", "it's", "", "'it''s'"],
    ["MySQL", "json", '{"a":"\\""}', "", "_utf8mb4 X'7b2261223a225c22227d'"],
    ["MySQL", "decimal(30,10) unsigned", "12345678901234567890.0123456789", "", "12345678901234567890.0123456789"],
    ["MySQL", "decimal(5,2)", "not a number", "", "'not a number'"],
    ["SQLite", "BLOB", new Uint8Array([1]), "", "X'01'"],
    ["SQLite", "BLOB", "a text stays text", "", "'a text stays text'"],
    ["SQLite", "REAL", Infinity, "", "9e999"],
    ["SQLite", "REAL", NaN, "", "NULL"],
    ["ClickHouse", "Float64", -Infinity, "", "-inf"],
    ["ClickHouse", "String", "a\\b", "", "'a\\\\b'"],
    ["Trino", "double", 0.5, "", "DOUBLE '0.5'"],
    ["Trino", "double", NaN, "", "nan()"],
    ["Presto", "varbinary", "hé", "", "X'68c3a9'"],
  ])("%s %s", (kind, type, v, current, sql) => {
    expect(dialectOf(kind)!.valueLiteral(v as never, type, current || undefined)).toBe(sql);
  });

  it("drops a pending column set back to what it was", () => {
    let list: Edit[] = [{ kind: "update", key: { id: 1 }, values: { a: 1, b: 2 } }];
    list = revertCell(list, { id: 1 }, "a");
    expect(list).toEqual([{ kind: "update", key: { id: 1 }, values: { b: 2 } }]);
    expect(revertCell(list, { id: 1 }, "b")).toEqual([]);
  });
});

describe("copying rows", () => {
  const cols = [
    { name: "id", datatype: "" },
    { name: "note", datatype: "" },
  ];
  const rows = [
    [1n, 'say "hi", then\ngo'],
    [2, null],
  ];
  it.each([
    ["tsv", '1\tsay "hi", then go\n2\t'],
    ["csv", 'id,note\r\n1,"say ""hi"", then\ngo"\r\n2,'],
    [
      "json",
      JSON.stringify(
        [
          { id: "1", note: 'say "hi", then\ngo' },
          { id: 2, note: null },
        ],
        null,
        2,
      ),
    ],
    ["insert", `INSERT INTO "t" ("id", "note") VALUES (1, 'say "hi", then\ngo');\nINSERT INTO "t" ("id", "note") VALUES (2, NULL);`],
  ] as const)("as %s", (format, text) => {
    expect(copyRows(format, cols, rows, { dialect: sqlite, table: { schema: null, name: "t" } })).toBe(text);
  });
});
