// Every type the core decodes, written back by the page's own edit logic against the real servers: a row read
// through the command router, then (1) its cells applied as shown are no change, (2) each cell written back as
// read leaves the stored value byte-equal, (3) each cell set to a typed text stores exactly what the server's own
// client stores for that value. Checks read with psql, mariadb and sqlite3.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { ConnectionConfig } from "../src/bridge/types";
import { dialectOf, type Dialect } from "../src/database/dialect";
import type { ColumnInfo, TableRef } from "../src/database/dialect/types";
import { cellChange, editText, editToSql, type ColumnTypes } from "../src/database/edits";
import { decodeQuery, selectRows, type Cell } from "../src/database/results/decode";
import { client, mariadbArgs, need, psqlArgs, QxInvoke, serverConfig, sqliteConfig } from "./qxInvoke";

// A column type, a value stored by the server's client, the text a user types, and the literal the server's
// client stores for that text (null: Set NULL). `show` reads the column where its plain output hides a difference.
type Case = { type: string; stored: string; typed: string | null; expected: string; show?: string };

interface Backend {
  kind: string;
  table: TableRef;
  config(): ConnectionConfig;
  run(sql: string): string;
  show(expr: string, id: number): string;
  cases: Case[];
}

const col = (i: number) => `c${i}`;

const pgCases: Case[] = [
  { type: "boolean", stored: "true", typed: "false", expected: "false" },
  { type: "bytea", stored: "'\\xdeadbeef00ff'", typed: "0xdeadbeef00fe", expected: "'\\xdeadbeef00fe'" },
  { type: "bytea", stored: "'\\x'", typed: "tab\tné", expected: "convert_to(E'tab\\tné', 'UTF8')" },
  { type: "smallint", stored: "-32768", typed: "12", expected: "12" },
  { type: "integer", stored: "2147483647", typed: null, expected: "NULL" },
  { type: "integer", stored: "NULL", typed: "-5", expected: "-5" },
  { type: "bigint", stored: "9223372036854775807", typed: "9007199254740993", expected: "9007199254740993" },
  { type: "oid", stored: "4294967295", typed: "7", expected: "7" },
  { type: "real", stored: "3.14159", typed: "2.71828", expected: "2.71828" },
  { type: "real", stored: "'-Infinity'", typed: "1e-40", expected: "1e-40" },
  { type: "double precision", stored: "0.1", typed: "3.141592653589793", expected: "3.141592653589793" },
  { type: "double precision", stored: "'NaN'", typed: "-0.000001", expected: "-0.000001" },
  { type: "numeric(30,10)", stored: "12345678901234567890.0123456789", typed: "-1.5", expected: "-1.5" },
  { type: "numeric", stored: "'NaN'", typed: "1e-20", expected: "1e-20" },
  { type: "jsonb", stored: `'{"b": [1, 2.50], "a": "x\\u00e9"}'`, typed: '{"c": null}', expected: `'{"c": null}'` },
  { type: "json", stored: `'{ "b" : 1 }'`, typed: "[1,  2]", expected: "'[1,  2]'" },
  { type: "text", stored: `E'it''s \\\\ "q"\\n'`, typed: "tab\there\\", expected: `E'tab\\there\\\\'` },
  { type: "character varying(10)", stored: "'abc'", typed: "abcd", expected: "'abcd'" },
  { type: "character(3)", stored: "'ab'", typed: "xy", expected: "'xy'" },
  { type: '"char"', stored: "'x'", typed: "y", expected: "'y'" },
  { type: "name", stored: "'n1'", typed: "n2", expected: "'n2'" },
  { type: "date", stored: "'2024-02-29'", typed: "1999-12-31", expected: "'1999-12-31'" },
  { type: "time", stored: "'23:59:59.999999'", typed: "00:00:01", expected: "'00:00:01'" },
  { type: "time with time zone", stored: "'12:00:00+05:30'", typed: "13:00:00-02", expected: "'13:00:00-02'" },
  { type: "timestamp", stored: "'2024-01-02 03:04:05.678'", typed: "2000-01-01 00:00:00", expected: "'2000-01-01'" },
  {
    type: "timestamp with time zone",
    stored: "'2024-01-02 03:04:05.678+02'",
    typed: "2000-01-01 00:00:00+00",
    expected: "'2000-01-01 00:00:00+00'",
  },
  { type: "interval", stored: "'1 year 2 mons 3 days 04:05:06.7'", typed: "-1 days", expected: "'-1 days'" },
  { type: "inet", stored: "'192.168.0.1/24'", typed: "::1", expected: "'::1'" },
  { type: "cidr", stored: "'10.0.0.0/8'", typed: "10.1.0.0/16", expected: "'10.1.0.0/16'" },
  { type: "macaddr", stored: "'08:00:2b:01:02:03'", typed: "08:00:2b:01:02:04", expected: "'08:00:2b:01:02:04'" },
  {
    type: "uuid",
    stored: "'a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11'",
    typed: "00000000-0000-0000-0000-000000000001",
    expected: "'00000000-0000-0000-0000-000000000001'",
  },
  { type: "integer[]", stored: "'{1,2,NULL}'", typed: "{3}", expected: "'{3}'" },
  { type: "text[]", stored: `'{"a b",c}'`, typed: '{"x,y"}', expected: `'{"x,y"}'` },
  { type: "real[]", stored: "'{3.14159}'", typed: "{0.1}", expected: "'{0.1}'" },
  { type: "qx_mood", stored: "'sad'", typed: "ok", expected: "'ok'" },
  { type: "bit(4)", stored: "B'0101'", typed: "1010", expected: "B'1010'" },
  { type: "bit varying(8)", stored: "B'101'", typed: "11", expected: "B'11'" },
  { type: "money", stored: "1234.56", typed: "7.5", expected: "7.5" },
  { type: "xml", stored: "'<a>x</a>'", typed: "<b/>", expected: "'<b/>'" },
  { type: "point", stored: "'(1.5,2)'", typed: "(3,4)", expected: "'(3,4)'" },
  { type: "tsvector", stored: "'a b'", typed: "c:1", expected: "'c:1'" },
  { type: "int4range", stored: "'[1,5)'", typed: "[2,3]", expected: "'[2,4)'" },
];

