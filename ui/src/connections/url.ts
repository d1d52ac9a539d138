import type { ConnectionConfig, UrlOption } from "../bridge/types";
import { kindInfo, newConfig, normalizeConfig } from "./kinds";
import type { Json, Obj } from "./schema";

// Connection settings as a URL and back. One table gives each kind its scheme and a place for each
// setting: host, port, user and password in theirs, the database in the path, the rest as query members.
// SSH tunnels, certificates, keys and `initial` never go into a URL. Kinds whose settings are not a host
// and a database (or a file) have no entry, and so no URL.

type Path = readonly string[];

interface Member {
  name: string; // the query member
  path: Path; // the setting
  bool?: true; // written "true"/"false"
  values?: Record<string, string>; // setting value -> URL text
  read?: Record<string, string>; // other URL texts accepted (lower case) -> setting value
}

interface UrlKind {
  kind: string;
  scheme: string;
  also?: string[]; // further schemes read as this one
  tls?: { scheme: string; path: Path }; // a second scheme that turns a boolean setting on (rediss)
  variant?: { path: Path; name: string }; // only settings whose union at `path` is this variant
  noUrl?: (o: Obj) => boolean; // settings that a URL cannot carry (an encryption key)
  host?: Path;
  port?: Path;
  user?: Path;
  password?: Path;
  passwordVariant?: { path: Path; name: string }; // the password belongs to this variant of a union
  database?: Path[]; // one path segment each
  file?: Path; // the URL's path is the file path
  query: Member[];
}

const PG_MODES = {
  Disabled: "disable",
  Allow: "allow",
  Preferred: "prefer",
  Required: "require",
  VerifyCa: "verify-ca",
  VerifyFull: "verify-full",
};
const MYSQL_MODES = { Disabled: "DISABLED", Required: "REQUIRED", RequiredVerify: "VERIFY_IDENTITY" };

const readonly: Member = { name: "readonly", path: ["readonly"], bool: true };
const sslmode: Member = { name: "sslmode", path: ["tls", "mode"], values: PG_MODES };
// VERIFY_CA checks the chain; our nearest mode checks the chain and the name, the safer reading.
const sslMode: Member = { name: "ssl-mode", path: ["tls", "mode"], values: MYSQL_MODES, read: { verify_ca: "RequiredVerify" } };
const protocol: Member = { name: "protocol", path: ["protocol"], values: { http: "http", https: "https" } };
const insecure: Member = { name: "insecure", path: ["allow_invalid_certs"], bool: true };

const server = { host: ["host"], port: ["port"], user: ["user"], password: ["password"] } as const;
const postgres = (kind: string, scheme: string, also?: string[]): UrlKind => ({
  kind,
  scheme,
  also,
  ...server,
  database: [["database"]],
  query: [sslmode, readonly],
});
const mysql = (kind: string, scheme: string): UrlKind => ({
  kind,
  scheme,
  ...server,
  database: [["database"]],
  query: [sslMode, readonly],
});
const http = (kind: string, scheme: string): UrlKind => ({
  kind,
  scheme,
  ...server,
  database: [["database"]],
  query: [protocol, readonly],
});
const trino = (kind: string, scheme: string): UrlKind => ({
  kind,
  scheme,
  host: ["host"],
  port: ["port"],
  user: ["user"],
  password: ["auth", "options", "password"],
  passwordVariant: { path: ["auth"], name: "password" },
  database: [["catalog"], ["schema"]],
  query: [protocol, insecure, readonly],
});
const tursoFile = (scheme: string, name: string): UrlKind => ({
  kind: "Turso",
  scheme,
  variant: { path: ["database"], name },
  file: ["database", "options", "path"],
  query: [readonly],
  noUrl: (o) => get(o, ["database", "options", "encryption"]) != null,
});

