import { showMessage } from "../components/MessageBox";
import { t } from "../i18n";

// The SQL of editor tabs not saved yet, kept in web storage per connection so that it outlives the window.
export interface Draft {
  title: string;
  n?: number; // a numbered tab's number: its title follows the language

  qid: string | null;
  base: string; // the text the tab opened with (a saved query's content), against which it counts as changed
  text: string;
}

const key = (cid: string) => `sql-drafts:${cid}`;

export function readDrafts(cid: string): Draft[] {
  try {
    const v = JSON.parse(localStorage.getItem(key(cid)) ?? "[]");
    if (!Array.isArray(v)) return [];
    return v
      .filter((d) => d && typeof d.title === "string" && typeof d.text === "string" && typeof d.base === "string")
      .map((d) => (Number.isSafeInteger(d.n) && d.n > 0 ? d : { ...d, n: undefined }));
  } catch {
    return [];
  }
}

export function writeDrafts(cid: string, drafts: Draft[]): void {
  try {
    if (drafts.length === 0) localStorage.removeItem(key(cid));
    else localStorage.setItem(key(cid), JSON.stringify(drafts));
  } catch {
    /* storage full or refused: the question on closing still guards the text */
  }
}

export type SaveChoice = "save" | "discard" | "cancel";

// What would drop the work: closing some tabs, the window, the window as the program quits, or a table view
// reading its rows again (a sort, a filter, another page, a reload), which its pending edits belong to.
export type Closing = "tabs" | "window" | "quit" | "reload";

// A tab's unsaved work and where Save puts it: an editor's SQL into a saved query of the connection (a new one
// named after the tab, or the one it shows), a table view's edits into the table.
export type PendingWork = { tab: string } & ({ kind: "query"; existing: boolean } | { kind: "table" });

// The question names the window's connection, since a quit asks each window in turn, and says where each tab's
// work goes on Save: a new editor's SQL becoming a saved query is otherwise a surprise.
export function unsavedQuestion(work: PendingWork[], connection: string, closing: Closing): string {
  const names = work.map((w) => w.tab).join(", ");
  const head =
    closing === "quit"
      ? t("db.unsavedQuit", { connection, names })
      : closing === "window"
        ? t("db.unsavedWindow", { connection, names })
        : closing === "reload"
          ? t("db.unsavedReload", { name: work[0].tab })
          : work.length === 1
            ? t("db.unsavedTab", { name: work[0].tab })
            : t("db.unsavedTabs", { names });
  const lines = work.map((w) =>
    w.kind === "table"
      ? t("db.saveApplies", { table: w.tab })
      : t(w.existing ? "db.saveOverQuery" : "db.saveAsQuery", { tab: w.tab, connection }),
  );
  return [head, "", t("db.saveKeeps"), ...lines].join("\n");
}

// Save, Discard or Cancel; dismissing the box cancels.
export async function askToSave(text: string): Promise<SaveChoice> {
  const id = await showMessage({
    title: t("db.unsavedTitle"),
    text,
    kind: "warning",
    buttons: [
      { id: "cancel", label: t("common.cancel") },
      { id: "discard", label: t("db.discard"), danger: true },
      { id: "save", label: t("common.save"), primary: true },
    ],
  });
  return id === "save" || id === "discard" ? id : "cancel";
}
