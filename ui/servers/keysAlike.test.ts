// Keys that print alike, or that the page could write in a text naming another row: every row of such a table
// gets its own pending edit through the page's own merging, each edit is applied with the counts checked, and
// the rows are read back with the server's own client. Where the session makes a key's text ambiguous, editing
// by it is refused with the reason instead.
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { ConnectionConfig } from "../src/bridge/types";
import { dialectOf, type Dialect } from "../src/database/dialect";
import { pgFloatText } from "../src/database/dialect/postgres";
import type { ColumnInfo, KeyRefusal, TableRef } from "../src/database/dialect/types";
import { editToSql, mergeEdit, rowKey, type ColumnTypes, type Edit } from "../src/database/edits";
import { decodeQuery, selectRows, type Cell } from "../src/database/results/decode";
import { client, mariadbArgs, need, psqlArgs, QxInvoke, serverConfig } from "./qxInvoke";

// A connection through the real core, with what the table page reads of a table: its columns, the key refusal
// of this session, and its rows' keys.
class Page {
  qx = new QxInvoke(need("QX_INVOKE"));
  constructor(
    readonly d: Dialect,
    readonly table: TableRef,
  ) {}
  select = async (sql: string) => selectRows((await this.qx.call("sql_select", { sql })) as Uint8Array);
  async open(config: ConnectionConfig) {
    await this.qx.call("connect", { config });
    const cols: ColumnInfo[] = await this.d.columns(this.select, this.table);
    const types: ColumnTypes = Object.fromEntries(cols.map((c) => [c.name, c.type]));
    const refusal: KeyRefusal | null = await (this.d.keyRefusal?.(
      this.select,
      cols.filter((c) => c.primaryKey > 0),
    ) ?? null);
    const read = decodeQuery((await this.qx.call("sql_query", { sql: `SELECT * FROM ${this.d.qualified(this.table)}` })) as Uint8Array);
    const names = read.columns.map((c) => c.name);
    const keys = Array.from({ length: read.rowCount }, (_, r) =>
      rowKey(
        ["k"],
        names,
        read.data.map((column) => column[r]),
      )!,
    );
    return { types, refusal, keys };
  }
  // One edit per row, merged as the page merges them; the pending list holds one update per row.
  async editEach(keys: Record<string, Cell>[], types: ColumnTypes, value: (i: number) => string) {
    let list: Edit[] = [];
    keys.forEach((key, i) => (list = mergeEdit(list, { kind: "update", key, values: { v: value(i) } })));
    const sqls = list.map((e) => editToSql(this.d, this.table, e, types));
    return { list, sqls, reply: await this.qx.call("sql_transaction", { sqls, expected: sqls.map(() => 1) }) };
  }
  close() {
    this.qx.close();
  }
}

describe("PostgreSQL float keys: NaN and ±Infinity apart, integral and extreme values found by their exact text", () => {
  const psql = (sql: string) => client([...psqlArgs("qx_keys"), "-At"], sql);
  const config = (initial?: string) => serverConfig("PostgreSQL", { database: "qx_keys", ...(initial ? { initial } : {}) });
  const d = dialectOf("PostgreSQL") as Dialect;
  const values = ["'NaN'", "'Infinity'", "'-Infinity'", "1e20", "-1e20", "3.4028235e38", "0.1", "100000", "1e6", "1.5e-7", "0"];

  beforeAll(() => {
    client(psqlArgs("postgres"), "DROP DATABASE IF EXISTS qx_keys; CREATE DATABASE qx_keys;");
    for (const type of ["real", "double precision"]) {
      const t = type === "real" ? "fk" : "dk";
      psql(
        `CREATE TABLE ${t} (k ${type} PRIMARY KEY, v text); INSERT INTO ${t} VALUES ${values.map((v) => `(${v}, 'before')`).join(", ")};`,
      );
    }
  });

  it.each([
    ["real", "fk"],
    ["double precision", "dk"],
  ])("%s: each row edited and read back as its own", async (type, name) => {
    const page = new Page(d, { schema: "public", name });
    try {
      const { types, refusal, keys } = await page.open(config());
      expect(refusal).toBeNull();
      // The page's text of each key is the server's own.
      const texts = keys.map((k) => pgFloatText(k.k as number, type === "real"));
      expect(texts.slice().sort()).toEqual(psql(`SELECT k::text FROM ${name}`).trim().split("\n").sort());
      const { list, sqls, reply } = await page.editEach(keys, types, (i) => `ed-${texts[i]}`);
      expect(list).toHaveLength(values.length);
      expect(reply, sqls.join("\n")).toBeNull();
      for (const line of psql(`SELECT k::text, v FROM ${name}`).trim().split("\n")) {
        const [k, v] = line.split("|");
        expect(v, sqls.join("\n")).toBe(`ed-${k}`);
      }
    } finally {
      page.close();
    }
  });

  it("a session that writes floats rounded refuses editing by a float key", async () => {
    const page = new Page(d, { schema: "public", name: "fk" });
    try {
      expect((await page.open(config("SET extra_float_digits = 0"))).refusal).toEqual({ reason: "floatDigits", column: "k", setting: "0" });
    } finally {
      page.close();
    }
  });
});

describe("MariaDB TIMESTAMP keys in the autumn hour that repeats", () => {
  const run = (sql: string) => client([...mariadbArgs(), "qx_keys"], sql);
  const config = (zone: string) => serverConfig("MariaDB", { database: "qx_keys", initial: `SET time_zone = '${zone}'` });
  const d = dialectOf("MariaDB") as Dialect;
  const table = { schema: "qx_keys", name: "tk" };
  // 00:30 and 01:30 UTC on 27 October 2024 are both 02:30 in Berlin (summer time, then standard time).
  const instants = ["2024-10-27 00:30:00", "2024-10-27 01:30:00", "2024-06-01 10:00:00"];

  beforeAll(() => {
    client(mariadbArgs(), "DROP DATABASE IF EXISTS qx_keys; CREATE DATABASE qx_keys;");
    run(
      `SET time_zone = '+00:00'; CREATE TABLE tk (k TIMESTAMP NOT NULL PRIMARY KEY, v varchar(40));` +
        `INSERT INTO tk VALUES ${instants.map((t) => `('${t}', 'before')`).join(", ")};`,
    );
  });
  const readBack = () => run("SET time_zone = '+00:00'; SELECT k, v FROM tk ORDER BY k;").replaceAll("\t", "|");

  it("in a zone with summer time two rows show one key, and editing by it is refused with the reason", async () => {
    const page = new Page(d, table);
    try {
      const { refusal, keys } = await page.open(config("Europe/Berlin"));
      expect(keys.filter((k) => k.k === "2024-10-27 02:30:00")).toHaveLength(2);
      expect(refusal).toEqual({ reason: "zone", column: "k", setting: "Europe/Berlin" });
    } finally {
      page.close();
    }
  });

  it("at a fixed offset each row is edited and read back as its own", async () => {
    const page = new Page(d, table);
    try {
      const { types, refusal, keys } = await page.open(config("+01:00"));
      expect(refusal).toBeNull();
      const { list, sqls, reply } = await page.editEach(keys, types, (i) => `ed-${keys[i].k}`);
      expect(list).toHaveLength(instants.length);
      expect(reply, sqls.join("\n")).toBeNull();
      expect(readBack()).toBe(
        "2024-06-01 10:00:00|ed-2024-06-01 11:00:00\n2024-10-27 00:30:00|ed-2024-10-27 01:30:00\n2024-10-27 01:30:00|ed-2024-10-27 02:30:00\n",
      );
    } finally {
      page.close();
    }
  });
});
