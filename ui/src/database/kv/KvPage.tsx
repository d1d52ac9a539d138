import { useEffect, useEffectEvent, useMemo, useRef, useState } from "react";
import { debounce } from "../../base/debounce";
import { updateIndicator } from "../../base/updates";
import { bridge, errorText } from "../../bridge/client";
import type { KvKey, KvNamespace } from "../../bridge/kv";
import type { ConnectionItem } from "../../bridge/types";
import { closePage } from "../../components/page";
import { TitleRow } from "../../components/TitleRow";
import { t, useTranslation } from "../../i18n";
import { ConnectStatus, type Conn } from "../../components/ConnectStatus";
import { ErrorText } from "../../components/ErrorText";
import { modalOpen, setFocusFallback } from "../../components/Modal";
import { QuickSearch, type QuickItem } from "../../components/QuickSearch";
import { helpMenu, openConnectionWindow, showShortcuts, useQuickConnections } from "../../components/windowMenus";
import { Console } from "./Console";
import { KeyList } from "./KeyList";
import { KeyPager, type KeyListState } from "./keyPages";
import { KeyView } from "./KeyView";
import { KvSession } from "./kvSession";
import { NewKey } from "./NewKey";
import { namespaceLabel, sameKey, searchArg, storeKindOf } from "./store";
import "./kv.css";

type Pane = "key" | "new" | "console";

