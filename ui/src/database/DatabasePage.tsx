import { lazy, Suspense, useCallback, useEffect, useEffectEvent, useRef, useState } from "react";
import { EV } from "../base/events";
import { updateIndicator } from "../base/updates";
import { bridge, errorText } from "../bridge/client";
import type { ConnectionItem, QueryListItem } from "../bridge/types";
import { showError } from "../components/MessageBox";
import { modalOpen, setFocusFallback } from "../components/Modal";
import { withTrust } from "../components/trust";
import { closePage } from "../components/page";
import { TitleRow } from "../components/TitleRow";
import { t, useTranslation } from "../i18n";
import { dialectOf } from "./dialect";
import type { ServerDatabases, TableInfo, TableRef } from "./dialect/types";
import { EditorTab, type EditorTabState } from "./EditorTab";
import { afterNextFrame } from "./useKeyMoves";
import { GridWarmup } from "./GridWarmup";
import { ConnectStatus, type Conn } from "../components/ConnectStatus";
import { focusMainPane, focusNextPane } from "./panes";
import { QueriesPanel } from "./QueriesPanel";
import { QuickSearch, type QuickItem } from "../components/QuickSearch";
import { results, type ResultsApi } from "./results/client";
import { SchemaTree } from "./SchemaTree";
import { Session } from "./session";
import { TableTab, type TableTabState, type TableWork } from "./TableTab";
import type { RunningInsert } from "./testdata/insert";
import { askToStop, runningQuestion, stopAndReport } from "./testdata/running";
import { TestDataTab, type TestDataTabState } from "./testdata/TestDataTab";
import { askToSave, readDrafts, unsavedQuestion, writeDrafts, type Closing, type Draft } from "./unsaved";
import type { EditorHandle } from "./SqlEditor";
import { helpMenu, openConnectionWindow, showShortcuts, useQuickConnections } from "../components/windowMenus";

interface DashboardTabState {
  id: string;
  kind: "dashboard";
}
type Tab = EditorTabState | TableTabState | DashboardTabState | TestDataTabState;

// Charts and Markdown are loaded with the first dashboard or assistant, not with the window.
const DashboardTab = lazy(() => import("./dashboard/DashboardTab").then((m) => ({ default: m.DashboardTab })));
const AssistantPanel = lazy(() => import("./assistant/AssistantPanel").then((m) => ({ default: m.AssistantPanel })));

let tabSeq = 0;

// Marks on the page's timeline, which bench/shell/window_open.py reads to say where opening the window goes.
const mark = (name: string) => typeof performance !== "undefined" && performance.mark?.(name);
const newId = () => `t${++tabSeq}`;

// A tab's title in the language shown: the titles the window gives (the dashboard, test data, a numbered
// query) are looked up at each drawing, so that they follow a switch of language; names stay as they are.
export function tabTitle(tab: Tab): string {
  if (tab.kind === "dashboard") return t("db.dashboard");
  if (tab.kind === "testdata") return t("testdata.title", { table: tab.table.name });
  if (tab.kind === "editor" && tab.n !== undefined) return t("db.queryN", { n: tab.n });
  return tab.title;
}

export const windowTitle = (tab: Tab | undefined, name: string) => (tab ? `${tabTitle(tab)} — ${name}` : name);

// Switching to another database of the server changes the record the window carries.
export const withDatabase = (r: ConnectionItem, db: string, option = "database"): ConnectionItem => ({
  ...r,
  config: { ...r.config, options: { ...r.config.options, [option]: db } },
});

