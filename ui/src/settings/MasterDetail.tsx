import { useCallback, useEffect, useState, type ReactNode } from "react";
import { bridge, type BridgeClient } from "../bridge/client";
import { attempt, confirmDelete } from "../components/MessageBox";
import { t, type Key } from "../i18n";
import { useAnnouncer } from "./announce";

interface Item {
  id: number;
  name: string;
}

// How one kind of stored record is listed, written and edited; kept at module level so the
// list loads once per client.
export interface RecordStore<T extends Item, F extends { id: number | null }> {
  list: (b: BridgeClient) => Promise<T[]>;
  create: (b: BridgeClient, form: F) => Promise<number>;
  update: (b: BridgeClient, id: number, form: F) => Promise<unknown>;
  remove: (b: BridgeClient, id: number) => Promise<unknown>;
  toForm: (item: T) => F;
  // Emitted (debounced) after every change.
  event: string;
  deleteTitle: Key;
}

// The records of `store` and the form of the chosen one, for a MasterDetail.
export function useRecordList<T extends Item, F extends { id: number | null }>(store: RecordStore<T, F>) {
  const b = bridge();
  const announce = useAnnouncer(store.event);
  const [list, setList] = useState<T[]>([]);
  const [form, setForm] = useState<F | null>(null);

  const refresh = useCallback(() => attempt(t("error.loadFailed"), async () => setList(await store.list(b))), [b, store]);
  useEffect(() => void refresh(), [refresh]);
  // The first record is shown at once so the tab never opens on an empty side.
  useEffect(() => {
    if (list.length > 0) setForm((f) => f ?? store.toForm(list[0]));
  }, [list, store]);

  const save = (f: F) =>
    attempt(t("error.saveFailed"), async () => {
      let id = f.id;
      if (id === null) id = await store.create(b, f);
      else await store.update(b, id, f);
      setForm({ ...f, id });
      announce();
      await refresh();
    });

  const remove = async (item: T) => {
    if (!(await confirmDelete(t(store.deleteTitle), item.name))) return;
    await attempt(t("error.deleteFailed"), async () => {
      await store.remove(b, item.id);
      if (form?.id === item.id) setForm(null);
      announce();
      await refresh();
    });
  };

  const current = list.find((x) => x.id === form?.id);
  return { list, form, setForm, current, save, remove };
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