export const URL_KINDS: readonly UrlKind[] = [
  { kind: "SQLite", scheme: "sqlite", file: ["path"], query: [readonly] },
  { kind: "DuckDB", scheme: "duckdb", file: ["path"], query: [readonly] },
  tursoFile("libsql", "libsql"),
  tursoFile("turso", "turso"),
  postgres("PostgreSQL", "postgres", ["postgresql"]),
  postgres("CockroachDB", "cockroachdb"),
  { kind: "QuestDB", scheme: "questdb", ...server, query: [sslmode, readonly] },
  mysql("MySQL", "mysql"),
  mysql("MariaDB", "mariadb"),
  { kind: "Manticore Search", scheme: "manticore", host: ["host"], port: ["port"], query: [sslMode, readonly] },
  {
    kind: "MSSQL",
    scheme: "sqlserver",
    host: ["host"],
    port: ["port"],
    user: ["auth", "options", "user"],
    password: ["auth", "options", "password"],
    passwordVariant: { path: ["auth"], name: "sqlserver" },
    database: [["database"]],
    query: [{ name: "auth", path: ["auth", "type"], values: { sqlserver: "sqlserver", integrated: "integrated" } }, readonly],
  },
  http("ClickHouse", "clickhouse"),
  http("Databend", "databend"),
  trino("Trino", "trino"),
  trino("Presto", "presto"),
  { kind: "Rqlite", scheme: "rqlite", ...server, query: [{ name: "https", path: ["https"], bool: true }, insecure, readonly] },
  { kind: "Kestrune", scheme: "kestrune", host: ["host"], port: ["port"], password: ["password"], database: [["path"]], query: [readonly] },
  {
    kind: "Redis",
    scheme: "redis",
    tls: { scheme: "rediss", path: ["tls", "enabled"] },
    host: ["host"],
    port: ["port"],
    user: ["username"],
    password: ["password"],
    query: [{ name: "insecure", path: ["tls", "insecure"], bool: true }, readonly],
  },
];

function get(o: Json | undefined, path: Path): Json | undefined {
  let v: Json | undefined = o;
  for (const k of path) v = v !== null && typeof v === "object" && !Array.isArray(v) ? (v as Obj)[k] : undefined;
  return v;
}

function set(o: Obj, path: Path, value: Json): Obj {
  const [head, ...rest] = path;
  const child = o[head];
  const inner = child !== null && typeof child === "object" && !Array.isArray(child) ? (child as Obj) : {};
  return { ...o, [head]: rest.length === 0 ? value : set(inner, rest, value) };
}

const isVariant = (o: Obj, v: { path: Path; name: string } | undefined) => !v || get(o, [...v.path, "type"]) === v.name;

// The URL's own escapes stay escapes: "%" is written "%25" before encode_url, which leaves escapes alone.
const escapePercent = (s: string) => s.replaceAll("%", "%25");
const escapeSegment = (s: string) => escapePercent(s).replaceAll("/", "%2F");

// Escapes of well-formed UTF-8 decoded; any other "%" kept as it is.
export function percentDecode(s: string): string {
  return s.replace(/(%[0-9A-Fa-f]{2})+/g, (run) => {
    const escapes = run.match(/%[0-9A-Fa-f]{2}/g)!;
    let out = "";
    for (let i = 0; i < escapes.length;) {
      let taken = 0;
      for (let n = 1; n <= 4 && i + n <= escapes.length && taken === 0; n++) {
        try {
          out += decodeURIComponent(escapes.slice(i, i + n).join(""));
          taken = n;
        } catch {
          // a longer sequence may still be one character
        }
      }
      if (taken === 0) {
        out += escapes[i];
        taken = 1;
      }
      i += taken;
    }
    return out;
  });
}

function entryFor(config: ConnectionConfig): UrlKind | undefined {
  const info = kindInfo(config.type);
  if (!info) return undefined;
  const o = normalizeConfig(config).options as Obj;
  return URL_KINDS.find((k) => k.kind === info.name && isVariant(o, k.variant) && !k.noUrl?.(o));
}

// Whether the settings can be written as a URL ("Copy as URL" is enabled).
export const hasUrl = (config: ConnectionConfig) => toUrlOption(config) !== null;

const text = (v: Json | undefined) => (typeof v === "string" ? v : "");

