import { showMessage } from "../components/MessageBox";
import { t } from "../i18n";

// The SQL of editor tabs not saved yet, kept in web storage per connection so that it outlives the window.
export interface Draft {
  title: string;
  qid: string | null;
  base: string; // the text the tab opened with (a saved query's content), against which it counts as changed
  text: string;
}

const key = (cid: string) => `sql-drafts:${cid}`;

export function readDrafts(cid: string): Draft[] {
  try {
    const v = JSON.parse(localStorage.getItem(key(cid)) ?? "[]");
    return Array.isArray(v)
      ? v.filter((d) => d && typeof d.title === "string" && typeof d.text === "string" && typeof d.base === "string")
      : [];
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
