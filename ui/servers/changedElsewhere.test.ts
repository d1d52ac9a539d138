// The table page's statements applied while another client changes the same rows: each must change exactly its
// one row as the server counts it inside the transaction, or the whole set is rolled back. Read back with psql,
// mariadb and sqlite3.
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { ConnectionConfig } from "../src/bridge/types";
import { dialectOf, type Dialect } from "../src/database/dialect";
import type { TableRef } from "../src/database/dialect/types";
import { editToSql, type Edit } from "../src/database/edits";
import { client, mariadbArgs, need, psqlArgs, QxInvoke, serverConfig, sqliteConfig } from "./qxInvoke";

interface Backend {
  kind: string;
  table: TableRef;
  config(): ConnectionConfig;
  // Runs statements as another client would, and answers its text output.
  run(sql: string): string;
  // The table's rows, one "a|b|v" line each, in key order.
  rows(): string;
}

const FILL = `DROP TABLE IF EXISTS ck; CREATE TABLE ck (a int, b varchar(10), v varchar(20), PRIMARY KEY (a, b));
INSERT INTO ck VALUES (1, 'a', 'one'), (1, 'b', 'two'), (2, 'a', 'three');`;
const ROWS = "SELECT a, b, v FROM ck ORDER BY a, b;";

function postgres(database = "qx_elsewhere"): Backend {
  const psql = (sql: string) => client([...psqlArgs(database), "-At"], sql);
  client(psqlArgs("postgres"), `DROP DATABASE IF EXISTS ${database}; CREATE DATABASE ${database};`);
  return {
    kind: "PostgreSQL",
    table: { schema: "public", name: "ck" },
    config: () => serverConfig("PostgreSQL", { database }),
    run: psql,
    rows: () => psql(ROWS),
  };
}

function mariadb(db = "qx_elsewhere"): Backend {
  client(mariadbArgs(), `DROP DATABASE IF EXISTS ${db}; CREATE DATABASE ${db};`);
  const run = (sql: string) => client([...mariadbArgs(), db], sql);
  return {
    kind: "MariaDB",
    table: { schema: db, name: "ck" },
    config: () => serverConfig("MariaDB", { database: db }),
    run,
    rows: () => run(ROWS).replaceAll("\t", "|"),
  };
}

function sqlite(file: string): Backend {
  const run = (sql: string) => client(["sqlite3", file], sql);
  return { kind: "SQLite", table: { schema: null, name: "ck" }, config: () => sqliteConfig(file), run, rows: () => run(ROWS) };
}

const key = (a: number, b: string) => ({ a, b });
const set = (a: number, b: string, v: string): Edit => ({ kind: "update", key: key(a, b), values: { v } });

// What another client does first, the page's edits (made on the rows as first read), whether the page asks for
// the counts, the reply, and the rows after.
const cases: { name: string; elsewhere: string; edits: Edit[]; counted: boolean; reply: unknown; after: string }[] = [
  {
    name: "key changed elsewhere: refused, the earlier edit undone",
    elsewhere: "UPDATE ck SET b = 'z' WHERE a = 1 AND b = 'a';",
    edits: [set(2, "a", "also"), set(1, "a", "edited")],
    counted: true,
    reply: { index: 1, affected: 0 },
    after: "1|b|two\n1|z|one\n2|a|three\n",
  },
  {
    name: "row deleted elsewhere: refused",
    elsewhere: "DELETE FROM ck WHERE a = 1 AND b = 'b';",
    edits: [set(2, "a", "also"), { kind: "delete", key: key(1, "b") }, { kind: "insert", values: { a: 3, b: "c", v: "new" } }],
    counted: true,
    reply: { index: 1, affected: 0 },
    after: "1|a|one\n2|a|three\n",
  },
  {
    name: "a cell set to its own value: applied",
    elsewhere: "",
    edits: [
      set(1, "b", "two"),
      set(2, "a", "also"),
      { kind: "delete", key: key(1, "a") },
      { kind: "insert", values: { a: 3, b: "c", v: "new" } },
    ],
    counted: true,
    reply: null,
    after: "1|b|two\n2|a|also\n3|c|new\n",
  },
  {
    name: "without counts asked for: today's reply, the stale edit lost",
    elsewhere: "UPDATE ck SET b = 'z' WHERE a = 1 AND b = 'a';",
    edits: [set(2, "a", "also"), set(1, "a", "edited")],
    counted: false,
    reply: null,
    after: "1|b|two\n1|z|one\n2|a|also\n",
  },
];

const work = mkdtempSync(join(tmpdir(), "qx-elsewhere-sqlite-"));
afterAll(() => rmSync(work, { recursive: true, force: true }));

describe.each([
  ["PostgreSQL", () => postgres()],
  ["MariaDB", mariadb],
  ["SQLite", () => sqlite(join(work, "elsewhere.sqlite"))],
])("edits of rows changed elsewhere on %s", (_, make) => {
  let b: Backend;
  let d: Dialect;
  const qx = new QxInvoke(need("QX_INVOKE"));

  beforeAll(async () => {
    b = make();
    d = dialectOf(b.kind) as Dialect;
    b.run(FILL);
    await qx.call("connect", { config: b.config() });
  });
  afterAll(() => qx.close());

  it.each(cases)("$name", async ({ elsewhere, edits, counted, reply, after }) => {
    b.run(FILL + elsewhere);
    const sqls = edits.map((e) => editToSql(d, b.table, e, { a: "int", b: "varchar(10)", v: "varchar(20)" }));
    const args = counted ? { sqls, expected: sqls.map(() => 1) } : { sqls };
    expect(await qx.call("sql_transaction", args), sqls.join("\n")).toEqual(reply);
    expect(b.rows()).toBe(after);
  });
});