const myCases: Case[] = [
  { type: "tinyint", stored: "-128", typed: "127", expected: "127" },
  { type: "tinyint unsigned", stored: "255", typed: "0", expected: "0" },
  { type: "smallint", stored: "-32768", typed: "5", expected: "5" },
  { type: "mediumint unsigned", stored: "16777215", typed: "1", expected: "1" },
  { type: "int", stored: "NULL", typed: "-5", expected: "-5" },
  { type: "int unsigned", stored: "4294967295", typed: null, expected: "NULL" },
  { type: "bigint", stored: "-9223372036854775808", typed: "9007199254740993", expected: "9007199254740993" },
  { type: "bigint unsigned", stored: "18446744073709551615", typed: "18446744073709551614", expected: "18446744073709551614" },
  { type: "float", stored: "3.14159", typed: "2.71828", expected: "2.71828", show: "CONCAT(v, ' ', v + 0e0)" },
  { type: "double", stored: "0.1", typed: "1e300", expected: "1e300" },
  { type: "decimal(30,10)", stored: "12345678901234567890.0123456789", typed: "-1.5", expected: "-1.5" },
  { type: "date", stored: "'2024-02-29'", typed: "1999-12-31", expected: "'1999-12-31'" },
  { type: "time(6)", stored: "'-838:59:59.000000'", typed: "01:02:03.5", expected: "'01:02:03.5'" },
  { type: "datetime(3)", stored: "'2024-01-02 03:04:05.678'", typed: "2000-01-01 00:00:00", expected: "'2000-01-01'" },
  { type: "timestamp(6) NULL", stored: "'2024-01-02 03:04:05.000001'", typed: "2001-01-01 00:00:00", expected: "'2001-01-01'" },
  { type: "year", stored: "2024", typed: "1999", expected: "1999" },
  { type: "varchar(20)", stored: `'it''s \\\\ "q"'`, typed: "tab\there\\", expected: `'tab\\there\\\\'` },
  { type: "char(5)", stored: "'ab'", typed: "xy", expected: "'xy'" },
  { type: "text", stored: "'héllo'", typed: "", expected: "''" },
  { type: "binary(4)", stored: "X'00ff0102'", typed: "0x00ff0103", expected: "X'00ff0103'" },
  { type: "varbinary(8)", stored: "X'deadbeef00ff'", typed: "0xdeadbeef00fe", expected: "X'deadbeef00fe'" },
  { type: "tinyblob", stored: "X'00ff'", typed: "0x", expected: "X''" },
  { type: "blob", stored: "X'c3'", typed: "0xc3a9", expected: "X'c3a9'" },
  { type: "mediumblob", stored: "X'00ff'", typed: "0x01", expected: "X'01'" },
  // Valid UTF-8 in a binary column arrives as text and is edited as text.
  { type: "longblob", stored: "'hello'", typed: "héllo", expected: "X'68c3a96c6c6f'" },
  { type: "bit(10)", stored: "b'1010101010'", typed: "0000000001", expected: "b'0000000001'" },
  { type: "bit(1)", stored: "b'1'", typed: "0", expected: "b'0'" },
  { type: "json", stored: `'{"a": [1, 2]}'`, typed: '{"b":1}', expected: `'{"b":1}'` },
  { type: "enum('sad','ok')", stored: "'ok'", typed: "sad", expected: "'sad'" },
  { type: "set('a','b','c')", stored: "'a,c'", typed: "b", expected: "'b'" },
  {
    type: "geometry",
    stored: "ST_GeomFromText('POINT(1 2)', 4326)",
    typed: "POINT(3 4.5)",
    expected: "ST_GeomFromText('POINT(3 4.5)', 4326)",
  },
  {
    type: "polygon",
    stored: "ST_GeomFromText('POLYGON((0 0,1 0,1 1,0 0))')",
    typed: "POLYGON((0 0,2 0,2 2,0 0))",
    expected: "ST_GeomFromText('POLYGON((0 0,2 0,2 2,0 0))')",
  },
];

