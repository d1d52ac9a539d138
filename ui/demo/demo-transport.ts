// An in-page stand-in for the core, used only by the "demo" build (screenshots and layout
// work in a plain browser). It keeps its data in memory.
import type { Transport } from "../src/bridge/transport";
import { newConfig } from "../src/connections/kinds";
import { queryDoc, selectDoc, type Value } from "./encoder";

const enc = new TextEncoder();
// Result documents are already bytes; everything else answers as JSON.
const ok = (v: unknown) => ({
  ok: true,
  body: v instanceof ArrayBuffer ? v : (enc.encode(JSON.stringify(v ?? null)).buffer as ArrayBuffer),
});
const fail = (text: string) => ({ ok: false, body: enc.encode(text).buffer as ArrayBuffer });

const pg = newConfig("PostgreSQL");
Object.assign(pg.options, { host: "orders-db.internal", port: 5432, user: "app", database: "orders" });
const my = newConfig("MySQL");
Object.assign(my.options, { host: "10.0.4.12", database: "shop" });
const lite = newConfig("SQLite");
Object.assign(lite.options, { path: "/home/ana/projects/notes.sqlite" });
const ch = newConfig("ClickHouse");
Object.assign(ch.options, { host: "analytics.example.net", user: "reader", database: "events" });
const redis = newConfig("Redis");
Object.assign(redis.options, { host: "cache.internal" });
const duck = newConfig("DuckDB");
Object.assign(duck.options, { path: "/home/ana/data/trips.duckdb" });
const s3 = newConfig("S3");
Object.assign(s3.options, { endpoint: "https://s3.eu-central-1.example.com", region: "eu-central-1", default_bucket: "exports" });

let connections = [
  { cid: "7c1d1f7e-0000-4000-8000-000000000001", name: "Orders (production)", config: pg },
  { cid: "7c1d1f7e-0000-4000-8000-000000000002", name: "Shop replica", config: my },
  { cid: "7c1d1f7e-0000-4000-8000-000000000003", name: "Notes", config: lite },
  { cid: "7c1d1f7e-0000-4000-8000-000000000004", name: "Event analytics", config: ch },
  { cid: "7c1d1f7e-0000-4000-8000-000000000005", name: "Session cache", config: redis },
  { cid: "7c1d1f7e-0000-4000-8000-000000000006", name: "Trips", config: duck },
  { cid: "7c1d1f7e-0000-4000-8000-000000000007", name: "Export bucket", config: s3 },
];
let providers = [
  {
    id: 1,
    name: "Local models",
    config: { kind: "ollama", baseUrl: "http://127.0.0.1:11434" },
    models: [{ id: "qwen2.5-coder", name: "Qwen Coder" }],
  },
];
let agents = [{ id: 1, name: "Query reviewer", instructions: "Review SQL for missing indexes and unsafe updates." }];
const storage = new Map<string, string>([
  [
    "/column-transform",
    JSON.stringify([
      { column: "*_at", transform: "unix-milliseconds", enabled: true },
      { column: "payload", transform: "json", enabled: true },
    ]),
  ],
]);
let search = "";
let theme = "auto";
let nextId = 100;