// The user's own transaction, opened on the same connection (an editor tab's BEGIN): the apply runs inside it
// and says so; the user's row and the applied edit reach other clients only with the user's COMMIT, and a
// refusal takes back the apply's edits alone.
describe.each([
  ["PostgreSQL", () => postgres("qx_elsewhere_tx")],
  ["MariaDB", () => mariadb("qx_elsewhere_tx")],
])("edits applied inside the user's transaction on %s", (_, make) => {
  let b: Backend;
  let d: Dialect;
  const qx = new QxInvoke(need("QX_INVOKE"));

  beforeAll(async () => {
    b = make();
    d = dialectOf(b.kind) as Dialect;
    await qx.call("connect", { config: b.config() });
  });
  afterAll(() => qx.close());

  it.each([
    { name: "applied", edits: [set(2, "a", "also")], reply: { inTransaction: true }, after: "1|a|one\n1|b|two\n2|a|also\n9|u|user\n" },
    {
      name: "refused",
      edits: [set(2, "a", "also"), set(5, "a", "gone")],
      reply: { index: 1, affected: 0, inTransaction: true },
      after: "1|a|one\n1|b|two\n2|a|three\n9|u|user\n",
    },
  ])("$name", async ({ edits, reply, after }) => {
    b.run(FILL);
    const before = b.rows();
    await qx.call("sql_execute", { sql: "BEGIN" });
    await qx.call("sql_execute", { sql: "INSERT INTO ck VALUES (9, 'u', 'user')" });
    const sqls = edits.map((e) => editToSql(d, b.table, e, { a: "int", b: "varchar(10)", v: "varchar(20)" }));
    expect(await qx.call("sql_transaction", { sqls, expected: sqls.map(() => 1) })).toEqual(reply);
    expect(b.rows()).toBe(before);
    await qx.call("sql_execute", { sql: "COMMIT" });
    expect(b.rows()).toBe(after);
  });
});

// Tables whose writes a rule or trigger does its own way count no row for the page's statement: the counted
// apply is refused and rolled back, and the same set applied without the counts (the user's choice after
// reading why) does what the rule or trigger does.
describe.each([
  [
    "a PostgreSQL soft-delete DO INSTEAD rule",
    () => postgres("qx_rule"),
    `DROP TABLE IF EXISTS sd; CREATE TABLE sd (id int PRIMARY KEY, v text, gone boolean NOT NULL DEFAULT false);
     CREATE RULE soft AS ON DELETE TO sd DO INSTEAD UPDATE sd SET gone = true WHERE id = OLD.id;
     INSERT INTO sd VALUES (1, 'one', false), (2, 'two', false);`,
    "SELECT id, v, gone FROM sd ORDER BY id;",
    "1|one|f\n2|two|f\n",
    "1|one|t\n2|two|f\n",
  ],
  [
    "a SQLite trigger that logs the update and ignores it",
    () => sqlite(join(work, "trigger.sqlite")),
    `DROP TABLE IF EXISTS sd; DROP TABLE IF EXISTS log; CREATE TABLE sd (id integer PRIMARY KEY, v text);
     CREATE TABLE log (id integer, v text);
     CREATE TRIGGER ig BEFORE UPDATE ON sd BEGIN INSERT INTO log VALUES (OLD.id, NEW.v); SELECT RAISE(IGNORE); END;
     INSERT INTO sd VALUES (1, 'one'), (2, 'two');`,
    "SELECT id, v FROM sd UNION ALL SELECT id, 'log ' || v FROM log ORDER BY 1, 2;",
    "1|one\n2|two\n",
    "1|log edited\n1|one\n2|two\n",
  ],
] as const)("%s", (_, make, fill, rows, before, after) => {
  const qx = new QxInvoke(need("QX_INVOKE"));
  let b: Backend;
  let sqls: string[];
  beforeAll(async () => {
    b = make();
    b.run(fill);
    await qx.call("connect", { config: b.config() });
    const d = dialectOf(b.kind) as Dialect;
    const table = { ...b.table, name: "sd" };
    const edit: Edit =
      b.kind === "PostgreSQL" ? { kind: "delete", key: { id: 1 } } : { kind: "update", key: { id: 1 }, values: { v: "edited" } };
    sqls = [editToSql(d, table, edit, { id: "int", v: "text" })];
  });
  afterAll(() => qx.close());

  it("counted: refused as no row, nothing applied; unchecked: applied as the table's own writes do", async () => {
    expect(await qx.call("sql_transaction", { sqls, expected: [1] })).toEqual({ index: 0, affected: 0 });
    expect(b.run(rows)).toBe(before);
    expect(await qx.call("sql_transaction", { sqls })).toBeNull();
    expect(b.run(rows)).toBe(after);
  });
});
