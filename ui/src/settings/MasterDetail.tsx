import type { ReactNode } from "react";
import { confirm, showError } from "../components/MessageBox";
import { t } from "../i18n";

interface Item {
  id: number;
  name: string;
}

const errText = (e: unknown) => (e instanceof Error ? e.message : String(e));

// Runs a store change; a failure shows `title` with the core's text and answers false.
export async function attempt(title: string, fn: () => Promise<unknown>): Promise<boolean> {
  try {
    await fn();
    return true;
  } catch (e) {
    await showError(title, errText(e));
    return false;
  }
}

export const confirmDelete = (title: string, name: string) => confirm(title, t("delete.text", { name }), t("menu.delete"), true);

// A list of records beside the form of the selected one, with Delete and Save below it.
export function MasterDetail<T extends Item>(props: {
  items: readonly T[];
  selected: number | null | undefined;
  onSelect: (item: T) => void;
  detail?: (item: T) => string;
  empty: string;
  form: ReactNode | null;
  onDelete: (() => void) | null;
  onSave: () => void;
}) {
  return (
    <div className="master-detail">
      <ul className="md-list">
        {props.items.map((it) => (
          <li key={it.id} className={props.selected === it.id ? "selected" : ""} onClick={() => props.onSelect(it)}>
            <span className="md-name">{it.name || t("providers.unnamed")}</span>
            {props.detail && <span className="muted small-text">{props.detail(it)}</span>}
          </li>
        ))}
        {props.items.length === 0 && <li className="md-empty muted">{props.empty}</li>}
      </ul>
      {props.form && (
        <div className="md-form">
          {props.form}
          <span />
          <div className="md-actions">
            {props.onDelete && (
              <button className="btn ghost" onClick={props.onDelete}>
                {t("menu.delete")}
              </button>
            )}
            <button className="btn primary" onClick={props.onSave}>
              {t("editor.save")}
            </button>
          </div>
        </div>
      )}
    </div>
  );
}
