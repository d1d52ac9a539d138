import type { BackupConfig, ConnectionItem } from "../bridge/types";
export type { BackupConfig };

// The settings the core reads as a BackupConfig, one record per dump tool.
export type BackupKind = BackupConfig["type"];
export const BACKUP_KINDS: readonly BackupKind[] = ["SQLite", "DuckDB", "PostgreSQL", "MySQL", "Redis"];
export const FORMATS = ["Plain", "Custom", "Tar"] as const;
export const STATEMENTS = ["Copy", "Insert", "Column Insert"] as const;

type Obj = Record<string, any>;

export const TOOL_KEY: Record<BackupKind, string> = {
  SQLite: "sqlite3_path",
  DuckDB: "duckdb_path",
  PostgreSQL: "pg_dump_path",
  MySQL: "mysqldump_path",
  Redis: "redis_cli_path",
};

export const DEFAULT_TOOL: Record<BackupKind, string> = {
  SQLite: "sqlite3",
  DuckDB: "duckdb",
  PostgreSQL: "pg_dump",
  MySQL: "mysqldump",
  Redis: "redis-cli",
};

const text = (v: unknown, fallback = ""): string => (v === null || v === undefined || v === "" ? fallback : String(v));
const optional = (v: unknown): string | null => (v === null || v === undefined ? null : String(v));

// The first settings of a backup of this connection, or null for a kind no dump tool serves.
export function initialConfig(record: ConnectionItem, toolPath: string): BackupConfig | null {
  const kind = record.config.type as BackupKind;
  if (!BACKUP_KINDS.includes(kind)) return null;
  const o: Obj = (record.config as any).options ?? {};
  const proxy = o.proxy ?? null;
  const tool = { [TOOL_KEY[kind]]: toolPath };
  switch (kind) {
    case "SQLite":
    case "DuckDB":
      return { type: kind, options: { ...tool, database_path: text(o.path), tables: [] } };
    case "PostgreSQL":
      return {
        type: kind,
        options: {
          ...tool,
          host: text(o.host, "localhost"),
          port: text(o.port, "5432"),
          username: text(o.user),
          password: text(o.password),
          database: text(o.database),
          format: "Plain",
          statement: "Copy",
          schemas: [],
          exclude_schemas: [],
          tables: [],
          exclude_tables: [],
          flags: [],
          custom: "",
          proxy,
        },
      };
    case "MySQL":
      return {
        type: kind,
        options: {
          ...tool,
          host: text(o.host, "localhost"),
          port: text(o.port, "3306"),
          username: text(o.user),
          password: optional(o.password),
          databases: o.database ? [String(o.database)] : [],
          tables: [],
          ignore_tables: [],
          flags: [],
          custom: "",
          proxy,
        },
      };
    case "Redis":
      return {
        type: kind,
        options: {
          ...tool,
          host: text(o.host, "localhost"),
          port: text(o.port, "6379"),
          username: optional(o.username),
          password: optional(o.password),
          tls: o.tls ? { enabled: !!o.tls.enabled, insecure: !!o.tls.insecure } : null,
          proxy,
        },
      };
  }
}

export const suffixOf = (kind: BackupKind) => (kind === "Redis" ? "rdb" : "sql");
export const defaultPath = (kind: BackupKind) => `~/Downloads/{name}_{datetime}.${suffixOf(kind)}`;
export const usesDefaultPath = (template: string) => template.trim() === "";
export const folderPath = (folder: string, kind: BackupKind) => `${folder.replace(/\/+$/, "")}/{name}_{datetime}.${suffixOf(kind)}`;

const pad = (n: number, w = 2) => String(n).padStart(w, "0");

// The output path of a run: the template (or the default), {name} and {datetime} filled in, trimmed. A "/" in
// the connection's name would put the file into another folder, so it becomes "_".
export function resolvePath(template: string, kind: BackupKind, name: string, now: Date): string {
  const datetime =
    `${now.getFullYear()}${pad(now.getMonth() + 1)}${pad(now.getDate())}_` +
    `${pad(now.getHours())}${pad(now.getMinutes())}${pad(now.getSeconds())}`;
  return (usesDefaultPath(template) ? defaultPath(kind) : template)
    .replaceAll("{name}", name.replaceAll("/", "_"))
    .replaceAll("{datetime}", datetime)
    .trim();
}

// Bytes in decimal units, one decimal below 10 of a unit.
export function formatSize(bytes: number): string {
  const units = ["B", "KB", "MB", "GB", "TB"];
  let v = bytes;
  let u = 0;
  while (v >= 1000 && u < units.length - 1) {
    v /= 1000;
    u++;
  }
  if (u === 0) return `${bytes} B`;
  return `${v < 10 ? v.toFixed(1) : Math.floor(v)} ${units[u]}`;
}

export const clockTime = (d: Date) => `${pad(d.getHours())}:${pad(d.getMinutes())}:${pad(d.getSeconds())}.${pad(d.getMilliseconds(), 3)}`;

export type LogLevel = "info" | "success" | "error";
export interface LogLine {
  time: string;
  text: string;
  level: LogLevel;
}

export interface BackupEvent {
  type: "stdout" | "stdoutcompleted" | "stderr" | "exit" | "exitwithkill" | "exitwithsignal" | "ioerror";
  value?: number | string;
}

// The log line of an event (none for "stdout", shown as the running size) and whether it ends the run.
export function eventLine(e: BackupEvent, path: string): { line: Omit<LogLine, "time"> | null; ends: boolean } {
  switch (e.type) {
    case "stdout":
      return { line: null, ends: false };
    case "stderr":
      return { line: { text: `Stderr: ${String(e.value ?? "").replace(/\n$/, "")}`, level: "info" }, ends: false };
    case "stdoutcompleted":
      return { line: { text: `Backup completed: ${path}`, level: "success" }, ends: true };
    // The core renames its temporary file to the path only after a whole copy and exit code 0; otherwise
    // nothing is left under the path, and the log says so.
    case "exit":
      return e.value === 0
        ? { line: { text: "Exit code: 0", level: "success" }, ends: true }
        : { line: { text: `Exit code: ${e.value}: backup failed, nothing written to ${path}`, level: "error" }, ends: true };
    // Only a Cancel kills the tool this way; a failed write reports itself as "ioerror" and ends there.
    case "exitwithkill":
      return { line: { text: `Exit with kill: backup cancelled, nothing written to ${path}`, level: "error" }, ends: true };
    case "exitwithsignal":
      return { line: { text: `Exit with signal ${e.value}: backup failed, nothing written to ${path}`, level: "error" }, ends: true };
    case "ioerror":
      return { line: { text: `IO Error: ${e.value}: backup failed, nothing written to ${path}`, level: "error" }, ends: true };
  }
  return { line: null, ends: false };
}

// A comma-separated list as the core's text list.
export const splitList = (s: string): string[] =>
  s
    .split(",")
    .map((x) => x.trim())
    .filter((x) => x !== "");
