// Records exchanged with the core.

// The connection kinds the core knows, by the name its settings carry; the key-value stores among them open
// the key-value page, the others the SQL one.
export const KV_KINDS = ["Cloudflare Workers KV", "Redis", "S3"] as const;
export const SQL_KINDS = [
  "SQLite",
  "SQLCipher",
  "PostgreSQL",
  "CockroachDB",
  "QuestDB",
  "MySQL",
  "MariaDB",
  "Manticore Search",
  "MSSQL",
  "ClickHouse",
  "Databend",
  "BigQuery",
  "Trino",
  "Presto",
  "Databricks",
  "DuckDB",
  "Turso",
  "Rqlite",
  "Kestrune",
  "Cloudflare D1",
  "Workers Analytics Engine",
  "R2 SQL",
] as const;
export type KvKind = (typeof KV_KINDS)[number];
export type SqlKind = (typeof SQL_KINDS)[number];

export interface ConnectionConfig {
  type: string;
  options: Record<string, unknown>;
}

// The settings of one backup: the dump tool's kind and its record (the core reads and checks it).
export interface BackupConfig {
  type: "SQLite" | "DuckDB" | "PostgreSQL" | "MySQL" | "Redis";
  options: Record<string, any>;
}

export interface ConnectionItem {
  cid: string;
  name: string;
  config: ConnectionConfig;
}

export type Theme = "auto" | "light" | "dark";

export interface ProviderItem {
  id: number;
  name: string;
  config: Record<string, unknown>;
  models: unknown[];
}

export interface AgentItem {
  id: number;
  name: string;
  instructions: string;
}

export interface ChatListItem {
  id: number;
  name: string;
  lastMessageAt: number;
  lastAccessedAt: number;
}

export type CurveType = "bump" | "linear" | "monotone" | "step" | "stepBefore" | "stepAfter";
export interface BarItem {
  dataKey: string;
  barSize: number;
  fill: string;
}
export interface LineItem {
  dataKey: string;
  stroke: string;
  type: CurveType;
}
export interface AreaItem {
  dataKey: string;
  fill: string;
  type: CurveType;
}
export interface ComposedChartConfig {
  axis: { x: { hidden: boolean }; y: { hidden: boolean } };
  layout: "horizontal" | "vertical";
  categoryDataKey: string;
  bars: BarItem[];
  lines: LineItem[];
  areas: AreaItem[];
}
export interface PieChartConfig {
  nameKey: string;
  dataKey: string;
  startColorIndex: number;
}
export type WidgetOptions =
  | { type: "table"; config: Record<string, never> }
  | { type: "composed"; config: ComposedChartConfig }
  | { type: "pie"; config: PieChartConfig };
export interface WidgetConfig {
  name: string;
  source: string;
  interval: number;
  options: WidgetOptions;
}
export interface WidgetItem {
  wid: string;
  width: number;
  height: number;
  x: number;
  y: number;
  config: WidgetConfig;
}

export interface UrlOption {
  scheme: string;
  host: string | null;
  username: string;
  password: string | null;
  port: number | null;
  path: string;
  query: Record<string, string>;
}

export interface UpdateInfo {
  version: string;
  date?: string | null;
  body?: string | null;
}

export interface FileFilter {
  name: string;
  extensions: string[];
}

export interface MenuItem {
  id: string;
  label: string;
  enabled?: boolean;
  separator?: boolean;
  checked?: boolean;
}

// A box in the view's CSS pixels.
export interface MenuAnchor {
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface QueryListItem {
  qid: string;
  name: string;
}

export interface HistoryItem {
  hid: string;
  content: string;
  error: string | null;
  createdAt: number;
}

// Lines and columns count from 1; the last statement's endColumn is 2^53 - 1.
export interface StatementPosition {
  startLine: number;
  startColumn: number;
  endLine: number;
  endColumn: number;
}

// The test-data commands' generator choices, in the tagged form {"type", "options"} the core reads.
export type InsertValue =
  | { type: "Default" | "Null" | "RandomBoolean" | "RandomUuid" | "RandomEmail" | "RandomDate" | "RandomTime" | "RandomDatetime" }
  | { type: "Custom"; options: { value: string; raw: boolean } }
  | { type: "RandomInteger"; options: { min: number; max: number } }
  | { type: "RandomFloat"; options: { min: number; max: number; decimals?: number } }
  | { type: "RandomText"; options: { min: number; max: number } }
  | { type: "RandomIpAddress"; options: { contain: "IPv4/IPv6" | "IPv4" | "IPv6" } }
  | { type: "RandomUnixTimestamp"; options: { ms: boolean } };

export interface BatchInsertOptions {
  entry: string;
  columns: { name: string; values: InsertValue[] }[];
  count: number;
}