// The encode_url argument for the settings, or null for settings without a URL. A file path must be
// absolute: the URL's path always starts with "/".
export function toUrlOption(config: ConnectionConfig): UrlOption | null {
  const entry = entryFor(config);
  if (!entry) return null;
  const normal = normalizeConfig(config);
  const o = normal.options as Obj;
  const defaults = newConfig(normal.type).options as Obj;
  const tlsOn = entry.tls !== undefined && get(o, entry.tls.path) === true;
  const option: UrlOption = {
    scheme: tlsOn ? entry.tls!.scheme : entry.scheme,
    host: null,
    username: "",
    password: null,
    port: null,
    path: "",
    query: {},
  };
  if (entry.file) {
    const path = text(get(o, entry.file));
    if (!path.startsWith("/")) return null;
    option.path = escapePercent(path);
  } else {
    option.host = text(entry.host && get(o, entry.host)) || "localhost";
    const port = entry.port && get(o, entry.port);
    if (typeof port === "number") option.port = port;
    if (entry.user) option.username = escapePercent(text(get(o, entry.user)));
    if (entry.password && isVariant(o, entry.passwordVariant)) {
      const password = text(get(o, entry.password));
      if (password) option.password = escapePercent(password);
    }
    const segments = (entry.database ?? []).map((p) => text(get(o, p)));
    while (segments.length > 0 && segments[segments.length - 1] === "") segments.pop();
    if (segments.length > 0) option.path = "/" + segments.map(escapeSegment).join("/");
  }
  for (const m of entry.query) {
    const v = get(o, m.path);
    if (v === undefined || v === null || JSON.stringify(v) === JSON.stringify(get(defaults, m.path))) continue;
    if (m.bool) option.query[m.name] = v ? "true" : "false";
    else if (m.values && typeof v === "string" && m.values[v] !== undefined) option.query[m.name] = m.values[v];
  }
  return option;
}

export interface Imported {
  config: ConnectionConfig;
  ignored: string[]; // URL parts that no setting takes, as "name=value" for query members
}

export class UnknownSchemeError extends Error {}

function readMember(m: Member, raw: string): Json | undefined {
  const lower = raw.toLowerCase();
  if (m.bool) return ["true", "1", "yes"].includes(lower) ? true : ["false", "0", "no"].includes(lower) ? false : undefined;
  const found = Object.entries(m.values ?? {}).find(([, url]) => url.toLowerCase() === lower);
  return found ? found[0] : m.read?.[lower];
}

// Settings from a decode_url reply: only the places the table maps are filled; everything else the URL
// holds is listed as ignored and never applied.
export function fromUrlOption(option: UrlOption): Imported {
  const scheme = option.scheme.toLowerCase();
  const entry = URL_KINDS.find((k) => k.scheme === scheme || k.tls?.scheme === scheme || k.also?.includes(scheme));
  if (!entry) throw new UnknownSchemeError(scheme);
  const base = newConfig(entry.kind);
  let o = base.options as Obj;
  const ignored: string[] = [];
  if (entry.variant) o = set(o, [...entry.variant.path, "type"], entry.variant.name);
  if (entry.tls) o = set(o, entry.tls.path, scheme === entry.tls.scheme);
  const place = (path: Path | undefined, name: string, value: string | null, what: Json) => {
    if (value === null || value === "") return;
    if (path) o = set(o, path, what);
    else ignored.push(name);
  };
  if (entry.file) {
    if (option.host) ignored.push("host");
    if (option.username) ignored.push("user");
    if (option.password !== null) ignored.push("password");
    if (option.port !== null) ignored.push("port");
    o = set(o, entry.file, percentDecode(option.path));
  } else {
    place(entry.host, "host", option.host, option.host);
    if (option.port !== null) place(entry.port, "port", String(option.port), option.port);
    place(entry.user, "user", option.username, percentDecode(option.username));
    if (option.password !== null && option.password !== "") {
      if (entry.passwordVariant && !isVariant(o, entry.passwordVariant))
        o = set(o, [...entry.passwordVariant.path, "type"], entry.passwordVariant.name);
      place(entry.password, "password", option.password, percentDecode(option.password));
    }
    const segments = option.path
      .split("/")
      .slice(1)
      .filter((s, i, all) => s !== "" || i < all.length - 1);
    const places = entry.database ?? [];
    segments.forEach((s, i) => {
      if (i < places.length) o = set(o, places[i], percentDecode(s));
      else ignored.push("path");
    });
  }
  for (const [name, value] of Object.entries(option.query)) {
    const m = entry.query.find((x) => x.name === name);
    const v = m && readMember(m, value);
    if (m && v !== undefined) o = set(o, m.path, v);
    else ignored.push(`${name}=${value}`);
  }
  return { config: normalizeConfig({ type: base.type, options: o }), ignored: [...new Set(ignored)] };
}

// The clipboard holds a URL worth offering: at most 2048 characters that begin, after optional white
// space, with letters, digits or hyphens and a colon.
export const clipboardUrl = (text: string) => text.length <= 2048 && /^\s*[A-Za-z0-9-]+:/.test(text);
