import type { ReactNode } from "react";
import { t } from "../i18n";

interface Item {
  id: number;
  name: string;
}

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
