import { describe, expect, it } from "vitest";
import { dialectOf } from "../src/database/dialect";
import { editToSql, mergeEdit, rowKey, type Edit } from "../src/database/edits";
import { copyRows } from "../src/database/results/copy";

const sqlite = dialectOf("SQLite")!;
const pg = dialectOf("PostgreSQL")!;
const my = dialectOf("MariaDB")!;

describe("quoting per dialect", () => {
  const bytes = new Uint8Array([0, 0xab]);
  it.each([
    ["SQLite", 'a"b', '"a""b"', "it's\\", "'it''s\\'", "X'00ab'", "1"],
    ["PostgreSQL", 'a"b', '"a""b"', "it's\\", "'it''s\\'", "'\\x00ab'::bytea", "TRUE"],
    ["MySQL", "a`b", "`a``b`", "it's\\", "'it''s\\\\'", "0x00ab", "TRUE"],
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
    expect(list.map((e) => editToSql(my, { schema: "s", name: "t" }, e))).toEqual([
      "UPDATE `s`.`t` SET `a` = 1, `b` = 2 WHERE `id` = 1;",
      "UPDATE `s`.`t` SET `a` = 3 WHERE `id` = 2;",
    ]);
    list = mergeEdit(list, { kind: "delete", key: { id: 1 } });
    expect(list.map((e) => e.kind)).toEqual(["update", "delete"]);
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
