import { showMessage } from "../../components/MessageBox";
import { countText, t } from "../../i18n";
import type { Closing } from "../unsaved";
import type { RunningInsert } from "./insert";

// The question a close asks while inserts run: the rows in so far, and that closing stops them. A quit asks each
// window in turn, so its question names the window's connection.
export function runningQuestion(running: RunningInsert[], connection: string, closing: Closing): string {
  const values = {
    connection,
    tables: running.map((r) => r.table).join(", "),
    count: countText(running.reduce((sum, r) => sum + r.done(), 0)),
  };
  return closing === "quit"
    ? t("testdata.runningQuit", values)
    : closing === "window"
      ? t("testdata.runningWindow", values)
      : t("testdata.runningTab", values);
}

// Keep inserting or stop; dismissing the box keeps them running. The text is read again while the box is open.
export async function askToStop(text: () => string): Promise<boolean> {
  const id = await showMessage({
    title: t("testdata.runningTitle"),
    text: text(),
    liveText: text,
    kind: "warning",
    buttons: [
      { id: "keep", label: t("testdata.keepRunning") },
      { id: "stop", label: t("testdata.stopAndClose"), danger: true },
    ],
  });
  return id === "stop";
}

// Stops the inserts between slices and says what stayed in each table before anything closes.
export async function stopAndReport(running: RunningInsert[]): Promise<void> {
  const stayed = await Promise.all(running.map((r) => r.stop()));
  const lines = running.map((r, i) =>
    stayed[i] === 1 ? t("testdata.stoppedOne", { table: r.table }) : t("testdata.stopped", { table: r.table, count: countText(stayed[i]) }),
  );
  await showMessage({ title: t("testdata.stoppedTitle"), text: lines.join("\n"), kind: "info" });
}