// The database window's demo: a "public" schema with two tables; "#rows=N" makes a query of
// `big_events` answer N generated rows, for looking at the grid with a large result.
const bigRows = Number(new URLSearchParams(location.hash.slice(1)).get("rows") ?? 100000);
const demoColumns: Record<string, [string, string, boolean][]> = {
  orders: [
    ["id", "bigint", true],
    ["customer", "text", false],
    ["total", "numeric(10,2)", false],
    ["created_at", "bigint", false],
  ],
  big_events: [
    ["id", "bigint", true],
    ["kind", "text", false],
    ["payload", "jsonb", false],
    ["score", "double precision", false],
    ["note", "text", false],
  ],
};
function demoSelect(sql: string): ArrayBuffer {
  if (sql.includes("pg_namespace") && !sql.includes("pg_class")) return selectDoc([["public"], ["audit"]]);
  if (sql.includes("pg_class"))
    return selectDoc([
      ["big_events", "r"],
      ["orders", "r"],
      ["recent_orders", "v"],
    ]);
  const table = Object.keys(demoColumns).find((t) => sql.includes(`"${t}"`));
  if (sql.includes("pg_attribute a") && sql.includes("attnotnull"))
    return selectDoc((demoColumns[table ?? "orders"] ?? []).map(([n, type, pk]) => [n, type, pk, pk ? 1 : 0, null]));
  if (sql.includes("COUNT(*)")) return selectDoc([[table === "big_events" ? bigRows : 3]]);
  return selectDoc([]);
}
function demoQuery(sql: string): ArrayBuffer {
  const started = performance.now();
  if (sql.includes("big_events")) {
    const rows: Value[][] = [];
    for (let i = 0; i < bigRows; i++)
      rows.push([BigInt(i), i % 2 ? "click" : "view", `{"page":${i % 97}}`, (i % 1000) / 7, i % 3 ? `note ${i}` : null]);
    const doc = queryDoc(
      demoColumns.big_events.map(([n, type]) => [n, type]),
      rows,
      null,
      Math.round(performance.now() - started),
    );
    console.log(`demo core: ${bigRows} rows made and encoded in ${Math.round(performance.now() - started)} ms`);
    return doc;
  }
  if (/^\s*(select|with)/i.test(sql))
    return queryDoc(
      demoColumns.orders.map(([n, type]) => [n, type]),
      [
        [1n, "Ana", 12.5, 1765700000000n],
        [2n, "Ben", 99.99, 1765710000000n],
        [3n, "Chloé", 7, 1765720000000n],
      ],
      null,
      2,
    );
  return queryDoc([], [], 1n, 1);
}

const handlers: Record<string, (a: any) => unknown> = {
  connection_list: () => connections,
  create_connection: (a) => {
    const cid = `7c1d1f7e-0000-4000-8000-${String(nextId++).padStart(12, "0")}`;
    connections = [...connections, { cid, name: a.name, config: a.config }];
    return cid;
  },
  update_connection: (a) => {
    connections = connections.map((c) => (c.cid === a.cid ? { ...c, name: a.name, config: a.config } : c));
  },
  delete_connection: (a) => {
    connections = connections.filter((c) => c.cid !== a.cid);
  },
  connection_sort: (a) => {
    connections = a.cids.map((cid: string) => connections.find((c) => c.cid === cid)!);
  },
  test: () => "PostgreSQL 16.4 on x86_64-pc-linux-gnu",
  connect: () => null,
  get_connections_search: () => search,
  set_connections_search: (a) => {
    search = a.value;
  },
  get_app_update_available: () => true,
  set_app_update_available: () => null,
  get_wait_app_restart: () => false,
  set_wait_app_restart: () => null,
  get_theme: () => theme,
  set_theme: (a) => {
    theme = a.theme;
  },
  font_families: () => ["DejaVu Sans", "DejaVu Sans Mono", "Fira Code", "Noto Sans", "Source Code Pro"],
  get_storage: (a) => storage.get(`${a.cid}/${a.key}`) ?? "null",
  set_storage: (a) => void storage.set(`${a.cid}/${a.key}`, a.value),
  delete_storage: (a) => void storage.delete(`${a.cid}/${a.key}`),
  provider_list: () => providers,
  create_provider: (a) => {
    providers = [...providers, { id: ++nextId, ...a }];
    return nextId;
  },
  update_provider: (a) => {
    providers = providers.map((p) => (p.id === a.id ? a : p));
  },
  delete_provider: (a) => {
    providers = providers.filter((p) => p.id !== a.id);
  },
  agent_list: () => agents,
  create_agent: (a) => {
    agents = [...agents, { id: ++nextId, ...a }];
    return nextId;
  },
  update_agent: (a) => {
    agents = agents.map((x) => (x.id === a.id ? a : x));
  },
  delete_agent: (a) => {
    agents = agents.filter((x) => x.id !== a.id);
  },
  query_list: () => [{ qid: "q1", name: "Monthly revenue" }],
  query_history_list: () => [],
  statements_position: (a) =>
    a.sql
      .split("\n")
      .flatMap((line: string, i: number) =>
        line.trim() ? [{ startLine: i + 1, startColumn: 1, endLine: i + 1, endColumn: line.length + 1 }] : [],
      ),
  statement_readonly: (a) => /^\s*(select|with|explain|show)/i.test(a.sql),
  ddl_type: () => ({ table: false, suggest: false }),
  format: (a) => a.sql,
  minify: (a) => a.sql.replace(/\s+/g, " ").trim(),
  get_macos_titlebar_height: () => 38,
  sql_select: (a) => demoSelect(a.sql),
  sql_query: (a) => demoQuery(a.sql),
  "shell:app_version": () => "0.1.0",
  "shell:update_check": () => ({ version: "0.2.0", date: null, body: null }),
  "shell:menu_popup": () => null,
  "shell:dialog_open": () => null,
  "shell:dialog_save": () => null,
};

