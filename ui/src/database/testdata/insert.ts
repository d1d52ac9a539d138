import { errorText, type BridgeClient } from "../../bridge/client";
import { tCount } from "../../i18n";
import type { BatchInsertOptions } from "./options";

// The insert command reports no progress, so the page sends the rows in slices and stops between them.
export const SLICE_ROWS = 10_000;

export interface InsertRun {
  cancelled: boolean;
}

// An insert under way, as the window sees it while it is asked to close.
export interface RunningInsert {
  table: string;
  // The rows in so far.
  done: () => number;
  // Stops between slices; resolves with the rows that stay in the table, a failed slice's included.
  stop: () => Promise<number>;
}

// A failed insert: the engine's text and the rows that stay, which the error's text also says.
export class InsertFailed extends Error {
  constructor(
    message: string,
    readonly inserted: number,
  ) {
    super(message);
  }
}

// Inserts `options.count` rows slice by slice; calls onProgress with the rows done after each slice.
// Returns the rows inserted (fewer than asked when cancelled); a failure is thrown with the rows in before it.
export async function insertInSlices(
  b: BridgeClient,
  options: BatchInsertOptions,
  run: InsertRun,
  onProgress: (done: number) => void,
): Promise<number> {
  let done = 0;
  while (done < options.count && !run.cancelled) {
    const count = Math.min(SLICE_ROWS, options.count - done);
    try {
      await b.invoke("sql_batch_insert", { options: { ...options, count } });
    } catch (e) {
      throw insertFailed(errorText(e), done);
    }
    done += count;
    onProgress(done);
  }
  return done;
}

// The core's text of a failed insert ends with the rows of that request that went in.
const ROWS_IN = /\nRows inserted before the failure: (\d+)$/;

// The failure of a slice: the engine's text, then every row that stays in the table, the earlier slices' too.
function insertFailed(text: string, earlier: number): InsertFailed {
  const m = ROWS_IN.exec(text);
  const inserted = earlier + (m ? Number(m[1]) : 0);
  const engine = m ? text.slice(0, m.index) : text;
  return new InsertFailed(`${engine}\n\n${tCount("testdata.insertedOne", "testdata.inserted", inserted)}`, inserted);
}