export function DatabasePage({ record: initial, loadEditor }: { record: ConnectionItem; loadEditor?: boolean }) {
  useTranslation();
  const b = bridge();
  const dialect = dialectOf(initial.config.type);
  // One session for the window's life: reconnecting changes its record, never the session.
  const [session] = useState(() => new Session(b, initial, dialect, results));
  const [conn, setConn] = useState<Conn>({ s: "connecting" });
  const [update, setUpdate] = useState(false);
  const [api, setApi] = useState<ResultsApi | null>(null);
  const [namespaces, setNamespaces] = useState<string[] | null>(null);
  const [namespace, setNamespace] = useState<string | null>(null);
  const [databases, setDatabases] = useState<ServerDatabases | null>(null);
  const [tables, setTables] = useState<TableInfo[]>([]);
  // The tree has shown its first list (or its error): idle work of the window waits for it.
  const [treeShown, setTreeShown] = useState(false);
  const [treeError, setTreeError] = useState<string | null>(null);
  const [tabs, setTabs] = useState<Tab[]>([]);
  const [active, setActive] = useState<string | null>(null);
  const [queriesVersion, setQueriesVersion] = useState(0);
  const quickSearch = useQuickConnections(b);
  const [assistant, setAssistant] = useState(false);
  // Editors' handles by tab, so that the assistant can put SQL into the one that shows.
  const editors = useRef(new Map<string, EditorHandle>());
  const tabsRef = useRef(tabs);
  tabsRef.current = tabs;
  const querySeq = useRef(0);
  // Editor texts by tab: kept out of state so a keystroke re-renders nothing; read when an editor mounts again.
  const texts = useRef(new Map<string, string>());
  // Unsaved work: an editor whose text differs from the one it opened with or last saved, a table view with
  // pending edits. While any exists the window's close is guarded, and the editors' texts are kept as drafts.
  const saved = useRef(new Map<string, string>());
  const tableWork = useRef(new Map<string, TableWork>());
  // Test-data inserts under way, by tab: they guard the close too, which asks whether to stop them.
  const inserts = useRef(new Map<string, RunningInsert>());
  const guarded = useRef(false);
  // The latest word to the shell on the guard, settled once the shell has it.
  const guardSent = useRef<Promise<unknown>>(Promise.resolve());
  // The tabs with unsaved work, marked in the tab strip: state, though the work itself is kept in refs.
  const [unsaved, setUnsaved] = useState<ReadonlySet<string>>(new Set());
  const draftTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);

  const textOf = (x: EditorTabState) => texts.current.get(x.id) ?? x.text;
  const isDirty = (x: Tab) => (x.kind === "editor" ? textOf(x) !== (saved.current.get(x.id) ?? x.text) : tableWork.current.has(x.id));
  const dirtyTabs = () => tabsRef.current.filter(isDirty);

  const storeDrafts = () => {
    clearTimeout(draftTimer.current);
    const drafts: Draft[] = tabsRef.current.flatMap((x) =>
      x.kind === "editor" && isDirty(x)
        ? [{ title: tabTitle(x), n: x.n, qid: x.qid, base: saved.current.get(x.id) ?? x.text, text: textOf(x) }]
        : [],
    );
    writeDrafts(initial.cid, drafts);
  };
  // Called after every change of work: flips the guard when it changes and stores the drafts shortly after.
  // Answers once the shell has the guard as it now stands.
  const workChanged = () => {
    const ids = dirtyTabs().map((x) => x.id);
    setUnsaved((cur) => (ids.length === cur.size && ids.every((id) => cur.has(id)) ? cur : new Set(ids)));
    const dirty = ids.length > 0 || inserts.current.size > 0;
    if (dirty !== guarded.current) {
      guarded.current = dirty;
      guardSent.current = b.window.guardClose(dirty).catch(() => {});
    }
    clearTimeout(draftTimer.current);
    draftTimer.current = setTimeout(storeDrafts, 300);
    return guardSent.current;
  };

  // Table and column names the editor completes; refreshed after statements that change routines or indexes.
  const refreshCompletions = useCallback(
    async (list: TableInfo[]) => {
      if (!dialect || loadEditor === false) return;
      const m = await import("./monaco");
      const columns = new Map<string, string[]>();
      await Promise.all(
        list.slice(0, 200).map(async (tb) =>
          columns.set(
            tb.name,
            (await dialect.columns(session.select, tb).catch(() => [])).map((c) => c.name),
          ),
        ),
      );
      m.setCompletionWords({ keywords: dialect.keywords, tables: list.map((x) => x.name), columns });
    },
    [dialect, session, loadEditor],
  );

  // The tree's first level (the tables) first; the editor's completions, which read every table's columns,
  // once the tree is drawn, so that neither their queries nor the editor's loading delay it. `listed`: the
  // tables of `ns` already asked for.
  const refreshTree = useCallback(
    async (ns: string | null = namespace, listed?: Promise<TableInfo[]>) => {
      if (!dialect) return;
      setTreeError(null);
      try {
        const list = await (listed ?? dialect.tables(session.select, ns));
        setTables(list);
        mark("qx-tables");
        afterNextFrame(() => {
          mark("qx-tree-shown");
          setTreeShown(true);
          void refreshCompletions(list);
        });
      } catch (e) {
        setTreeError(errorText(e));
        setTreeShown(true);
      }
    },
    [dialect, namespace, session, refreshCompletions],
  );

  const loadNamespaces = useCallback(async () => {
    if (!dialect) return;
    // Where the namespace is the connection's database, its tables are asked for beside the namespaces.
    const configured = typeof session.record.config.options.database === "string" ? session.record.config.options.database : null;
    const early = dialect.namespaceIsDatabase && configured !== null ? dialect.tables(session.select, configured) : undefined;
    early?.catch(() => {}); // awaited below, or not needed
    try {
      const [list, dbs] = await Promise.all([
        dialect.namespaces(session.select),
        dialect.databases ? dialect.databases(session.select).catch(() => null) : null,
      ]);
      setNamespaces(list);
      setDatabases(dbs);
      let ns: string | null = null;
      if (list && dialect.namespaceIsDatabase) ns = configured;
      else if (list) ns = ["public", "main", "default"].find((n) => list.includes(n)) ?? list[0] ?? null;
      setNamespace(ns);
      await refreshTree(ns, early && ns === configured ? early : undefined);
    } catch (e) {
      setTreeError(errorText(e));
      setTreeShown(true);
    }
  }, [dialect, session, refreshTree]);

  const connect = useCallback(
    async (r: ConnectionItem) => {
      setConn({ s: "connecting" });
      try {
        mark("qx-connect-start");
        await withTrust(() => b.invoke("connect", { config: r.config }));
        mark("qx-connected");
        session.record = r;
        setConn({ s: "ready" });
        await loadNamespaces();
      } catch (e) {
        setConn({ s: "failed", error: errorText(e) });
      }
    },
    [b, session, loadNamespaces],
  );

  // The window's start: the drafts kept from the last one come back as tabs, then the connection.
  const start = useEffectEvent(() => {
    const drafts = readDrafts(initial.cid);
    querySeq.current = Math.max(drafts.length, ...drafts.map((d) => d.n ?? 0));
    for (const d of drafts) {
      const id = newId();
      texts.current.set(id, d.text);
      addTab({ id, kind: "editor", title: d.title, n: d.n, text: d.base, qid: d.qid });
    }
    void connect(initial);
    updateIndicator(b).then(setUpdate, () => {});
    results().then(setApi);
  });
  const onCloseRequested = useEffectEvent((quit: boolean) => void closeWindow(quit ? "quit" : "window"));
  useEffect(() => {
    start();
    // A quit asks each guarded window in turn, saying so in the event.
    return b.listen(EV.closeRequested, (p) => onCloseRequested((p as { quit?: unknown } | null)?.quit === true));
  }, [b]);

  // Tabs opened or closed change what is unsaved.
  const onTabsChanged = useEffectEvent(workChanged);
  useEffect(() => void onTabsChanged(), [tabs]);

  const chooseNamespace = async (ns: string) => {
    if (dialect?.namespaceIsDatabase) {
      await connect(withDatabase(session.record, ns));
      return;
    }
    setNamespace(ns);
    await refreshTree(ns);
  };

  // Another database of the server: table views and test data name tables of the old one, so they close.
  const chooseDatabase = async (db: string) => {
    if (!(await mayClose(tabsRef.current.filter((x) => x.kind === "table" || x.kind === "testdata")))) return;
    const kept = tabsRef.current.filter((x) => x.kind !== "table" && x.kind !== "testdata");
    setTabs(kept);
    setActive((cur) => (kept.some((x) => x.id === cur) ? cur : (kept[0]?.id ?? null)));
    await connect(withDatabase(session.record, db, dialect?.databaseOption));
  };

  const addTab = (tab: Tab) => {
    setTabs((list) => [...list, tab]);
    setActive(tab.id);
  };
  const newEditor = (text = "", title?: string, qid: string | null = null) =>
    addTab({
      id: newId(),
      kind: "editor",
      ...(title === undefined ? { title: "", n: ++querySeq.current } : { title }),
      text,
      qid,
      focus: true,
    });
  const openTable = (table: TableRef) => {
    const found = tabsRef.current.find((x) => x.kind === "table" && x.table.name === table.name && x.table.schema === table.schema);
    if (found) setActive(found.id);
    else addTab({ id: newId(), kind: "table", title: table.name, table });
  };
  const openDashboard = () => {
    const found = tabsRef.current.find((x) => x.kind === "dashboard");
    if (found) setActive(found.id);
    else addTab({ id: newId(), kind: "dashboard" });
  };
  // SQL from the assistant goes at the end of the editor that shows, or into a new one.
  const insertSql = (sql: string) => {
    const tab = tabsRef.current.find((x) => x.id === activeRef.current);
    const h = tab?.kind === "editor" ? editors.current.get(tab.id) : undefined;
    if (!h) return newEditor(sql);
    const text = h.text();
    h.setText(text.trim() === "" ? sql : `${text.replace(/\s*$/, "")}\n\n${sql}`);
  };
  const testData = (table: TableRef) => {
    const found = tabsRef.current.find((x) => x.kind === "testdata" && x.table.name === table.name && x.table.schema === table.schema);
    if (!found) return addTab({ id: newId(), kind: "testdata", table });
    // Asked for again: the table may have changed since, so the tab reads its columns afresh.
    setTabs((list) => list.map((x) => (x.id === found.id && x.kind === "testdata" ? { ...x, asked: (x.asked ?? 0) + 1 } : x)));
    setActive(found.id);
  };
  const queryTable = (table: TableRef) =>
    newEditor(`SELECT * FROM ${dialect!.qualified(table)} ${dialect!.limitOffset(100, 0)};`, table.name);

  // Saves each tab's work: an editor as its query, a table view's edits applied. False when any fails.
  const saveTabs = async (list: Tab[]) => {
    for (const x of list) {
      const ok = x.kind === "editor" ? await saveQuery(x, textOf(x)) : await (tableWork.current.get(x.id)?.save() ?? true);
      if (!ok) return false;
    }
    return true;
  };

  // Asks before tabs with unsaved work or a running insert go; true when they may. Inserts are asked about
  // last, so that a Cancel of the first question leaves them running; stopped, they have ended.
  const mayClose = async (list: Tab[], closing: Closing = "tabs") => {
    const dirty = list.filter(isDirty);
    if (dirty.length > 0) {
      const work = dirty.map((x) =>
        x.kind === "editor"
          ? { tab: tabTitle(x), kind: "query" as const, existing: x.qid !== null }
          : { tab: tabTitle(x), kind: "table" as const },
      );
      const choice = await askToSave(unsavedQuestion(work, session.record.name, closing));
      if (!(choice === "discard" || (choice === "save" && (await saveTabs(dirty))))) return false;
    }
    const running = list.flatMap((x) => inserts.current.get(x.id) ?? []);
    if (running.length === 0) return true;
    if (!(await askToStop(() => runningQuestion(running, session.record.name, closing)))) return false;
    await stopAndReport(running);
    return true;
  };

  const forget = (ids: string[]) => {
    for (const id of ids) {
      texts.current.delete(id);
      saved.current.delete(id);
      tableWork.current.delete(id);
    }
  };

  const closeWindow = async (closing: Closing = "window") => {
    if (!(await mayClose(tabsRef.current, closing))) return void b.window.closeDeclined().catch(() => {});
    forget(tabsRef.current.map((x) => x.id));
    clearTimeout(draftTimer.current);
    writeDrafts(initial.cid, []);
    void closePage();
  };

  const closeTab = async (id: string | null) => {
    if (id === null) return closeWindow();
    const tab = tabsRef.current.find((x) => x.id === id);
    if (!tab || !(await mayClose([tab]))) return;
    const list = tabsRef.current;
    const i = list.findIndex((x) => x.id === id);
    const rest = list.filter((x) => x.id !== id);
    forget([id]);
    setTabs(rest);
    setActive((cur) => (cur === id ? (rest[Math.min(i, rest.length - 1)]?.id ?? null) : cur));
  };

  const closeAllTabs = async () => {
    const list = tabsRef.current;
    if (list.length === 0) return closeWindow();
    if (!(await mayClose(list))) return;
    forget(list.map((x) => x.id));
    setTabs([]);
    setActive(null);
  };

  const openQuery = async (q: QueryListItem) => {
    const found = tabsRef.current.find((x) => x.kind === "editor" && x.qid === q.qid);
    if (found) return setActive(found.id);
    try {
      newEditor(await b.invoke("query_content", { qid: q.qid }), q.name, q.qid);
    } catch (e) {
      await showError(t("error.loadFailed"), errorText(e));
    }
  };

  const saveQuery = async (tab: EditorTabState, text: string) => {
    try {
      // A tab saved before has its query id in the list, though the closure's copy may predate it.
      const current = tabsRef.current.find((x): x is EditorTabState => x.id === tab.id && x.kind === "editor");
      const qid = current?.qid ?? tab.qid;
      if (qid) {
        await b.invoke("update_query", { qid, content: text });
      } else {
        // The tab takes the name its query was saved under, which no longer follows the language.
        const name = tabTitle(tab);
        const created = await b.invoke("create_query", { cid: session.record.cid, name, content: text });
        const named = (x: Tab): Tab => (x.id === tab.id && x.kind === "editor" ? { ...x, qid: created, title: name, n: undefined } : x);
        tabsRef.current = tabsRef.current.map(named);
        setTabs((list) => list.map(named));
      }
      saved.current.set(tab.id, text);
      workChanged();
      setQueriesVersion((v) => v + 1);
      return true;
    } catch (e) {
      await showError(t("error.saveFailed"), errorText(e));
      return false;
    }
  };

  const actions = [
    { id: "new-query", label: t("db.newQuery") },
    { id: "manage", label: t("db.manageConnections") },
    { id: "backup", label: t("db.backup") },
    { id: "reconnect", label: t("db.reconnect") },
    { id: "refresh", label: t("db.refresh") },
    { id: "dashboard", label: t("db.dashboard") },
    { id: "assistant", label: t("db.assistant") },
    { id: "settings", label: t("menu.settings") },
    { id: "shortcuts", label: t("db.shortcuts") },
  ];
  const runAction = (id: string) => {
    if (id === "new-query") newEditor();
    if (id === "manage") void b.invoke("show_connections_window").catch(() => {});
    if (id === "backup") void b.invoke("show_backup_window", { connection: session.record }).catch(() => {});
    if (id === "reconnect") void connect(session.record);
    if (id === "refresh") void loadNamespaces();
    if (id === "dashboard") openDashboard();
    if (id === "assistant") setAssistant((v) => !v);
    if (id === "settings") void b.invoke("show_settings_window", {}).catch(() => {});
    if (id === "shortcuts") showShortcuts(b);
  };
  const openQuick = quickSearch.open;
  const pickQuick = (q: QuickItem<TableInfo>) => {
    if (q.kind === "action") runAction(q.id);
    else if (q.kind === "table") openTable(q.table);
    else if (q.item.cid === session.record.cid) void connect(session.record);
    else openConnectionWindow(b, q.item);
  };

  // Ctrl stands in for the Command key; taken in the capture phase so the editor does not eat them, F6 too.
  const onKey = useEffectEvent((e: KeyboardEvent) => {
    if (modalOpen()) return;
    if (e.key === "F6" && !e.ctrlKey && !e.altKey && !e.metaKey) {
      e.preventDefault();
      e.stopPropagation();
      focusNextPane(document, e.shiftKey);
      return;
    }
    if (!e.ctrlKey || e.altKey) return;
    const k = e.key.toLowerCase();
    const list = tabsRef.current;
    let handled = true;
    if (k === "w" && e.shiftKey) void closeAllTabs();
    else if (k === "w") void closeTab(list.length === 0 ? null : activeRef.current);
    else if (k === "n" && !e.shiftKey) void b.invoke("show_connections_window").catch(() => {});
    else if ((k === "[" || k === "]") && !e.shiftKey && list.length > 0) {
      const i = list.findIndex((x) => x.id === activeRef.current);
      const n = (i + (k === "]" ? 1 : -1) + list.length) % list.length;
      setActive(list[n].id);
    } else if (/^[1-9]$/.test(k) && !e.shiftKey) {
      const tab = list[Number(k) - 1];
      if (tab) setActive(tab.id);
    } else if (k === "t" && !e.shiftKey) newEditor();
    else if (k === "p" && !e.shiftKey) void openQuick();
    else if (k === "i" && e.shiftKey) setAssistant((v) => !v);
    else handled = false;
    if (handled) {
      e.preventDefault();
      e.stopPropagation();
    }
  });
  useEffect(() => {
    const key = (e: KeyboardEvent) => onKey(e);
    window.addEventListener("keydown", key, true);
    // What a dialog's action removed (its tab, its button) gives the focus to the pane on show.
    setFocusFallback(() => focusMainPane(document));
    return () => {
      window.removeEventListener("keydown", key, true);
      setFocusFallback(null);
    };
  }, []);
  const activeRef = useRef(active);
  activeRef.current = active;

  const activeTab = tabs.find((x) => x.id === active);
  const title = windowTitle(activeTab, session.record.name);

  return (
    <div className="app db-app">
      <TitleRow
        title={title}
        actions={
          <>
            <button className="btn ghost small" onClick={openQuick} title="Ctrl+P">
              ⌕ {t("db.quickSearch")}
            </button>
            <button className="btn ghost small" onClick={() => runAction("manage")}>
              {t("db.manageConnections")}
            </button>
            <button className="btn ghost small" onClick={() => runAction("backup")}>
              {t("db.backup")}
            </button>
            <button className="btn ghost small open-dashboard" onClick={openDashboard}>
              {t("db.dashboard")}
            </button>
            <button
              className={`btn ghost small toggle-assistant ${assistant ? "on" : ""}`}
              title="Ctrl+Shift+I"
              onClick={() => setAssistant((v) => !v)}
            >
              ✦ {t("db.assistant")}
            </button>
            <button className="btn ghost icon" title={t("db.help")} onClick={() => void helpMenu(b)}>
              ?
            </button>
            <button className="btn ghost icon settings-button" title={t("menu.settings")} onClick={() => runAction("settings")}>
              ⚙{update && <span className="pulse-dot corner" />}
            </button>
          </>
        }
      />
      {conn.s !== "ready" ? (
        <ConnectStatus name={session.record.name} conn={conn} onReconnect={() => connect(session.record)} />
      ) : (
        <div className="workspace">
          <div className="sidebar">
            {dialect ? (
              <SchemaTree
                session={session}
                namespace={namespace}
                namespaces={namespaces}
                databases={databases}
                onDatabase={chooseDatabase}
                tables={tables}
                error={treeError}
                onNamespace={chooseNamespace}
                onOpenTable={openTable}
                onQueryTable={queryTable}
                onTestData={testData}
              />
            ) : (
              <p className="muted">{t("db.noBrowser")}</p>
            )}
            <QueriesPanel session={session} version={queriesVersion} onOpen={openQuery} onChanged={() => setQueriesVersion((v) => v + 1)} />
          </div>
          <main className="tabs-area">
            <nav className="tab-strip">
              {tabs.map((x, i) => (
                <div
                  key={x.id}
                  className={`tab ${x.id === active ? "on" : ""}`}
                  onClick={() => setActive(x.id)}
                  title={i < 9 ? `Ctrl+${i + 1}` : undefined}
                >
                  <span>
                    {x.kind === "table" ? "▦ " : x.kind === "dashboard" ? "◫ " : ""}
                    {tabTitle(x)}
                  </span>
                  {unsaved.has(x.id) && (
                    <span className="tab-unsaved" role="img" aria-label={t("db.unsavedTitle")} title={t("db.unsavedTitle")}>
                      ●
                    </span>
                  )}
                  <button
                    className="tab-close"
                    aria-label={t("db.close")}
                    onClick={(e) => {
                      e.stopPropagation();
                      void closeTab(x.id);
                    }}
                  >
                    ×
                  </button>
                </div>
              ))}
              <button className="btn ghost small" onClick={() => newEditor()} title="Ctrl+T">
                +
              </button>
            </nav>
            {tabs.length === 0 && (
              <div className="db-status">
                <button className="btn primary" onClick={() => newEditor()}>
                  {t("db.newQuery")}
                </button>
              </div>
            )}
            {api &&
              tabs.map((x) => (
                <div key={x.id} className="tab-body" hidden={x.id !== active}>
                  {x.kind === "dashboard" ? (
                    <Suspense fallback={<span className="spinner" />}>
                      <DashboardTab session={session} api={api} visible={x.id === active} />
                    </Suspense>
                  ) : x.kind === "editor" ? (
                    <EditorTab
                      tab={x}
                      initial={texts.current.get(x.id) ?? x.text}
                      session={session}
                      api={api}
                      onText={(text) => {
                        texts.current.set(x.id, text);
                        workChanged();
                      }}
                      onSchemaChanged={(v) => (v.table ? refreshTree() : refreshCompletions(tables))}
                      onSave={saveQuery}
                      onHandle={(h) => (h ? editors.current.set(x.id, h) : editors.current.delete(x.id))}
                    />
                  ) : x.kind === "testdata" ? (
                    <TestDataTab
                      tab={x}
                      session={session}
                      tables={tables}
                      onRunning={(r) => {
                        if (r) inserts.current.set(x.id, r);
                        else inserts.current.delete(x.id);
                        return workChanged();
                      }}
                    />
                  ) : (
                    <TableTab
                      tab={x}
                      session={session}
                      api={api}
                      onWork={(w) => {
                        if (w) tableWork.current.set(x.id, w);
                        else tableWork.current.delete(x.id);
                        workChanged();
                      }}
                    />
                  )}
                </div>
              ))}
            {conn.s === "ready" && treeShown && <GridWarmup />}
          </main>
          {assistant && api && (
            <Suspense fallback={<span className="spinner" />}>
              <AssistantPanel session={session} api={api} tables={tables} onInsert={insertSql} onClose={() => setAssistant(false)} />
            </Suspense>
          )}
        </div>
      )}
      {quickSearch.quick && (
        <QuickSearch connections={quickSearch.quick} tables={tables} actions={actions} onPick={pickQuick} onClose={quickSearch.close} />
      )}
    </div>
  );
}