export const transport: Transport = {
  async invoke(command, body) {
    const h = handlers[command];
    if (!h)
      return command.startsWith("shell:") || command.startsWith("show_") || command === "new_database_window"
        ? ok(null)
        : fail(`unknown command ${command}`);
    try {
      return ok(h(JSON.parse(body)));
    } catch (e) {
      return fail(String(e));
    }
  },
  async piece() {
    return fail("the demo answers every reply whole");
  },
  async emit(name, body) {
    window.__QX_EVENT__?.(name, JSON.parse(body));
  },
};

// Looks for `find`'s answer now and then every `ms` until there is one, then acts on it.
function whenFound<T>(find: () => T | null | undefined, act: (found: T) => void, ms = 20): void {
  const poll = () => {
    const found = find();
    if (found) act(found);
    else setTimeout(poll, ms);
  };
  poll();
}

// "#select" opens the editor of the first connection, "#tab=NAME" starts settings on a tab,
// so that screenshots can show them without clicking.
const hash = new URLSearchParams(location.hash.slice(1));
if (hash.has("tab")) window.__DEFAULT_TAB = hash.get("tab")!;
if (hash.has("select")) {
  // Clicks until the editor shows: a click that lands before the list settles is lost.
  const click = () => {
    if (document.querySelector(".editor")) return;
    document.querySelector<HTMLElement>(".conn-item")?.click();
    setTimeout(click, 50);
  };
  setTimeout(click, 20);
}
if (location.pathname.endsWith("database.html") || location.pathname.endsWith("backup.html")) {
  window.__CONNECTION = JSON.stringify(connections[0]);
}
if (hash.has("new"))
  whenFound(
    () => document.querySelector<HTMLElement>(".placeholder .btn"),
    (b) => b.click(),
  );
// "#table=NAME" opens a table view once the tree shows it; the time until its first rows are
// drawn is written to the console.
if (hash.has("table")) {
  const name = hash.get("table")!;
  whenFound(
    () => [...document.querySelectorAll<HTMLElement>(".tree-item")].find((e) => e.textContent?.includes(name)),
    (item) => {
      const t0 = performance.now();
      item.dispatchEvent(new MouseEvent("dblclick", { bubbles: true }));
      whenFound(
        () => document.querySelector(".grid-row .grid-cell"),
        () => console.log(`first rows drawn after ${Math.round(performance.now() - t0)} ms`),
        5,
      );
    },
  );
}
// "#editor" opens an empty query tab.
if (hash.has("editor"))
  whenFound(
    () =>
      document.querySelector(".tree-item") &&
      [...document.querySelectorAll<HTMLElement>(".btn.primary")].find((e) => e.textContent === "New Query"),
    (b) => b.click(),
  );
if (hash.has("lang")) localStorage.setItem("language", hash.get("lang")!);
