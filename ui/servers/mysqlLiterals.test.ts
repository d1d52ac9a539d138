// The MySQL-family page's statements against the real MariaDB, in the server's default sql_mode and with
// NO_BACKSLASH_ESCAPES: each edit reaches exactly its row by every key type the page edits by, stores the bytes
// typed, and an added row left empty is inserted. Read back with mariadb.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { dialectOf, type Dialect } from "../src/database/dialect";
import type { TableRef } from "../src/database/dialect/types";
import { cellChange, editToSql, type ColumnTypes, type Edit } from "../src/database/edits";
import { decodeQuery, selectRows } from "../src/database/results/decode";
import { client, mariadbArgs, need, QxInvoke, serverConfig } from "./qxInvoke";

const NO_BACKSLASH = "NO_BACKSLASH_ESCAPES";

// The key column's type and the key stored (in mariadb's default mode), the session's mode, the text typed into
// `v`, and the bytes `v` then holds in that row (hex), or null where the page refuses editing by such a key.
// `beside` is a second key that a loose match would reach too. With `typed` null the row is an added one left
// empty, and `hex` its default.
type Case = { key: string; stored: string; beside?: string; mode: string; typed: string | null; hex: string | null };

const cases: Case[] = [
  { key: "int", stored: "1", mode: "default", typed: "a\\b", hex: "615C62" },
  { key: "int", stored: "1", mode: NO_BACKSLASH, typed: "a\\b", hex: "615C62" },
  { key: "int", stored: "1", mode: NO_BACKSLASH, typed: "it's \\n'", hex: "69742773205C6E27" },
  { key: "int", stored: "1", mode: NO_BACKSLASH, typed: "plain 'é'", hex: "706C61696E2027C3A927" },
  { key: "varchar(10)", stored: "'a\\\\b'", beside: "'ab'", mode: "default", typed: "y\\", hex: "795C" },
  { key: "varchar(10)", stored: "'a\\\\b'", beside: "'ab'", mode: NO_BACKSLASH, typed: "x", hex: "78" },
  { key: "varchar(10)", stored: "'it''s\\\\'", mode: NO_BACKSLASH, typed: "é", hex: "C3A9" },
  { key: "varbinary(4)", stored: "X'5C0027'", beside: "X'0027'", mode: NO_BACKSLASH, typed: "b", hex: "62" },
  {
    key: "decimal(30,10)",
    stored: "12345678901234567890.0123456789",
    beside: "12345678901234567890.0123456788",
    mode: "default",
    typed: "d",
    hex: "64",
  },
  { key: "datetime(6)", stored: "'2024-01-02 03:04:05.000001'", mode: NO_BACKSLASH, typed: "t", hex: "74" },
  { key: "float", stored: "0.1", mode: "default", typed: "f", hex: null },
  { key: "double", stored: "0.1e0 + 0.2e0", beside: "0.3", mode: "default", typed: "f", hex: null },
  { key: "int AUTO_INCREMENT", stored: "1", mode: "default", typed: null, hex: "645C65" },
  { key: "int AUTO_INCREMENT", stored: "1", mode: NO_BACKSLASH, typed: null, hex: "645C65" },
];

const args = mariadbArgs();
const mariadb = (sql: string) => client([...args, "qx_literals"], sql);
const table: TableRef = { schema: "qx_literals", name: "t" };
const d = dialectOf("MariaDB") as Dialect;

describe("MariaDB edits by key type and sql_mode", () => {
  const sessions = new Map<string, QxInvoke>();

  beforeAll(async () => {
    client(args, "DROP DATABASE IF EXISTS qx_literals; CREATE DATABASE qx_literals;");
    for (const mode of ["default", NO_BACKSLASH]) {
      const qx = new QxInvoke(need("QX_INVOKE"));
      const c = serverConfig("MariaDB", {
        database: "qx_literals",
        initial: mode === NO_BACKSLASH ? `SET SESSION sql_mode = CONCAT(@@sql_mode, ',${NO_BACKSLASH}')` : null,
      });
      await qx.call("connect", { config: c });
      sessions.set(mode, qx);
    }
  });
  afterAll(() => sessions.forEach((qx) => qx.close()));

  it.each(cases)("$key key $stored, $mode mode, typed $typed", async ({ key, stored, beside, mode, typed, hex }) => {
    const qx = sessions.get(mode)!;
    const modes = (await qx.call("sql_select", { sql: "SELECT @@SESSION.sql_mode" })) as Uint8Array;
    expect(String(selectRows(modes)[0][0]).includes(NO_BACKSLASH)).toBe(mode === NO_BACKSLASH);
    mariadb(
      `DROP TABLE IF EXISTS t; CREATE TABLE t (k ${key} PRIMARY KEY, v varchar(50) DEFAULT 'd\\\\e') DEFAULT CHARSET=utf8mb4;` +
        `INSERT INTO t VALUES (${stored}, 'old')${beside ? `, (${beside}, 'beside')` : ""};`,
    );
    const select = async (sql: string) => selectRows((await qx.call("sql_select", { sql })) as Uint8Array);
    const columns = await d.columns(select, table);
    const types: ColumnTypes = Object.fromEntries(columns.map((c) => [c.name, c.type]));
    const exact = d.exactKey?.(types.k) ?? true;
    expect(exact ? "edited" : "refused").toBe(hex === null ? "refused" : "edited");
    if (!exact) return;

    let edit: Edit;
    if (typed === null) {
      mariadb("TRUNCATE TABLE t;");
      edit = { kind: "insert", values: {} };
    } else {
      const read = decodeQuery((await qx.call("sql_query", { sql: "SELECT k FROM t WHERE v = 'old'" })) as Uint8Array);
      const change = cellChange("old", typed, d.valueForm(types.v));
      expect(change.changed).toBe(true);
      edit = { kind: "update", key: { k: read.data[0][0] }, values: { v: change.changed ? change.value : null } };
    }
    const sql = editToSql(d, table, edit, types);
    expect(await qx.call("sql_transaction", { sqls: [sql], expected: [1] }), sql).toBeNull();
    expect(mariadb(`SELECT HEX(v) FROM t WHERE k = ${stored};`), sql).toBe(`${hex}\n`);
    if (beside) expect(mariadb(`SELECT v FROM t WHERE k = ${beside};`), sql).toBe("beside\n");
  });
});
