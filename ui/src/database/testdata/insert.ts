import type { BridgeClient } from "../../bridge/client";
import type { BatchInsertOptions } from "./options";

// The insert command reports no progress, so the page sends the rows in slices and stops between them.
export const SLICE_ROWS = 10_000;

export interface InsertRun {
  cancelled: boolean;
}

// Inserts `options.count` rows slice by slice; calls onProgress with the rows done after each slice.
// Returns the rows inserted (fewer than asked when cancelled); a failure is thrown with the rows done before it.
export async function insertInSlices(
  b: BridgeClient,
  options: BatchInsertOptions,
  run: InsertRun,
  onProgress: (done: number) => void,
): Promise<number> {
  let done = 0;
  while (done < options.count && !run.cancelled) {
    const count = Math.min(SLICE_ROWS, options.count - done);
    await b.invoke("sql_batch_insert", { options: { ...options, count } });
    done += count;
    onProgress(done);
  }
  return done;
}