// The database window of a Redis, S3 or Workers KV connection: namespaces, their keys page by page with a
// search, the key on show, and the store's command line.
export function KvPage({ record }: { record: ConnectionItem }) {
  useTranslation();
  const b = bridge();
  const kind = storeKindOf(record.config.type)!;
  const readonly = record.config.options?.readonly === true;
  const [conn, setConn] = useState<Conn>({ s: "connecting" });
  const [update, setUpdate] = useState(false);
  const [namespaces, setNamespaces] = useState<KvNamespace[]>([]);
  const [namespace, setNamespace] = useState<string | null>(null);
  const [nsError, setNsError] = useState<string | null>(null);
  const [search, setSearch] = useState("");
  const [list, setList] = useState<KeyListState>({ keys: [], more: false, loading: false, error: null });
  const [selected, setSelected] = useState<KvKey | null>(null);
  const [pane, setPane] = useState<Pane>("key");
  const pager = useMemo(() => new KeyPager(b, setList), [b]);
  const session = useMemo(() => (namespace === null ? null : new KvSession(b, kind, readonly, namespace)), [b, kind, readonly, namespace]);
  const quickSearch = useQuickConnections(b);
  const searchRef = useRef(search);
  searchRef.current = search;

  const listKeys = (ns: string, text = searchRef.current) => void pager.start(ns, searchArg(kind, text));
  // One debounce for the page's life; the listing it starts reads the search as it is then.
  const [relist] = useState(() => debounce((ns: string) => listKeys(ns), 300));

  const loadNamespaces = async () => {
    setNsError(null);
    try {
      const found = await b.invoke("kv_namespaces");
      setNamespaces(found);
      const ns = found.some((n) => n.id === namespace) ? namespace! : (found[0]?.id ?? null);
      setNamespace(ns);
      if (ns !== null) listKeys(ns);
    } catch (e) {
      setNsError(errorText(e));
    }
  };

  const connect = async () => {
    setConn({ s: "connecting" });
    try {
      await b.invoke("connect", { config: record.config });
      setConn({ s: "ready" });
      await loadNamespaces();
    } catch (e) {
      setConn({ s: "failed", error: errorText(e) });
    }
  };

  const actions = [
    { id: "manage", label: t("db.manageConnections") },
    ...(kind === "redis" ? [{ id: "backup", label: t("db.backup") }] : []),
    { id: "reconnect", label: t("db.reconnect") },
    { id: "refresh", label: t("db.refresh") },
    { id: "console", label: t("kv.console") },
    { id: "settings", label: t("menu.settings") },
    { id: "shortcuts", label: t("db.shortcuts") },
  ];
  const runAction = (id: string) => {
    if (id === "manage") void b.invoke("show_connections_window").catch(() => {});
    if (id === "backup") void b.invoke("show_backup_window", { connection: record }).catch(() => {});
    if (id === "reconnect") void connect();
    if (id === "refresh") void loadNamespaces();
    if (id === "console") setPane("console");
    if (id === "settings") void b.invoke("show_settings_window", {}).catch(() => {});
    if (id === "shortcuts") showShortcuts(b);
  };
  const pickQuick = (q: QuickItem) => {
    if (q.kind === "action") runAction(q.id);
    else if (q.kind === "connection") {
      if (q.item.cid === record.cid) void connect();
      else openConnectionWindow(b, q.item);
    }
  };

  const start = useEffectEvent(() => {
    void connect();
    updateIndicator(b).then(setUpdate, () => {});
  });
  // Ctrl stands in for the Command key, as in the SQL window: W closes the window, N shows the connections,
  // P opens the quick search.
  const onKey = useEffectEvent((e: KeyboardEvent) => {
    if (modalOpen() || !e.ctrlKey || e.altKey || e.shiftKey) return;
    const k = e.key.toLowerCase();
    if (k === "w") void closePage();
    else if (k === "n") void b.invoke("show_connections_window").catch(() => {});
    else if (k === "p") void quickSearch.open();
    else return;
    e.preventDefault();
  });
  useEffect(() => {
    start();
    const key = (e: KeyboardEvent) => onKey(e);
    window.addEventListener("keydown", key, true);
    // What a dialog's action removed (a deleted key's view) gives the focus to the console or the search.
    setFocusFallback(() =>
      document
        .querySelector<HTMLElement>(".tab-body:not([hidden]) .kv-console-input, .tab-body:not([hidden]) .kv-new-name, .kv-search")
        ?.focus(),
    );
    return () => {
      relist.cancel();
      window.removeEventListener("keydown", key, true);
      setFocusFallback(null);
    };
  }, [relist]);

  const chooseNamespace = (ns: string) => {
    setNamespace(ns);
    setSelected(null);
    if (pane === "new") setPane("key");
    listKeys(ns);
  };
  const select = (k: KvKey) => {
    setSelected(k);
    setPane("key");
  };
  const deleted = (k: KvKey) => {
    pager.removed(k);
    setSelected((cur) => (sameKey(cur, k) ? null : cur));
  };
  const created = (k: KvKey) => {
    pager.added(k);
    select(k);
  };

  const title = selected && pane === "key" ? `${selected.value} — ${record.name}` : record.name;
  return (
    <div className="app db-app kv-app">
      <TitleRow
        title={title}
        actions={
          <>
            <button className="btn ghost small quick-search-button" onClick={() => void quickSearch.open()} title="Ctrl+P">
              ⌕ {t("db.quickSearch")}
            </button>
            <button className="btn ghost small" onClick={() => runAction("manage")}>
              {t("db.manageConnections")}
            </button>
            {kind === "redis" && (
              <button className="btn ghost small" onClick={() => runAction("backup")}>
                {t("db.backup")}
              </button>
            )}
            <button className="btn ghost icon help-button" title={t("db.help")} onClick={() => void helpMenu(b)}>
              ?
            </button>
            <button className="btn ghost icon settings-button" title={t("menu.settings")} onClick={() => runAction("settings")}>
              ⚙{update && <span className="pulse-dot corner" />}
            </button>
          </>
        }
      />
      {conn.s !== "ready" ? (
        <ConnectStatus name={record.name} conn={conn} onReconnect={() => void connect()} />
      ) : (
        <div className="workspace">
          <div className="sidebar kv-sidebar">
            <select
              className="select small kv-namespace"
              aria-label={t(kind === "redis" ? "kv.database" : kind === "s3" ? "kv.bucket" : "kv.namespace")}
              value={namespace ?? ""}
              onChange={(e) => chooseNamespace(e.target.value)}
            >
              {namespace === null && <option value="">—</option>}
              {namespaces.map((n) => (
                <option key={n.id} value={n.id}>
                  {namespaceLabel(kind, n)}
                </option>
              ))}
            </select>
            {nsError && <ErrorText text={nsError} />}
            <input
              className="input small kv-search"
              aria-label={t("kv.search")}
              placeholder={kind === "redis" ? t("kv.searchGlob") : t("kv.searchPrefix")}
              value={search}
              onChange={(e) => {
                setSearch(e.target.value);
                if (namespace !== null) relist(namespace);
              }}
              onKeyDown={(e) => e.key === "Enter" && relist.flush()}
            />
            <div className="kv-sidebar-actions">
              {!readonly && (
                <button className="btn small kv-new-key" disabled={namespace === null} onClick={() => setPane("new")}>
                  + {t("kv.newKey")}
                </button>
              )}
              <button
                className="btn ghost small kv-refresh"
                disabled={namespace === null}
                onClick={() => namespace !== null && listKeys(namespace)}
              >
                ⟳ {t("db.refresh")}
              </button>
              <span className="muted kv-count">{list.keys.length > 0 ? `${list.keys.length}${list.more ? "+" : ""}` : ""}</span>
            </div>
            <KeyList list={list} selected={selected} onSelect={select} onMore={() => void pager.next()} />
          </div>
          <main className="tabs-area">
            <nav className="tab-strip">
              <div className={`tab ${pane !== "console" ? "on" : ""}`} onClick={() => setPane(pane === "new" ? "new" : "key")}>
                <span>{pane === "new" ? t("kv.newKey") : (selected?.value ?? t("kv.key"))}</span>
              </div>
              <div className={`tab kv-console-tab ${pane === "console" ? "on" : ""}`} onClick={() => setPane("console")}>
                <span>{t("kv.console")}</span>
              </div>
            </nav>
            <div className="tab-body" hidden={pane !== "key"}>
              {session && selected ? (
                <KeyView s={session} k={selected} onDeleted={deleted} />
              ) : (
                <div className="db-status muted">{t("kv.pickKey")}</div>
              )}
            </div>
            {pane === "new" && session && (
              <div className="tab-body">
                <NewKey s={session} prefix={kind === "redis" ? "" : search} onCreated={created} onCancel={() => setPane("key")} />
              </div>
            )}
            {/* Kept while hidden, so its lines stay. */}
            <div className="tab-body" hidden={pane !== "console"}>
              {session && <Console s={session} />}
            </div>
          </main>
        </div>
      )}
      {quickSearch.quick && (
        <QuickSearch connections={quickSearch.quick} tables={[]} actions={actions} onPick={pickQuick} onClose={quickSearch.close} />
      )}
    </div>
  );
}