const sqliteCases: Case[] = [
  { type: "INTEGER", stored: "9223372036854775807", typed: "-3", expected: "-3" },
  { type: "REAL", stored: "0.1", typed: "1e300", expected: "1e300" },
  { type: "REAL", stored: "9e999", typed: "2.5", expected: "2.5" },
  { type: "TEXT", stored: "'it''s'", typed: "x\ny", expected: "'x\ny'" },
  { type: "BLOB", stored: "X'deadbeef00ff'", typed: "0xdeadbeef00fe", expected: "X'deadbeef00fe'" },
  { type: "BLOB", stored: "'text in a blob column'", typed: "still text", expected: "'still text'" },
  { type: "TEXT", stored: "X'00ff'", typed: "0x01", expected: "X'01'" },
  { type: "", stored: "5", typed: "6", expected: "6" },
  { type: "", stored: "'abc'", typed: "7", expected: "'7'" },
  { type: "NUMERIC", stored: "1.5", typed: "2", expected: "2" },
  { type: "INTEGER", stored: "1", typed: null, expected: "NULL" },
];

function postgres(): Backend {
  const psql = (sql: string) => client([...psqlArgs("qx_roundtrip"), "-At"], sql);
  return {
    kind: "PostgreSQL",
    table: { schema: "public", name: "qx_rt" },
    config: () => serverConfig("PostgreSQL", { database: "qx_roundtrip" }),
    run: (sql) => {
      client(psqlArgs("postgres"), "DROP DATABASE IF EXISTS qx_roundtrip; CREATE DATABASE qx_roundtrip;");
      return psql(`CREATE TYPE qx_mood AS ENUM ('sad', 'ok'); ${sql}`);
    },
    // psql's text of the value: the server's own output form, bytea as hex.
    show: (expr, id) => psql(`SELECT quote_nullable((${expr})::text) FROM qx_rt WHERE id = ${id}`),
    cases: pgCases,
  };
}

