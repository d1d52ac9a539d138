import { useEffect, useState } from "react";
import type { ResultsApi } from "./results/client";
import type { Cell } from "./results/decode";
import type { Summary } from "./results/store";
import { afterNextFrame } from "./useKeyMoves";
import { ResultGrid } from "./ResultGrid";

const ROWS = 40;
const WARM_ROWS: Cell[][] = Array.from({ length: ROWS }, (_, i) => [
  i + 1,
  (i + 1) * 1000003,
  i / 7,
  `row ${i + 1} text`,
  i % 5 === 0 ? null : `2024-01-01 00:00:${String(i % 60).padStart(2, "0")}`,
]);
const WARM_RESULT: Summary = {
  id: 0,
  columns: ["a", "b", "c", "d", "e"].map((name) => ({ name, datatype: "" })),
  rowCount: ROWS,
  rowsAffected: null,
  duration: 0,
  complete: true,
  head: WARM_ROWS,
};
// Every row is in the head and the result is complete: the grid asks the worker nothing.
const NO_WORKER: ResultsApi = {
  prepare: () => {},
  load: () => Promise.reject(new Error("warm-up")),
  rows: async (_, s, e) => WARM_ROWS.slice(s, e),
  view: async () => ROWS,
  complete: async () => WARM_RESULT,
  drop: async () => {},
  held: async () => 0,
};

const idle = (f: () => void): (() => void) => {
  if (typeof requestIdleCallback === "function") {
    const id = requestIdleCallback(f, { timeout: 2000 });
    return () => cancelIdleCallback(id);
  }
  const id = setTimeout(f, 1000);
  return () => clearTimeout(id);
};

// A small result grid laid out once, unseen, while the window is idle, then removed. A window's first real
// result otherwise pays every first time in one frame (the grid's code not yet compiled, its styles, the
// header's bold face and the number formats not yet loaded): that frame took about twice as long as the same
// grid's in a second tab.
export function GridWarmup() {
  const [phase, setPhase] = useState<"waiting" | "shown" | "done">("waiting");
  useEffect(() => {
    if (phase === "waiting") return idle(() => setPhase("shown"));
    if (phase === "shown") {
      // Gone after one frame; the header's bold face, once asked for, goes on loading.
      let live = true;
      const done = () => live && setPhase("done");
      afterNextFrame(done);
      return () => {
        live = false;
      };
    }
  }, [phase]);
  if (phase !== "shown") return null;
  return (
    <div className="grid-warmup" aria-hidden>
      <ResultGrid api={NO_WORKER} result={WARM_RESULT} dialect={null} />
    </div>
  );
}
