import { useEffect, useEffectEvent, useRef, useState } from "react";
import { errorText } from "../bridge/client";
import { isMenuKey, rovingKey } from "../components/keys";
import { t } from "../i18n";
import type { ColumnInfo, IndexInfo, ServerDatabases, TableInfo, TableRef } from "./dialect/types";
import type { Session } from "./session";

interface Detail {
  columns: ColumnInfo[];
  indexes: IndexInfo[];
}

// Namespaces, their tables and views, and a table's columns, keys and indexes on demand.
export function SchemaTree(p: {
  session: Session;
  namespace: string | null;
  namespaces: string[] | null;
  databases: ServerDatabases | null;
  tables: TableInfo[];
  error: string | null;
  onNamespace: (ns: string) => void;
  onDatabase: (db: string) => void;
  onOpenTable: (t: TableRef) => void;
  onQueryTable: (t: TableRef) => void;
  onTestData?: (t: TableRef) => void;
}) {
  const [open, setOpen] = useState<Record<string, Detail | "loading" | string>>({});
  const [filter, setFilter] = useState("");
  const openRef = useRef(open);
  openRef.current = open;
  const d = p.session.dialect;

  const load = async (tb: TableInfo, k: string) => {
    if (!d) return;
    try {
      const [columns, indexes] = await Promise.all([d.columns(p.session.select, tb), d.indexes(p.session.select, tb).catch(() => [])]);
      setOpen((o) => (k in o ? { ...o, [k]: { columns, indexes } } : o));
    } catch (e) {
      setOpen((o) => (k in o ? { ...o, [k]: errorText(e) } : o));
    }
  };

  // A new list (after DDL, or another schema) keeps what was expanded and still exists, read afresh.
  const relist = useEffectEvent((tables: TableInfo[]) => {
    const listed = new Map(tables.map((tb) => [`${tb.schema}.${tb.name}`, tb]));
    setOpen((o) => Object.fromEntries(Object.entries(o).filter(([k]) => listed.has(k))));
    for (const k of Object.keys(openRef.current)) {
      const tb = listed.get(k);
      if (tb) void load(tb, k);
    }
  });
  useEffect(() => relist(p.tables), [p.tables]);

  const tableMenu = async (tb: TableInfo) => {
    const chosen = await p.session.b.menu
      .popup([
        { id: "open", label: t("db.openTable") },
        { id: "query", label: t("db.queryTable") },
        ...(p.onTestData && tb.kind === "table" ? [{ id: "testdata", label: t("db.testData") }] : []),
      ])
      .catch(() => null);
    if (chosen === "open") p.onOpenTable(tb);
    if (chosen === "query") p.onQueryTable(tb);
    if (chosen === "testdata") p.onTestData?.(tb);
  };

  const toggle = async (tb: TableInfo) => {
    const k = `${tb.schema}.${tb.name}`;
    if (open[k]) {
      setOpen(({ [k]: _, ...rest }) => rest);
      return;
    }
    if (!d) return;
    setOpen((o) => ({ ...o, [k]: "loading" }));
    await load(tb, k);
  };

  const shown = p.tables.filter((tb) => tb.name.toLowerCase().includes(filter.toLowerCase()));
  // The tree is one tab stop: the item last focused (the first one at the start) takes Tab, the arrows move
  // between the items.
  const [current, setCurrent] = useState<string | null>(null);
  const stop = shown.some((tb) => `${tb.schema}.${tb.name}` === current) ? current : shown[0] && `${shown[0].schema}.${shown[0].name}`;
  const list = useRef<HTMLUListElement>(null);
  const itemKey = (tb: TableInfo, e: React.KeyboardEvent<HTMLElement>) => {
    if (rovingKey(e, list.current?.querySelectorAll<HTMLElement>(".tree-item") ?? [])) return;
    const k = `${tb.schema}.${tb.name}`;
    const keys: Record<string, () => void> = {
      ArrowRight: () => !open[k] && void toggle(tb),
      ArrowLeft: () => open[k] && void toggle(tb),
      Enter: () => p.onOpenTable(tb),
    };
    const key = e.ctrlKey || e.altKey || e.metaKey ? undefined : keys[e.key];
    if (isMenuKey(e)) void tableMenu(tb);
    else if (key) key();
    else return;
    e.preventDefault();
  };
  return (
    <aside className="schema-tree">
      {p.databases && (
        <select
          className="select small database-select"
          value={p.databases.current}
          onChange={(e) => p.onDatabase(e.target.value)}
          aria-label={t("db.database")}
        >
          {p.databases.names.map((n) => (
            <option key={n} value={n}>
              {n}
            </option>
          ))}
        </select>
      )}
      {p.namespaces && (
        <select
          className="select small namespace-select"
          value={p.namespace ?? ""}
          onChange={(e) => p.onNamespace(e.target.value)}
          aria-label={d?.namespaceIsDatabase ? t("db.database") : t("db.schema")}
        >
          {p.namespace === null && <option value="">—</option>}
          {p.namespaces.map((n) => (
            <option key={n} value={n}>
              {n}
            </option>
          ))}
        </select>
      )}
      <input className="input small" placeholder={t("db.filterTables")} value={filter} onChange={(e) => setFilter(e.target.value)} />
      {p.error && <p className="error-text">{p.error}</p>}
      <ul className="tree" ref={list}>
        {shown.map((tb) => {
          const k = `${tb.schema}.${tb.name}`;
          const detail = open[k];
          return (
            <li key={k}>
              <div
                className="tree-item"
                tabIndex={k === stop ? 0 : -1}
                onFocus={() => setCurrent(k)}
                onClick={() => toggle(tb)}
                onDoubleClick={() => p.onOpenTable(tb)}
                onKeyDown={(e) => itemKey(tb, e)}
                onContextMenu={(e) => {
                  e.preventDefault();
                  void tableMenu(tb);
                }}
                title={t("db.openTableHint")}
              >
                <span className="twisty">{detail ? "▾" : "▸"}</span>
                <span className={`icon-${tb.kind}`}>{tb.kind === "view" ? "◇" : "▦"}</span> {tb.name}
              </div>
              {detail === "loading" && <div className="tree-sub muted">…</div>}
              {typeof detail === "string" && detail !== "loading" && <div className="tree-sub error-text">{detail}</div>}
              {detail && typeof detail === "object" && (
                <ul className="tree-sub">
                  {detail.columns.map((c) => (
                    <li key={c.name} className="tree-col">
                      {c.primaryKey > 0 ? (
                        <span className="key-mark" title={t("db.primaryKey")}>
                          PK
                        </span>
                      ) : (
                        "·"
                      )}{" "}
                      {c.name} <span className="muted">{c.type}</span>
                      {c.notNull && <span className="muted"> NOT NULL</span>}
                    </li>
                  ))}
                  {detail.indexes.map((ix) => (
                    <li key={ix.name} className="tree-col muted">
                      ⚲ {ix.name} ({ix.columns.join(", ")}){ix.unique ? " UNIQUE" : ""}
                    </li>
                  ))}
                </ul>
              )}
            </li>
          );
        })}
      </ul>
    </aside>
  );
}
