import type { Dialect, TableRef } from "../dialect/types";
import type { Cell, Column } from "./decode";
import { cellJson, cellPlain } from "./format";

export type CopyFormat = "tsv" | "csv" | "json" | "insert";

const csvField = (s: string) => (/[",\r\n]/.test(s) ? `"${s.split('"').join('""')}"` : s);
// Tabs and line breaks inside a cell would split it in a spreadsheet; they become spaces.
const tsvField = (s: string) => s.replace(/[\t\r\n]/g, " ");

export function copyRows(
  format: CopyFormat,
  columns: Column[],
  rows: Cell[][],
  opts: { header?: boolean; dialect?: Dialect; table?: TableRef } = {},
): string {
  const names = columns.map((c) => c.name);
  switch (format) {
    case "tsv": {
      const lines = rows.map((r) => r.map((c) => tsvField(cellPlain(c))).join("\t"));
      return (opts.header ? [names.map(tsvField).join("\t"), ...lines] : lines).join("\n");
    }
    case "csv": {
      const lines = rows.map((r) => r.map((c) => (c === null ? "" : csvField(cellPlain(c)))).join(","));
      return [...(opts.header !== false ? [names.map(csvField).join(",")] : []), ...lines].join("\r\n");
    }
    case "json":
      return JSON.stringify(
        rows.map((r) => Object.fromEntries(names.map((n, i) => [n, cellJson(r[i] ?? null)]))),
        null,
        2,
      );
    case "insert": {
      const d = opts.dialect;
      if (!d) throw new Error("INSERT needs a dialect");
      const table = opts.table ? d.qualified(opts.table) : d.quoteIdent("table");
      const cols = names.map(d.quoteIdent).join(", ");
      return rows.map((r) => `INSERT INTO ${table} (${cols}) VALUES (${r.map((c) => d.quoteLiteral(c)).join(", ")});`).join("\n");
    }
  }
}
