import { useMemo, useState } from "react";
import type { ConnectionItem } from "../bridge/types";
import { t } from "../i18n";
import { Modal } from "./Modal";

// A table as the list names it; the window gets back the very one it gave.
export interface QuickTable {
  schema: string | null;
  name: string;
}

export type QuickItem<T extends QuickTable = QuickTable> =
  { kind: "connection"; item: ConnectionItem } | { kind: "table"; table: T } | { kind: "action"; id: string; label: string };

// Ctrl+P: saved connections, tables of the current database and the window's actions in one list.
export function QuickSearch<T extends QuickTable>(p: {
  connections: ConnectionItem[];
  tables: T[];
  actions: { id: string; label: string }[];
  onPick: (q: QuickItem<T>) => void;
  onClose: () => void;
}) {
  const [text, setText] = useState("");
  const [hi, setHi] = useState(0);

  const items = useMemo(() => {
    const all: QuickItem<T>[] = [
      ...p.actions.map((a): QuickItem<T> => ({ kind: "action", ...a })),
      ...p.tables.map((table): QuickItem<T> => ({ kind: "table", table })),
      ...p.connections.map((item): QuickItem<T> => ({ kind: "connection", item })),
    ];
    const needle = text.trim().toLowerCase();
    return needle === "" ? all : all.filter((q) => label(q).toLowerCase().includes(needle));
  }, [p.actions, p.tables, p.connections, text]);

  const pick = (q: QuickItem<T> | undefined) => {
    if (!q) return;
    p.onClose();
    p.onPick(q);
  };

  return (
    <Modal className="quick-search" label={t("db.quickSearch")} onCancel={p.onClose} onBackdrop={p.onClose}>
      <input
        data-default
        className="input"
        placeholder={t("db.quickSearch")}
        value={text}
        onChange={(e) => {
          setText(e.target.value);
          setHi(0);
        }}
        onKeyDown={(e) => {
          if (e.key === "ArrowDown") setHi((h) => Math.min(items.length - 1, h + 1));
          if (e.key === "ArrowUp") setHi((h) => Math.max(0, h - 1));
          if (e.key === "Enter") pick(items[hi]);
        }}
      />
      <ul>
        {items.slice(0, 200).map((q, i) => (
          <li key={i} className={i === hi ? "on" : ""} onMouseEnter={() => setHi(i)} onClick={() => pick(q)}>
            <span className="muted quick-kind">{t(`db.quick.${q.kind}`)}</span> {label(q)}
          </li>
        ))}
      </ul>
    </Modal>
  );
}

function label(q: QuickItem): string {
  if (q.kind === "connection") return q.item.name;
  if (q.kind === "table") return q.table.schema ? `${q.table.schema}.${q.table.name}` : q.table.name;
  return q.label;
}
