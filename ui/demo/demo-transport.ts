// An in-page stand-in for the core, used only by the "demo" build (screenshots and layout
// work in a plain browser). It keeps its data in memory.
import type { Transport } from "../src/bridge/transport";
import { newConfig } from "../src/connections/kinds";

const enc = new TextEncoder();
const ok = (v: unknown) => ({ ok: true, body: enc.encode(JSON.stringify(v ?? null)).buffer as ArrayBuffer });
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
  set_password: () => null,
  delete_password: () => null,
  get_macos_titlebar_height: () => 38,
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
  async emit(name, body) {
    window.__QX_EVENT__?.(name, JSON.parse(body));
  },
};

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
if (hash.has("new")) {
  const open = () => {
    const b = document.querySelector<HTMLElement>(".placeholder .btn");
    if (b) b.click();
    else setTimeout(open, 20);
  };
  setTimeout(open, 20);
}
if (hash.has("lang")) localStorage.setItem("language", hash.get("lang")!);
