import { KV_KINDS, SQL_KINDS, type ConnectionConfig } from "../bridge/types";
import { initialRecord, normalizeRecord, type Field, type Obj } from "./schema";

// The settings record of every connection kind, field by field in declaration order.

const tlsFiles: Field[] = [
  { key: "cert", t: "optText", multiline: true, file: "pem" },
  { key: "key", t: "optText", multiline: true, file: "pem" },
  { key: "ca", t: "optText", multiline: true, file: "pem" },
];

const pgTls: Field = {
  key: "tls",
  t: "record",
  fields: [
    { key: "mode", t: "enum", values: ["Disabled", "Allow", "Preferred", "Required", "VerifyCa", "VerifyFull"], init: "Preferred" },
    { key: "config", t: "record", fields: tlsFiles },
  ],
};

const mysqlTls: Field = {
  key: "tls",
  t: "record",
  fields: [
    // The core reads any other mode name as Disabled.
    { key: "mode", t: "enum", values: ["Required", "RequiredVerify", "Disabled"], init: "Disabled" },
    { key: "config", t: "record", fields: tlsFiles },
  ],
};

const redisTls: Field = {
  key: "tls",
  t: "record",
  fields: [
    { key: "enabled", t: "bool" },
    { key: "insecure", t: "bool" },
    { key: "config", t: "record", fields: tlsFiles },
  ],
};

const proxy: Field = {
  key: "proxy",
  t: "union",
  optional: true,
  init: "ssh",
  variants: [
    {
      name: "ssh",
      fields: [
        { key: "host", t: "text" },
        { key: "port", t: "port", placeholder: "22" },
        { key: "user", t: "text" },
        {
          key: "auth",
          t: "union",
          init: "password",
          variants: [
            { name: "password", fields: [{ key: "password", t: "text", secret: true }] },
            {
              name: "key",
              fields: [
                { key: "key", t: "text", multiline: true, file: "key", label: "privateKey" },
                { key: "password", t: "optText", secret: true, label: "passphrase" },
              ],
            },
            { name: "agent", fields: [{ key: "agent_endpoint", t: "optText", label: "agentEndpoint" }] },
          ],
        },
      ],
    },
  ],
};

const readonly: Field = { key: "readonly", t: "bool" };
const initial: Field = { key: "initial", t: "optText", multiline: true };
const host = (placeholder = "localhost"): Field => ({ key: "host", t: "optText", placeholder });
const port = (p: number): Field => ({ key: "port", t: "port", placeholder: String(p) });
const protocol: Field = { key: "protocol", t: "enum", values: ["http", "https"], init: "https" };
const filePath: Field = { key: "path", t: "text" };

const postgres = (p: number, user: string, db: string): Field[] => [
  host(),
  port(p),
  { key: "user", t: "text", init: user },
  { key: "password", t: "text", secret: true },
  { key: "database", t: "text", init: db },
  readonly,
  initial,
  pgTls,
  proxy,
];

const mysql: Field[] = [
  host(),
  port(3306),
  { key: "user", t: "text", init: "root" },
  { key: "password", t: "optText", secret: true },
  { key: "database", t: "optText" },
  readonly,
  initial,
  mysqlTls,
  proxy,
];

const httpEngine = (defaultPorts: string): Field[] => [
  protocol,
  { key: "host", t: "text", init: "localhost" },
  { key: "port", t: "port", placeholder: defaultPorts },
  { key: "user", t: "text" },
  { key: "password", t: "text", secret: true },
  { key: "database", t: "text" },
  readonly,
  proxy,
];

const trinoLike: Field[] = [
  { ...protocol, init: "http" } as Field,
  { key: "host", t: "text", init: "localhost" },
  { key: "port", t: "port", placeholder: "8080 / 443" },
  { key: "user", t: "text" },
  {
    key: "auth",
    t: "union",
    init: "none",
    variants: [
      { name: "none", fields: null },
      { name: "password", fields: [{ key: "password", t: "text", secret: true }] },
      { name: "jwt", fields: [{ key: "token", t: "text", secret: true }] },
    ],
  },
  { key: "catalog", t: "text" },
  { key: "schema", t: "text" },
  { key: "allow_invalid_certs", t: "bool" },
  readonly,
  proxy,
];

