import type { ToolCall, ToolSpec } from "../../providers/types";

// What the model may ask the window to do. Nothing runs without the user's approval (approvals.ts).
export const TOOLS: ToolSpec[] = [
  {
    name: "list_tables",
    description: "List the tables and views of the current database or schema.",
    parameters: { type: "object", properties: {}, required: [] },
  },
  {
    name: "describe_table",
    description: "Show the columns of one table: name, type, nullability, key.",
    parameters: {
      type: "object",
      properties: { table: { type: "string", description: "The table name" } },
      required: ["table"],
    },
  },
  {
    name: "run_query",
    description: "Run one SQL statement on the user's connection and get up to 100 rows back.",
    parameters: {
      type: "object",
      properties: { sql: { type: "string", description: "One SQL statement in the connection's dialect" } },
      required: ["sql"],
    },
  },
];

export const MAX_ROWS = 100;
export const MAX_BYTES = 32 * 1024;

// A result as the model sees it: a JSON text of columns and rows, cut at 100 rows and at 32 KB, saying so.
export function capResult(columns: string[], rows: unknown[][], total: number): string {
  const shown = rows.slice(0, MAX_ROWS).map((r) => r.map((v) => (typeof v === "bigint" ? v.toString() : v)));
  const write = (n: number) =>
    JSON.stringify({ columns, rows: shown.slice(0, n), ...(n < total ? { truncated: `first ${n} of ${total} rows` } : {}) });
  let n = shown.length;
  let text = write(n);
  while (n > 0 && new TextEncoder().encode(text).length > MAX_BYTES) {
    n = Math.floor(n / 2);
    text = write(n);
  }
  if (new TextEncoder().encode(text).length > MAX_BYTES)
    text = JSON.stringify({ columns, rows: [], truncated: `0 of ${total} rows: too large` });
  return text;
}

export const sqlOf = (call: ToolCall): string => (typeof call.args.sql === "string" ? call.args.sql : "");
