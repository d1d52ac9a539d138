// The PostgreSQL page's literals against the real server, on sessions with standard_conforming_strings on and
// off: each edit of a row keyed by a text holding backslashes and quotes reaches exactly that row, stores the
// text and bytes typed, and leaves every other row as it was; the schema list reads the same. Read back with psql.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { dialectOf, type Dialect } from "../src/database/dialect";
import type { TableRef } from "../src/database/dialect/types";
import { cellChange, editToSql, type ColumnTypes } from "../src/database/edits";
import { decodeQuery, selectRows } from "../src/database/results/decode";
import { client, need, psqlArgs, QxInvoke, serverConfig } from "./qxInvoke";

const psql = (sql: string) => client([...psqlArgs("qx_pglit"), "-At", "-F", "|"], sql);
const table: TableRef = { schema: "public", name: "t" };
const d = dialectOf("PostgreSQL") as Dialect;

// Keys as psql stores them (standard_conforming_strings on): one that a literal ending early would turn into a
// second statement, one ending in a backslash, and plain ones.
const KEYS = [`'\\''; DELETE FROM t; --'`, `'a\\'`, `'a'`, `'it''s'`];
// Texts as typed, a plain one and one with quotes, backslashes and a backslash before a quote; bytea as typed.
const TEXTS = ["new", `new \\' "v" \\\\x41 '`];
const BYTES = "0x5c27005c";
const ROWS = "SELECT k, v, encode(b, 'hex') FROM t ORDER BY k";

describe("PostgreSQL literals whatever standard_conforming_strings says", () => {
  const sessions = new Map<string, QxInvoke>();

  beforeAll(async () => {
    client(psqlArgs("postgres"), "DROP DATABASE IF EXISTS qx_pglit; CREATE DATABASE qx_pglit;");
    psql("CREATE SCHEMA pgx; CREATE TABLE t (k text PRIMARY KEY, v text, b bytea);");
    for (const conforming of ["on", "off"]) {
      const qx = new QxInvoke(need("QX_INVOKE"));
      const initial = `SET standard_conforming_strings = ${conforming}`;
      await qx.call("connect", { config: serverConfig("PostgreSQL", { database: "qx_pglit", initial }) });
      sessions.set(conforming, qx);
    }
  });
  afterAll(() => sessions.forEach((qx) => qx.close()));

  it.each(["on", "off"].flatMap((conforming) => KEYS.flatMap((stored) => TEXTS.map((typed) => ({ conforming, stored, typed })))))(
    "standard_conforming_strings $conforming, key $stored, typed $typed",
    async ({ conforming, stored, typed }) => {
      const qx = sessions.get(conforming)!;
      const select = async (sql: string) => selectRows((await qx.call("sql_select", { sql })) as Uint8Array);
      expect((await select("SHOW standard_conforming_strings"))[0][0]).toBe(conforming);
      psql(`TRUNCATE t; INSERT INTO t SELECT k, 'old', '\\x00' FROM (VALUES ${KEYS.map((k) => `(${k})`).join(", ")}) s(k);`);
      const before = psql(ROWS);

      const types: ColumnTypes = Object.fromEntries((await d.columns(select, table)).map((c) => [c.name, c.type]));
      // The row found without a quoted literal, whose reading is what is under test.
      const k = psql(`SELECT ${stored}`).trimEnd();
      const hex = Buffer.from(k, "latin1").toString("hex");
      const where = `k = convert_from(decode('${hex}', 'hex'), 'UTF8')`;
      const read = decodeQuery((await qx.call("sql_query", { sql: `SELECT k FROM t WHERE ${where}` })) as Uint8Array);
      expect(read.rowCount).toBe(1);
      const key = read.data[0][0];
      const v = cellChange("old", typed, d.valueForm(types.v));
      const b = cellChange(new Uint8Array([0]), BYTES, d.valueForm(types.b));
      const values = { v: v.changed ? v.value : null, b: b.changed ? b.value : null };
      const sql = editToSql(d, table, { kind: "update", key: { k: key }, values }, types);
      expect(await qx.call("sql_transaction", { sqls: [sql], expected: [1] }), sql).toBeNull();

      const expected = before
        .trimEnd()
        .split("\n")
        .map((row) => (row.startsWith(`${k}|`) ? `${k}|${typed}|5c27005c` : row));
      expect(psql(ROWS).trimEnd().split("\n"), sql).toEqual(expected);

      // The catalog's own statements read the same too.
      expect(await d.namespaces(select)).toEqual(["pgx", "public"]);
    },
  );
});