const fileDb: Field[] = [filePath, readonly, initial];

const cloudflare = (own: Field[], tail: Field[] = []): Field[] => [
  { key: "account_id", t: "text" },
  ...own,
  { key: "api_token", t: "text", secret: true },
  ...tail,
  readonly,
];

export type Family = "file" | "server" | "http" | "cloud" | "kv";

export interface KindInfo {
  name: string;
  family: Family;
  fields: readonly Field[];
  color: string;
  abbr: string;
}

const K = (name: string, family: Family, fields: Field[], color: string, abbr: string): KindInfo => ({
  name,
  family,
  fields,
  color,
  abbr,
});

export const KINDS: readonly KindInfo[] = [
  K("SQLite", "file", fileDb, "#3b82c4", "SL"),
  K("SQLCipher", "file", [filePath, readonly, { key: "key", t: "text", secret: true }, initial], "#2f6f9f", "SC"),
  K("PostgreSQL", "server", postgres(5432, "postgres", "postgres"), "#336791", "PG"),
  K("CockroachDB", "server", postgres(26257, "root", "defaultdb"), "#6933ff", "CR"),
  K(
    "QuestDB",
    "server",
    [
      { key: "protocol", t: "enum", values: ["pgwire"], init: "pgwire" },
      host(),
      port(8812),
      { key: "user", t: "text", init: "admin" },
      { key: "password", t: "text", secret: true },
      readonly,
      pgTls,
      proxy,
    ],
    "#a23154",
    "QD",
  ),
  K("MySQL", "server", mysql, "#00758f", "MY"),
  K("MariaDB", "server", mysql, "#a0522d", "MA"),
  K("Manticore Search", "server", [host(), port(9306), readonly, initial, mysqlTls, proxy], "#2d9c6a", "MS"),
  K(
    "MSSQL",
    "server",
    [
      host(),
      port(1433),
      {
        key: "auth",
        t: "union",
        init: "sqlserver",
        variants: [
          {
            name: "sqlserver",
            fields: [
              { key: "user", t: "text", init: "sa" },
              { key: "password", t: "text", secret: true },
            ],
          },
          { name: "integrated", fields: null },
        ],
      },
      { key: "database", t: "text", init: "master" },
      readonly,
      initial,
    ],
    "#cc2927",
    "SS",
  ),
  K("ClickHouse", "http", httpEngine("8123 / 8443"), "#e6b800", "CH"),
  K("Databend", "http", httpEngine("8000 / 443"), "#1f6feb", "DB"),
  K(
    "BigQuery",
    "cloud",
    [
      { key: "project_id", t: "optText" },
      { key: "dataset", t: "optText" },
      {
        key: "auth",
        t: "union",
        init: "jsonkey",
        variants: [{ name: "jsonkey", fields: [{ key: "content", t: "optText", multiline: true, file: "json", label: "jsonKey" }] }],
      },
      readonly,
    ],
    "#4285f4",
    "BQ",
  ),
  K("Trino", "http", trinoLike, "#dd00a1", "TR"),
  K("Presto", "http", trinoLike, "#5890ff", "PR"),
  K(
    "Databricks",
    "cloud",
    [
      { ...protocol } as Field,
      { key: "host", t: "text" },
      { key: "port", t: "port", placeholder: "443" },
      { key: "http_path", t: "text" },
      { key: "auth", t: "union", init: "token", variants: [{ name: "token", fields: [{ key: "token", t: "text", secret: true }] }] },
      { key: "catalog", t: "optText" },
      { key: "schema", t: "optText" },
      { key: "allow_invalid_certs", t: "bool" },
      readonly,
      proxy,
    ],
    "#ff3621",
    "DX",
  ),
  K("DuckDB", "file", fileDb, "#c9a400", "DK"),
  K(
    "Turso",
    "file",
    [
      {
        key: "database",
        t: "union",
        init: "libsql",
        aliases: { file: "libsql" },
        variants: [
          { name: "libsql", fields: [filePath] },
          {
            name: "turso",
            fields: [
              filePath,
              {
                key: "encryption",
                t: "record",
                optional: true,
                fields: [
                  { key: "cipher", t: "text", init: "aegis256" },
                  { key: "key", t: "text", secret: true },
                ],
              },
            ],
          },
          {
            name: "remote",
            fields: [
              { key: "url", t: "text" },
              { key: "token", t: "text", secret: true },
            ],
          },
        ],
      },
      readonly,
      initial,
    ],
    "#4ff8d2",
    "TU",
  ),
  K(
    "Rqlite",
    "http",
    [
      { key: "https", t: "bool" },
      host(),
      port(4001),
      { key: "user", t: "optText" },
      { key: "password", t: "optText", secret: true },
      { key: "allow_invalid_certs", t: "bool" },
      readonly,
      proxy,
    ],
    "#2b6cb0",
    "RQ",
  ),
  K(
    "Kestrune",
    "server",
    [host(), port(4567), { key: "path", t: "text" }, { key: "password", t: "text", secret: true }, readonly, initial, proxy],
    "#7c3aed",
    "KS",
  ),
  K(
    "Cloudflare D1",
    "cloud",
    cloudflare([{ key: "database_id", t: "text" }], [{ key: "api_origin", t: "optText", placeholder: "https://api.cloudflare.com" }]),
    "#f38020",
    "D1",
  ),
  K("Workers Analytics Engine", "cloud", cloudflare([]), "#f6821f", "AE"),
  K("R2 SQL", "cloud", cloudflare([{ key: "bucket_name", t: "text" }]), "#f48120", "R2"),
  K(
    "Cloudflare Workers KV",
    "kv",
    [{ key: "account_id", t: "text" }, { key: "api_token", t: "text", secret: true }, { key: "default_namespace", t: "text" }, readonly],
    "#fbad41",
    "KV",
  ),
  K(
    "Redis",
    "kv",
    [host(), port(6379), { key: "username", t: "optText" }, { key: "password", t: "optText", secret: true }, readonly, redisTls, proxy],
    "#d82c20",
    "RD",
  ),
  K(
    "S3",
    "kv",
    [
      { key: "access_key", t: "text" },
      { key: "secret_key", t: "text", secret: true },
      { key: "endpoint", t: "text" },
      { key: "region", t: "text" },
      { key: "default_bucket", t: "text" },
      { key: "list_all_buckets", t: "bool" },
      readonly,
    ],
    "#569a31",
    "S3",
  ),
];