function mariadb(): Backend {
  const args = mariadbArgs();
  return {
    kind: "MariaDB",
    table: { schema: "qx_roundtrip", name: "qx_rt" },
    config: () => serverConfig("MariaDB", { database: "qx_roundtrip" }),
    run: (sql) => client(args, `DROP DATABASE IF EXISTS qx_roundtrip; CREATE DATABASE qx_roundtrip; USE qx_roundtrip; ${sql}`),
    // HEX shows every byte, the SRID of a geometry too.
    show: (expr, id) =>
      client([...args, "qx_roundtrip"], `SELECT CONCAT(ISNULL(${expr}), ':', HEX(${expr})), ${expr} FROM qx_rt WHERE id = ${id}`),
    cases: myCases,
  };
}

function sqlite(file: string): Backend {
  return {
    kind: "SQLite",
    table: { schema: null, name: "qx_rt" },
    config: () => sqliteConfig(file),
    run: (sql) => client(["sqlite3", file], sql),
    show: (expr, id) => client(["sqlite3", file], `SELECT typeof(${expr}) || ':' || quote(${expr}) FROM qx_rt WHERE id = ${id};`),
    cases: sqliteCases,
  };
}

const work = mkdtempSync(join(tmpdir(), "qx-roundtrip-sqlite-"));
afterAll(() => rmSync(work, { recursive: true, force: true }));

describe.each([
  ["PostgreSQL", postgres],
  ["MariaDB", mariadb],
  ["SQLite", () => sqlite(join(work, "roundtrip.sqlite"))],
])("values written back on %s", (_, make) => {
  const b = make();
  const d = dialectOf(b.kind) as Dialect;
  const qx = new QxInvoke(need("QX_INVOKE"));
  let types: ColumnTypes = {};
  let row: Cell[] = [];
  const show = (i: number, id: number) => b.show(b.cases[i].show?.replace(/\bv\b/g, col(i)) ?? col(i), id);
  const apply = async (i: number, value: Cell) => {
    const sql = editToSql(d, b.table, { kind: "update", key: { id: 1 }, values: { [col(i)]: value } }, types);
    await qx.call("sql_transaction", { sqls: [sql] });
    return sql;
  };

  beforeAll(async () => {
    const columns = b.cases.map((c, i) => `${col(i)} ${c.type}`).join(", ");
    b.run(
      `CREATE TABLE qx_rt (id INTEGER PRIMARY KEY, ${columns});` +
        `INSERT INTO qx_rt VALUES (1, ${b.cases.map((c) => c.stored).join(", ")});` +
        `INSERT INTO qx_rt VALUES (2, ${b.cases.map((c) => c.expected).join(", ")});`,
    );
    await qx.call("connect", { config: b.config() });
    const select = async (sql: string) => selectRows((await qx.call("sql_select", { sql })) as Uint8Array);
    const cols: ColumnInfo[] = await d.columns(select, b.table);
    types = Object.fromEntries(cols.map((c) => [c.name, c.type]));
    const read = decodeQuery((await qx.call("sql_query", { sql: `SELECT * FROM ${d.qualified(b.table)} WHERE id = 1` })) as Uint8Array);
    row = read.data.map((column) => column[0]);
  });
  afterAll(() => qx.close());

  it.each(b.cases.map((c, i) => [c.type, c.stored, i] as const))("%s %s", async (type, _stored, i) => {
    const name = col(i);
    const form = d.valueForm(types[name]);
    const cell = row[i + 1];
    const before = show(i, 1);

    // Applied as shown: no change, so no statement.
    expect(cellChange(cell, cell === null ? null : editText(cell), form)).toEqual({ changed: false });

    // Written back as read: the stored value is byte-equal.
    const again = await apply(i, cell);
    expect(show(i, 1), `${type}: ${again}`).toBe(before);

    // The typed text stores what the server's client stores for it.
    const change = cellChange(cell, b.cases[i].typed, form);
    expect(change.changed, `${type}: typing ${b.cases[i].typed}`).toBe(true);
    const sql = await apply(i, change.changed ? change.value : null);
    expect(show(i, 1), `${type}: ${sql}`).toBe(show(i, 2));
  });
});
