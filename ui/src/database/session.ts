import { mark } from "../base/marks";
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
// `running`: the first rows of a statement still running, replaced by its outcome when it ends.
export type RunOutcome = { sql: string } & (
  { ok: true; result: Summary; writes: boolean; running?: boolean } | { ok: false; error: string }
);

export class ReadonlyRefused extends Error {}

// A result whose bytes still come is shown once they are in, or after this long. Drawn while the reply streams
// into fresh memory, the first screen of a large result took several times as long (one frame of 100-250 ms
// instead of 20-40) and showed no sooner, since its drawing ended about when the last byte came.
export const ARRIVAL_WAIT_MS = 250;

// The event that carries a running statement's first rows, and the ids that match it to its run.
export const FIRST_ROWS_EVENT = "sql-query-first-rows";
let nextFirstRows = 1;

const fromBase64 = (text: string): ArrayBuffer => {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out.buffer;
};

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

  // Runs each statement on its own so every one gets its result or its error; stops at the first error. A
  // statement still running after a moment shows its first rows through onResult as a `running` outcome; they
  // are dropped once its own outcome has been given.
  async run(sqls: string[], onResult: (o: RunOutcome) => void): Promise<{ table: boolean; suggest: boolean }> {
    await this.checkReadonly(sqls);
    const api = await this.results();
    api.prepare();
    for (const sql of sqls) {
      const firstRows = nextFirstRows++;
      let ended = false;
      let first: Promise<number | null> | null = null;
      const unlisten = this.b.listen(FIRST_ROWS_EVENT, (payload) => {
        const e = payload as { id?: number; document?: string } | null;
        if (ended || first || e?.id !== firstRows || typeof e.document !== "string") return;
        mark("first rows came");
        first = api.load(fromBase64(e.document), "query").then(
          (result) => {
            api.prepare(); // the reply's result gets a worker of its own
            if (ended) {
              void api.drop(result.id);
              return null;
            }
            onResult({ sql, ok: true, result, writes: false, running: true });
            return result.id;
          },
          () => null,
        );
      });
      const ending = () => {
        ended = true;
        unlisten();
        void first?.then((id) => {
          if (id !== null) void api.drop(id);
        });
      };
      try {
        const bytes = await this.b.invoke("sql_query", { sql: withoutSemicolon(sql), firstRows }).finally(unlisten);
        // The rows start on their way before the second question is asked.
        const result = api.load(bytes, "query");
        result.catch(() => {}); // awaited below
        const writes = !(await this.b.invoke("statement_readonly", { db: this.kind, sql }).catch(() => false));
        const got = await result;
        if (got.arrived) await Promise.race([got.arrived, new Promise((ok) => setTimeout(ok, ARRIVAL_WAIT_MS))]);
        onResult({ sql, ok: true, result: got, writes });
        ending();
      } catch (e) {
        onResult({ sql, ok: false, error: errorText(e) });
        ending();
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