// Names that the core also reads, mapped to the name it writes.
const KIND_ALIASES: Record<string, string> = { LibSQL: "Turso", Velobase: "Rqlite" };

// Kinds this build can open a connection of (every kind the core knows); the settings of others, as an older
// or newer build wrote them, are kept, edited and exported only.
const CONNECTABLE: ReadonlySet<string> = new Set<string>([...SQL_KINDS, ...KV_KINDS]);
export const isConnectable = (kind: string): boolean => CONNECTABLE.has(kind);

export function kindInfo(name: string): KindInfo | undefined {
  const n = KIND_ALIASES[name] ?? name;
  return KINDS.find((k) => k.name === n);
}

export function newConfig(kind: string): ConnectionConfig {
  const info = kindInfo(kind)!;
  return { type: info.name, options: initialRecord(info.fields) };
}

// The config in exactly the form the core writes it; unknown kinds pass through untouched.
export function normalizeConfig(config: ConnectionConfig): ConnectionConfig {
  const info = kindInfo(config.type);
  if (!info) return config;
  return { type: info.name, options: normalizeRecord(info.fields, config.options) };
}

// One line under the connection's name in the list.
export function describeConfig(config: ConnectionConfig): string {
  const o = config.options as Obj;
  const str = (v: unknown) => (typeof v === "string" ? v : "");
  const info = kindInfo(config.type);
  if (!info) return config.type;
  if (info.family === "file") {
    const db = o.database as Obj | undefined;
    if (db && typeof db === "object") {
      const opts = (db.options ?? {}) as Obj;
      return str(opts.path) || str(opts.url);
    }
    return str(o.path);
  }
  if (typeof o.account_id === "string") return o.account_id;
  if (typeof o.project_id === "string") return o.project_id;
  if (typeof o.endpoint === "string") return o.endpoint;
  const h = str(o.host) || "localhost";
  const p = typeof o.port === "number" ? `:${o.port}` : "";
  const user = str(o.user) || str(o.username);
  return `${user ? user + "@" : ""}${h}${p}`;
}
