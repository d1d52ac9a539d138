import { useCallback, useEffect, useState } from "react";
import { isMenuKey, rovingKey } from "../components/keys";
import type { HistoryItem, QueryListItem } from "../bridge/types";
import { attempt, confirm } from "../components/MessageBox";
import { t } from "../i18n";
import type { Session } from "./session";

export const HISTORY_PAGE = 30;

// Saved queries of the connection and the run history of the chosen one.
export function QueriesPanel(p: { session: Session; version: number; onOpen: (q: QueryListItem) => void; onChanged: () => void }) {
  const { b, record } = p.session;
  const [list, setList] = useState<QueryListItem[]>([]);
  const [chosen, setChosen] = useState<string | null>(null);
  const [history, setHistory] = useState<HistoryItem[]>([]);
  const [more, setMore] = useState(false);
  const [page, setPage] = useState(1);
  const [renaming, setRenaming] = useState<{ qid: string; name: string } | null>(null);

  const refresh = useCallback(() => b.invoke("query_list", { cid: record.cid }).then(setList, () => setList([])), [b, record.cid]);
  useEffect(() => void refresh(), [refresh, p.version]);

  const loadHistory = useCallback(
    async (qid: string, n: number) => {
      const items = await b.invoke("query_history_list", { qid, page: n, limit: HISTORY_PAGE });
      setHistory((h) => (n === 1 ? items : [...h, ...items]));
      setMore(items.length === HISTORY_PAGE);
      setPage(n);
    },
    [b],
  );
  useEffect(() => {
    if (chosen) void loadHistory(chosen, 1).catch(() => setHistory([]));
  }, [chosen, p.version, loadHistory]);

  const changed = async () => {
    await refresh();
    p.onChanged();
  };

  const menu = async (q: QueryListItem) => {
    const id = await b.menu
      .popup([
        { id: "open", label: t("db.open") },
        { id: "rename", label: t("db.rename") },
        { id: "duplicate", label: t("db.duplicate") },
        { id: "export", label: t("db.export") },
        { id: "sep", label: "", separator: true },
        { id: "delete", label: t("db.delete") },
      ])
      .catch(() => null);
    if (id === "open") p.onOpen(q);
    if (id === "rename") setRenaming({ qid: q.qid, name: q.name });
    if (id === "duplicate") await attempt(t("error.saveFailed"), () => b.invoke("duplicate_query", { qid: q.qid }).then(changed));
    if (id === "export") {
      const path = await b.dialog.save({
        defaultName: q.name.endsWith(".sql") ? q.name : `${q.name}.sql`,
        filters: [{ name: "SQL", extensions: ["sql"] }],
      });
      if (path) await attempt(t("db.exportFailed"), () => b.invoke("export_query", { qid: q.qid, path }));
    }
    if (id === "delete" && (await confirm(t("db.deleteQuery"), q.name, t("db.delete"), true))) {
      await attempt(t("error.deleteFailed"), () => b.invoke("delete_query", { qid: q.qid }).then(changed));
      if (chosen === q.qid) setChosen(null);
    }
  };

  const importFile = async () => {
    const path = await b.dialog.openFile({ filters: [{ name: "SQL", extensions: ["sql", "txt"] }] });
    if (path) await attempt(t("db.importFailed"), () => b.invoke("import_query", { cid: record.cid, path }).then(changed));
  };

  return (
    <aside className="queries-panel">
      <header>
        <strong>{t("db.savedQueries")}</strong>
        <button className="btn ghost small" onClick={importFile}>
          {t("db.import")}
        </button>
      </header>
      <ul className="query-list">
        {list.map((q) => (
          <li
            key={q.qid}
            className={q.qid === chosen ? "on" : ""}
            // One tab stop: the chosen query, or the first.
            tabIndex={q.qid === (list.some((x) => x.qid === chosen) ? chosen : list[0]?.qid) ? 0 : -1}
            onFocus={() => setChosen(q.qid)}
            onClick={() => setChosen(q.qid)}
            onDoubleClick={() => p.onOpen(q)}
            onKeyDown={(e) => {
              if (e.target !== e.currentTarget || rovingKey(e, e.currentTarget.parentElement?.children as HTMLCollectionOf<HTMLElement>))
                return;
              if (isMenuKey(e)) void menu(q);
              else if (e.key === "Enter") p.onOpen(q);
              else return;
              e.preventDefault();
            }}
            onContextMenu={(e) => {
              e.preventDefault();
              void menu(q);
            }}
          >
            {renaming?.qid === q.qid ? (
              <input
                className="input small"
                autoFocus
                value={renaming.name}
                onChange={(e) => setRenaming({ ...renaming, name: e.target.value })}
                onBlur={() => setRenaming(null)}
                onKeyDown={(e) => {
                  if (e.key === "Escape") setRenaming(null);
                  if (e.key === "Enter") {
                    const r = renaming;
                    setRenaming(null);
                    void attempt(t("error.saveFailed"), () => b.invoke("rename_query", { qid: r.qid, name: r.name }).then(changed));
                  }
                }}
              />
            ) : (
              q.name
            )}
          </li>
        ))}
        {list.length === 0 && <li className="muted">{t("db.noQueries")}</li>}
      </ul>
      {chosen && (
        <section className="history">
          <header>
            <strong>{t("db.history")}</strong>
            <button
              className="btn ghost small"
              disabled={history.length === 0}
              onClick={() =>
                attempt(t("error.deleteFailed"), () => b.invoke("clear_query_history", { qid: chosen }).then(() => loadHistory(chosen, 1)))
              }
            >
              {t("db.clear")}
            </button>
          </header>
          <ul>
            {history.map((h) => (
              <li key={h.hid} className={h.error === null ? "" : "failed"} title={h.error ?? undefined}>
                <time>{new Date(h.createdAt).toLocaleString()}</time>
                <code>{h.content}</code>
                {h.error !== null && <span className="error-text">{h.error}</span>}
              </li>
            ))}
          </ul>
          {more && (
            <button className="btn ghost small" onClick={() => loadHistory(chosen, page + 1)}>
              {t("db.more")}
            </button>
          )}
        </section>
      )}
    </aside>
  );
}
