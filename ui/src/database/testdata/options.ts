import type { BatchInsertOptions, InsertValue } from "../../bridge/types";
import type { ColumnInfo, Dialect, TableRef } from "../dialect/types";

export type { BatchInsertOptions, InsertValue };

// One column of the page: whether it takes part, its chosen generator, and NULL mixed in.
export interface ColumnPlan {
  column: ColumnInfo;
  include: boolean;
  value: InsertValue;
  withNull: boolean;
}

const SQLITE_FAMILY = new Set(["SQLite", "SQLCipher", "Turso", "Rqlite", "Kestrune", "Cloudflare D1"]);

const INT_RANGES: [RegExp, number, number][] = [
  [/tinyint/, 0, 127],
  [/smallint|int2\b/, 0, 32767],
  [/bigint|int8\b/, 1, 1_000_000_000],
  [/int/, 1, 1_000_000],
];

// The text length a type allows, as in varchar(40) or character varying(40).
const declaredLength = (type: string) => {
  const m = /\((\d+)\)/.exec(type);
  return m ? Number(m[1]) : null;
};

// Numbers from 0 to 1000 that the column holds: numeric(p,s) gets s decimals and stays below 10^(p-s).
function fitting(type: string): { min: number; max: number; decimals?: number } {
  const m = /(?:numeric|decimal)\s*\(\s*(\d+)\s*,\s*(\d+)\s*\)/.exec(type);
  if (!m) return { min: 0, max: 1000 };
  const [precision, scale] = [Number(m[1]), Number(m[2])];
  const largest = 10 ** (precision - scale) - 10 ** -scale;
  return { min: 0, max: Math.max(0, Math.min(1000, Number(largest.toFixed(scale)))), decimals: scale };
}

// Values that suit a column of this catalog type, the most fitting first. Identity and auto-increment
// columns propose DEFAULT first; the page adds NULL for nullable columns itself.
export function proposals(column: ColumnInfo, kind = ""): InsertValue[] {
  const type = column.type.toLowerCase();
  const name = column.name.toLowerCase();
  const out: InsertValue[] = [];
  const generated =
    column.generated === true ||
    /nextval\(|identity|auto_increment|generated/.test(`${column.default ?? ""} ${type}`) ||
    type.includes("serial");
  if (generated) out.push({ type: "Default" });
  // SQLite's INTEGER PRIMARY KEY takes the next row id for NULL (its VALUES has no DEFAULT).
  else if (SQLITE_FAMILY.has(kind) && type === "integer" && column.primaryKey > 0) out.push({ type: "Null" });
  if (type.includes("uuid")) out.push({ type: "RandomUuid" });
  else if (type.includes("inet6")) out.push({ type: "RandomIpAddress", options: { contain: "IPv6" } });
  else if (type.includes("inet4")) out.push({ type: "RandomIpAddress", options: { contain: "IPv4" } });
  else if (/\binet\b|cidr/.test(type)) out.push({ type: "RandomIpAddress", options: { contain: "IPv4/IPv6" } });
  else if (/bool|bit\(1\)|tinyint\(1\)/.test(type)) out.push({ type: "RandomBoolean" });
  else if (/timestamp|datetime/.test(type)) out.push({ type: "RandomDatetime" }, { type: "RandomUnixTimestamp", options: { ms: false } });
  else if (/^date\b/.test(type)) out.push({ type: "RandomDate" });
  else if (/^time\b/.test(type)) out.push({ type: "RandomTime" });
  else if (/int|serial/.test(type)) {
    const [, min, max] = INT_RANGES.find(([re]) => re.test(type)) ?? INT_RANGES[3];
    out.push({ type: "RandomInteger", options: { min, max } }, { type: "RandomUnixTimestamp", options: { ms: false } });
  } else if (/real|float|double|numeric|decimal|money/.test(type)) out.push({ type: "RandomFloat", options: fitting(type) });
  else if (/char|text|clob|string|^$/.test(type)) {
    const length = declaredLength(type);
    const max = Math.max(1, Math.min(32, length ?? 32));
    if (name.includes("mail") && (length === null || length >= 30)) out.push({ type: "RandomEmail" });
    out.push({ type: "RandomText", options: { min: Math.min(8, max), max } });
    if (!name.includes("mail")) out.push({ type: "RandomEmail" });
  }
  out.push({ type: "Custom", options: { value: "", raw: false } });
  if (!generated && column.default !== null) out.push({ type: "Default" });
  return out;
}

export const initialPlan = (columns: ColumnInfo[], kind = ""): ColumnPlan[] =>
  columns.map((column) => ({ column, include: true, value: proposals(column, kind)[0], withNull: false }));

// The plan for the columns as read again: a column still there with its type keeps what was chosen for it,
// a new or changed one starts from its first proposal, and a dropped one goes.
export function replan(columns: ColumnInfo[], kind: string, before: ColumnPlan[] | null): ColumnPlan[] {
  const kept = new Map((before ?? []).map((p) => [p.column.name, p]));
  return initialPlan(columns, kind).map((fresh) => {
    const was = kept.get(fresh.column.name);
    return was && was.column.type === fresh.column.type ? { ...was, column: fresh.column } : fresh;
  });
}

// The command argument: names quoted by the connection's dialect, so that a name from the catalog stays a
// name inside the statement.
export function batchOptions(dialect: Dialect, table: TableRef, plan: ColumnPlan[], count: number): BatchInsertOptions {
  return {
    entry: dialect.qualified(table),
    columns: plan.map((p) => ({
      name: dialect.quoteIdent(p.column.name),
      values: !p.include ? [] : p.withNull && !p.column.notNull ? [p.value, { type: "Null" }] : [p.value],
    })),
    count,
  };
}
