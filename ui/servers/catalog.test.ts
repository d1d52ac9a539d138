// The tree of each newer page dialect, read through the real core: DuckDB's real engine on a file, and the
// project's fakes of SQL Server, Databricks, Workers Analytics Engine and R2 SQL, which answer the catalog
// statements from the engines' documented catalogs. Each lists a schema, a table, its columns with their types
// and key, its indexes, and the editor's completions offer them, on a read-only connection.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import type { ConnectionConfig } from "../src/bridge/types";
import { dialectOf } from "../src/database/dialect";
import type { IndexInfo, TableInfo } from "../src/database/dialect/types";
import { selectRows } from "../src/database/results/decode";
import { need, QxInvoke } from "./qxInvoke";

const work = mkdtempSync(join(tmpdir(), "qx-catalog-"));
// Drivers and trusted certificates go in a folder of the test's own.
process.env.XDG_DATA_HOME = join(work, "xdg");
const running: ChildProcess[] = [];

// Starts a fake that prints its port on its first line and serves until its standard input closes or it is
// stopped.
function startFake(argv: string[]): Promise<number> {
  const proc = spawn(argv[0], argv.slice(1), { stdio: ["pipe", "pipe", "inherit"] });
  running.push(proc);
  return new Promise((resolve, reject) => {
    proc.on("error", reject);
    createInterface({ input: proc.stdout! }).once("line", (line) => resolve(Number(line)));
  });
}

interface Expected {
  config(): Promise<ConnectionConfig>;
  setup?: string[];
  // The schema to open and what its tree holds; null where the engine has one namespace per connection.
  namespace: string | null;
  namespaces: string[] | null;
  databases?: { names: string[]; current: string };
  tables: TableInfo[];
  table: string;
  columns: [name: string, type: string, primaryKey: number][];
  indexes: IndexInfo[];
}

const ENGINES: Record<string, Expected> = {
  DuckDB: {
    config: async () => ({ type: "DuckDB", options: { path: join(work, "shop.duckdb"), readonly: false } }),
    setup: [
      "CREATE SCHEMA sales",
      "CREATE TABLE sales.orders (region VARCHAR, id INTEGER, note VARCHAR DEFAULT 'none', PRIMARY KEY (id, region))",
      'CREATE INDEX by_note ON sales.orders (note, "region")',
      "CREATE VIEW sales.recent AS SELECT * FROM sales.orders",
    ],
    namespace: "sales",
    namespaces: ["main", "sales"],
    tables: [
      { schema: "sales", name: "orders", kind: "table" },
      { schema: "sales", name: "recent", kind: "view" },
    ],
    table: "orders",
    columns: [
      ["region", "VARCHAR", 2],
      ["id", "INTEGER", 1],
      ["note", "VARCHAR", 0],
    ],
    indexes: [{ name: "by_note", unique: false, columns: ["note", "region"] }],
  },
  MSSQL: {
    config: async () => {
      // Recorded as trusted where the core looks, as after the user's answer at first contact.
      const knownCerts = join(work, "xdg", "app.quarnetix.desktop", "mssql_known_certs");
      const port = await startFake([need("QX_FAKE_TDS"), join(work, "ca.pem"), "--known-certs", knownCerts]);
      const auth = { type: "sqlserver", options: { user: "sa", password: "Fake#Passw0rd" } };
      return { type: "MSSQL", options: { host: "localhost", port, auth, database: "shop" } };
    },
    namespace: "sales",
    namespaces: ["dbo", "sales"],
    databases: { names: ["master", "shop"], current: "shop" },
    tables: [
      { schema: "sales", name: "orders", kind: "table" },
      { schema: "sales", name: "recent", kind: "view" },
    ],
    table: "orders",
    columns: [
      ["id", "int", 1],
      ["note", "nvarchar", 0],
    ],
    indexes: [
      { name: "ix_orders_note", unique: false, columns: ["note"] },
      { name: "PK_orders", unique: true, columns: ["id"] },
    ],
  },
  Databricks: {
    config: async () => {
      const port = await startFake([need("QX_FAKE_WAREHOUSE")]);
      return {
        type: "Databricks",
        options: {
          protocol: "http",
          host: "127.0.0.1",
          port,
          http_path: "/sql/1.0/warehouses/w",
          auth: { type: "token", options: { token: "dapi" } },
          catalog: null,
          schema: "sales",
          allow_invalid_certs: false,
          readonly: false,
          proxy: null,
        },
      };
    },
    namespace: "sales",
    namespaces: ["default", "sales"],
    databases: { names: ["main", "samples"], current: "main" },
    // The temporary table belongs to the session, not the schema.
    tables: [
      { schema: "sales", name: "orders", kind: "table" },
      { schema: "sales", name: "recent", kind: "view" },
    ],
    table: "orders",
    columns: [
      ["id", "bigint", 1],
      ["note", "string", 0],
    ],
    indexes: [],
  },
  "Workers Analytics Engine": {
    config: async () => ({ type: "Workers Analytics Engine", options: { account_id: "acc", api_token: "tok", readonly: false } }),
    namespace: null,
    namespaces: null,
    tables: [
      { schema: null, name: "clicks", kind: "table" },
      { schema: null, name: "errors", kind: "table" },
    ],
    table: "clicks",
    columns: [
      ["dataset", "String", 0],
      ["timestamp", "DateTime", 0],
      ["_sample_interval", "UInt32", 0],
      ["index1", "String", 0],
    ],
    indexes: [],
  },
  "R2 SQL": {
    config: async () => ({ type: "R2 SQL", options: { account_id: "acc", bucket_name: "b", api_token: "tok", readonly: true } }),
    namespace: "logs",
    namespaces: ["default", "logs"],
    tables: [
      { schema: "logs", name: "events", kind: "table" },
      { schema: "logs", name: "requests", kind: "table" },
    ],
    table: "requests",
    columns: [
      ["at", "timestamp", 0],
      ["path", "string", 0],
      ["status", "int", 0],
    ],
    indexes: [],
  },
};

