import type { ResultsApi } from "./results/client";
import type { Cell, Column } from "./results/decode";
import type { Session } from "./session";
import { withoutSemicolon } from "./statements";

export interface Rows {
  columns: Column[];
  rows: Cell[][];
  total: number; // rows in the whole result; `rows` holds at most the limit asked for
}

// Runs one statement with `sql_query` through the results worker and takes its first `limit` rows, then
// lets the result go.
export async function queryRows(session: Session, api: ResultsApi, sql: string, limit: number): Promise<Rows> {
  const bytes = await session.b.invoke("sql_query", { sql: withoutSemicolon(sql.trim()) });
  const first = await api.load(bytes, "query");
  try {
    const full = first.complete ? first : await api.complete(first.id);
    const rows = full.rowCount > 0 ? await api.rows(full.id, 0, Math.min(full.rowCount, limit)) : [];
    return { columns: full.columns, rows, total: full.rowCount };
  } finally {
    void api.drop(first.id).catch(() => {});
  }
}

// Whether every statement of `sql` only reads, as the core judges it; a text it cannot judge writes.
export async function readsOnly(session: Session, sql: string): Promise<boolean> {
  return session.b.invoke("statement_readonly", { db: session.kind, sql }).catch(() => false);
}
