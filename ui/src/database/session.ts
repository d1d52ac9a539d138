import { errorText, type BridgeClient } from "../bridge/client";
import { wholeBytes } from "../bridge/pieces";
import type { ConnectionItem, StatementPosition } from "../bridge/types";
import type { Dialect } from "./dialect/types";
import type { ResultsApi } from "./results/client";
import { selectRows, type Cell } from "./results/decode";
import type { Summary } from "./results/store";
import { sliceText, withoutSemicolon } from "./statements";

// `writes`: the statement may change data, so its rows affected mean something (a read's count is stale or
// repeats its rows).
export type RunOutcome = { sql: string } & ({ ok: true; result: Summary; writes: boolean } | { ok: false; error: string });

export class ReadonlyRefused extends Error {}

// A result whose bytes still come is shown once they are in, or after this long. Drawn while the reply streams
// into fresh memory, the first screen of a large result took several times as long (one frame of 100-250 ms
// instead of 20-40) and showed no sooner, since its drawing ended about when the last byte came.
export const ARRIVAL_WAIT_MS = 250;

// Everything the window does with its open connection goes through here.
export class Session {
  constructor(
    readonly b: BridgeClient,
    public record: ConnectionItem,
    readonly dialect: Dialect | null,
    readonly results: () => Promise<ResultsApi>,
  ) {}

  get kind(): string {
    return this.record.config.type;
  }
  get readonly(): boolean {
    return this.record.config.options?.readonly === true;
  }

  select = async (sql: string): Promise<Cell[][]> => selectRows(await wholeBytes(await this.b.invoke("sql_select", { sql })));

  // Where each statement of `text` lies; the core knows the dialect's quoting and comments.
  positions(text: string): Promise<StatementPosition[]> {
    return this.b.invoke("statements_position", { db: this.kind, sql: text });
  }

  // Statements of `text` in order.
  async split(text: string): Promise<string[]> {
    const positions = await this.positions(text);
    return positions.map((p) => sliceText(text, p)).filter((s) => s !== "");
  }

  // Read-only connections refuse writes before anything is sent.
  async checkReadonly(sqls: string[]): Promise<void> {
    if (!this.readonly) return;
    for (const sql of sqls) {
      const ok = await this.b.invoke("statement_readonly", { db: this.kind, sql });
      if (!ok) throw new ReadonlyRefused(sql);
    }
  }

  // Runs each statement on its own so every one gets its result or its error; stops at the first error.
  async run(sqls: string[], onResult: (o: RunOutcome) => void): Promise<{ table: boolean; suggest: boolean }> {
    await this.checkReadonly(sqls);
    const api = await this.results();
    api.prepare();
    for (const sql of sqls) {
      try {
        const bytes = await this.b.invoke("sql_query", { sql: withoutSemicolon(sql) });
        // The rows start on their way before the second question is asked.
        const result = api.load(bytes, "query");
        result.catch(() => {}); // awaited below
        const writes = !(await this.b.invoke("statement_readonly", { db: this.kind, sql }).catch(() => false));
        const got = await result;
        if (got.arrived) await Promise.race([got.arrived, new Promise((ok) => setTimeout(ok, ARRIVAL_WAIT_MS))]);
        onResult({ sql, ok: true, result: got, writes });
      } catch (e) {
        onResult({ sql, ok: false, error: errorText(e) });
        break;
      }
    }
    try {
      return await this.b.invoke("ddl_type", { db: this.kind, sqls });
    } catch {
      return { table: false, suggest: false };
    }
  }
}