beforeAll(async () => {
  // Both Cloudflare services reach the one services fake.
  const port = await startFake([need("QX_SERVICES_FAKE"), "--token", "tok"]);
  process.env.QX_CLOUDFLARE_API_ORIGIN = `http://127.0.0.1:${port}`;
});

afterAll(() => {
  for (const p of running) p.kill();
  rmSync(work, { recursive: true, force: true });
});

describe.each(Object.keys(ENGINES))("%s tree", (kind) => {
  const e = ENGINES[kind];
  const d = dialectOf(kind)!;
  let qx: QxInvoke;
  let config: ConnectionConfig;

  beforeAll(async () => {
    qx = new QxInvoke(need("QX_INVOKE"));
    config = await e.config();
    await qx.call("connect", { config });
    for (const sql of e.setup ?? []) await qx.call("sql_execute", { sql });
    // The tree is read on a read-only connection: the core judges every text there before sending it.
    await qx.call("connect", { config: { ...config, options: { ...config.options, readonly: true } } as ConnectionConfig });
  });
  afterAll(() => qx?.close());

  const select = async (sql: string) => selectRows((await qx.call("sql_select", { sql })) as Uint8Array);

  it("lists the schemas and the schema's tables and views", async () => {
    expect(await d.namespaces(select)).toEqual(e.namespaces);
    if (e.databases) expect(await d.databases!(select)).toEqual(e.databases);
    expect(await d.tables(select, e.namespace)).toEqual(e.tables);
  });

  it("reads the table's columns with their types and key, and its indexes", async () => {
    const ref = { schema: e.namespace, name: e.table };
    const columns = await d.columns(select, ref);
    expect(columns.slice(0, e.columns.length).map((c) => [c.name, c.type, c.primaryKey])).toEqual(e.columns);
    expect(await d.indexes(select, ref)).toEqual(e.indexes);
  });

  // The fakes answer only their catalog; the real engine runs the page's statements.
  it.runIf(kind === "DuckDB")("pages and writes the table with the dialect's own statements", async () => {
    const ref = { schema: e.namespace, name: e.table };
    await qx.call("connect", { config });
    await qx.call("sql_execute", {
      sql: `INSERT INTO ${d.qualified(ref)} VALUES (${d.quoteLiteral("it's")}, 1, ${d.valueLiteral(NaN, "DOUBLE")}::VARCHAR)`,
    });
    expect(await select(`SELECT * FROM ${d.qualified(ref)} ORDER BY id ${d.limitOffset(100, 0, true)}`)).toEqual([["it's", 1, "nan"]]);
  });
});
