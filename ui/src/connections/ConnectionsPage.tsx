import { useCallback, useEffect, useMemo, useState } from "react";
import { EV, PRODUCT } from "../base/events";
import { updateIndicator } from "../base/updates";
import { bridge, errorText } from "../bridge/client";
import type { ConnectionItem, MenuItem } from "../bridge/types";
import { attempt, confirm, confirmDelete, showError, showMessage } from "../components/MessageBox";
import { TitleRow } from "../components/TitleRow";
import { t, useTranslation } from "../i18n";
import { Editor, type Draft } from "./Editor";
import { KindBadge } from "./KindBadge";
import { describeConfig, isConnectable, KINDS, newConfig, normalizeConfig } from "./kinds";
import { exportFileName, importEntries, JSON_FILTER, ListFileError, readListFile, UNSUPPORTED_VERSION, writeListFile } from "./listFile";
import { filterConnections, reorder, searchSender } from "./search";
import { hasUrl, toUrlOption, type Imported } from "./url";
import { UrlImport } from "./UrlImport";

const sameDraft = (a: Draft, b: Draft) => a.name === b.name && JSON.stringify(a.config) === JSON.stringify(b.config);

type Open = "replace" | "new";

export function ConnectionsPage() {
  useTranslation();
  const b = bridge();
  const [items, setItems] = useState<ConnectionItem[]>([]);
  const [search, setSearch] = useState("");
  const [highlight, setHighlight] = useState<string | null>(null);
  const [draft, setDraft] = useState<Draft | null>(null);
  const [saved, setSaved] = useState<Draft | null>(null);
  const [picking, setPicking] = useState(false);
  const [importing, setImporting] = useState(false);
  const [update, setUpdate] = useState(false);
  const [dragging, setDragging] = useState<string | null>(null);
  const sender = useMemo(() => searchSender((value) => b.invoke("set_connections_search", { value }).catch(() => {})), [b]);

  const refresh = useCallback(async () => {
    await attempt(t("error.loadConnections"), async () => setItems(await b.invoke("connection_list")));
  }, [b]);

  useEffect(() => {
    void refresh();
    b.invoke("get_connections_search")
      .then((text) => {
        setSearch(text);
        sender(text);
      })
      .catch(() => {});
    const stop = b.listen(EV.refreshConnections, () => void refresh());
    updateIndicator(b).then(setUpdate, () => {});
    return () => {
      stop();
      sender.cancel();
    };
  }, [b, refresh, sender]);

  const visible = useMemo(() => filterConnections(items, search), [items, search]);
  const highlighted = visible.find((c) => c.cid === highlight) ?? visible[0];
  const dirty = draft !== null && (saved === null || !sameDraft(draft, saved));

  // Leaving an edited record asks first; answers whether to go on.
  const leaveDraft = async () =>
    !dirty ||
    (await confirm(
      t("editor.discardTitle"),
      t("editor.discardText", { name: draft?.name || draft?.config.type || "" }),
      t("editor.discard"),
      true,
    ));

  const select = async (c: ConnectionItem) => {
    if (draft?.cid === c.cid || !(await leaveDraft())) return;
    const d = { cid: c.cid, name: c.name, config: normalizeConfig(c.config) };
    setDraft(d);
    setSaved(d);
    setPicking(false);
    setHighlight(c.cid);
  };

  const startNew = (kind: string) => {
    setDraft({ cid: null, name: "", config: newConfig(kind) });
    setSaved(null);
    setPicking(false);
  };

  // An imported URL becomes an unsaved record in the editor; nothing connects until it is saved.
  const startImported = (imported: Imported) => {
    setDraft({ cid: null, name: "", config: imported.config, ignored: imported.ignored });
    setSaved(null);
    setImporting(false);
  };

  // The URL carries the password, as connection URLs do; it goes to the clipboard and nowhere else.
  const copyUrl = (c: ConnectionItem) =>
    attempt(t("error.copyUrl"), async () => {
      const option = toUrlOption(c.config);
      if (!option) return;
      await b.clipboard.writeText(await b.invoke("encode_url", { option }));
    });

  const open = async (c: ConnectionItem, how: Open) => {
    // A window that could only fail to connect is not opened.
    if (!isConnectable(c.config.type)) return showError(t("error.title"), t("connect.notYet", { kind: c.config.type }));
    await b
      .invoke("new_database_window", { connection: c, closeConnectionsWindow: how === "replace", reopenIfExists: true })
      .catch(() => {});
  };

  // Saves the edited record; answers it, or null after showing "Save failed".
  const save = async (): Promise<ConnectionItem | null> => {
    if (!draft) return null;
    const name = draft.name.trim() === "" ? draft.config.type : draft.name;
    try {
      let cid = draft.cid;
      if (cid === null) cid = await b.invoke("create_connection", { name, config: draft.config });
      else await b.invoke("update_connection", { cid, name, config: draft.config });
      const d = { ...draft, cid, name };
      setDraft(d);
      setSaved(d);
      setHighlight(cid);
      await refresh();
      return { cid, name, config: draft.config };
    } catch (e) {
      await showError(t("error.saveFailed"), errorText(e));
      return null;
    }
  };

  const connect = async () => {
    const rec = await save();
    if (rec) await open(rec, "replace");
  };

  const remove = async (c: ConnectionItem) => {
    if (!(await confirmDelete(t("delete.title"), c.name))) return;
    if (!(await attempt(t("error.deleteFailed"), () => b.invoke("delete_connection", { cid: c.cid })))) return;
    const left = items.filter((x) => x.cid !== c.cid);
    setItems(left);
    if (draft?.cid === c.cid || left.length === 0) {
      setDraft(null);
      setSaved(null);
    }
    await b.emit(EV.refreshConnections).catch(() => {});
  };

  const duplicate = (c: ConnectionItem) =>
    attempt(t("error.saveFailed"), async () => {
      const cid = await b.invoke("create_connection", { name: t("list.copyName", { name: c.name }), config: c.config });
      await refresh();
      setHighlight(cid);
    });

  const contextMenu = async (c: ConnectionItem) => {
    const menu: MenuItem[] = [
      { id: "connect-new", label: t("menu.connectNewWindow") },
      { id: "duplicate", label: t("menu.duplicate") },
      { id: "copy-url", label: t("menu.copyUrl"), enabled: hasUrl(c.config) },
      { id: "backup", label: t("menu.backup") },
      { id: "sep", label: "", separator: true },
      { id: "delete", label: t("menu.delete") },
    ];
    const chosen = await b.menu.popup(menu).catch(() => null);
    if (chosen === "connect-new") await open(c, "new");
    else if (chosen === "duplicate") await duplicate(c);
    else if (chosen === "copy-url") await copyUrl(c);
    else if (chosen === "backup") await b.invoke("show_backup_window", { connection: c }).catch(() => {});
    else if (chosen === "delete") await remove(c);
  };

  const exportList = async () => {
    const go = await showMessage({
      title: t("export.title"),
      text: t("export.warning"),
      kind: "warning",
      buttons: [
        { id: "cancel", label: t("common.cancel") },
        { id: "export", label: t("export.title"), primary: true },
      ],
    });
    if (go !== "export") return;
    const path = await b.dialog.save({ defaultName: exportFileName(Date.now()), filters: JSON_FILTER }).catch(() => null);
    if (!path) return;
    if (!(await attempt(t("error.writeFile"), () => b.fs.writeText(path, writeListFile(items))))) return;
    await b.opener.revealPath(path).catch(() => {});
  };

  const importList = async () => {
    const path = await b.dialog.openFile({ filters: JSON_FILTER }).catch(() => null);
    if (!path) return;
    let text = "";
    if (!(await attempt(t("error.readFile"), async () => (text = await b.fs.readText(path))))) return;
    let failure: unknown = null;
    try {
      await importEntries(readListFile(text), (e) => b.invoke("create_connection", { name: e.name, config: e.config }));
    } catch (e) {
      failure = e;
    }
    await refresh();
    if (failure !== null) {
      const unsupported = failure instanceof ListFileError && failure.message === UNSUPPORTED_VERSION;
      await showError(t("error.title"), unsupported ? t("import.unsupportedVersion") : errorText(failure));
    }
  };

  const addMenu = async () => {
    const chosen = await b.menu
      .popup([
        { id: "new", label: t("menu.newConnection") },
        { id: "import-url", label: t("menu.importUrl") },
        { id: "sep", label: "", separator: true },
        { id: "import", label: t("menu.import") },
        { id: "export", label: t("menu.export"), enabled: items.length > 0 },
        { id: "sep2", label: "", separator: true },
        { id: "settings", label: t("menu.settings") },
      ])
      .catch(() => null);
    if (chosen === "new") {
      if (!(await leaveDraft())) return;
      setPicking(true);
      setImporting(false);
      setDraft(null);
    } else if (chosen === "import-url") {
      if (!(await leaveDraft())) return;
      setImporting(true);
      setPicking(false);
      setDraft(null);
    } else if (chosen === "import") await importList();
    else if (chosen === "export") await exportList();
    else if (chosen === "settings") await b.invoke("show_settings_window", {}).catch(() => {});
  };

  const onSearchKey = (e: React.KeyboardEvent) => {
    const idx = highlighted ? visible.indexOf(highlighted) : -1;
    if (e.key === "ArrowDown" || e.key === "ArrowUp") {
      e.preventDefault();
      const next = visible[Math.max(0, Math.min(visible.length - 1, idx + (e.key === "ArrowDown" ? 1 : -1)))];
      if (next) setHighlight(next.cid);
    } else if (e.key === "Enter" && highlighted) {
      e.preventDefault();
      void open(highlighted, e.ctrlKey ? "new" : "replace");
    } else if (e.key === "Escape" && search) {
      setSearch("");
      sender("");
    }
  };

  const drop = async (target: string) => {
    if (!dragging || dragging === target) return;
    const cids = reorder(
      items.map((c) => c.cid),
      dragging,
      target,
    );
    setItems(cids.map((cid) => items.find((c) => c.cid === cid)!));
    setDragging(null);
    if (!(await attempt(t("error.sortFailed"), () => b.invoke("connection_sort", { cids })))) await refresh();
  };

  const canSort = search.trim() === "";

  return (
    <div className="app">
      <TitleRow
        title={PRODUCT}
        actions={
          <button
            className="btn ghost icon"
            title={t("menu.settings")}
            onClick={() => b.invoke("show_settings_window", {}).catch(() => {})}
          >
            ⚙
          </button>
        }
      />
      <div className="split">
        <aside className="sidebar">
          <div className="sidebar-top">
            <input
              className="input search"
              type="search"
              placeholder={t("list.search")}
              value={search}
              autoFocus
              onChange={(e) => {
                setSearch(e.target.value);
                sender(e.target.value);
              }}
              onKeyDown={onSearchKey}
            />
            <button className="btn icon" title={t("menu.newConnection")} onClick={addMenu}>
              +
            </button>
          </div>
          <ul className="conn-list" role="listbox" aria-label={t("list.title")}>
            {visible.map((c) => (
              <li
                key={c.cid}
                role="option"
                aria-selected={draft?.cid === c.cid}
                className={[
                  "conn-item",
                  draft?.cid === c.cid ? "selected" : "",
                  highlighted?.cid === c.cid && search ? "highlight" : "",
                  dragging === c.cid ? "dragging" : "",
                ].join(" ")}
                draggable={canSort}
                onDragStart={(e) => {
                  setDragging(c.cid);
                  e.dataTransfer.effectAllowed = "move";
                  e.dataTransfer.setData("text/plain", c.cid);
                }}
                onDragOver={(e) => {
                  if (dragging) {
                    e.preventDefault();
                    e.dataTransfer.dropEffect = "move";
                  }
                }}
                onDrop={(e) => {
                  e.preventDefault();
                  void drop(c.cid);
                }}
                onDragEnd={() => setDragging(null)}
                onClick={(e) => void (e.ctrlKey ? open(c, "new") : select(c))}
                onDoubleClick={() => void open(c, "replace")}
                onContextMenu={(e) => {
                  e.preventDefault();
                  void contextMenu(c);
                }}
              >
                <KindBadge kind={c.config.type} />
                <div className="conn-text">
                  <div className="conn-name">{c.name}</div>
                  <div className="conn-sub">{describeConfig(c.config)}</div>
                </div>
              </li>
            ))}
            {items.length > 0 && visible.length === 0 && <li className="empty">{t("list.noMatch")}</li>}
          </ul>
          {update && (
            <footer className="sidebar-foot">
              <span className="pulse-dot" />
              <button className="link" onClick={() => b.invoke("show_settings_window", { tab: "general" }).catch(() => {})}>
                {t("update.install")}
              </button>
            </footer>
          )}
        </aside>
        <main className="main-pane">
          {draft ? (
            <Editor
              key={draft.cid ?? "new"}
              draft={draft}
              dirty={dirty}
              onChange={setDraft}
              onSave={save}
              onConnect={connect}
              onDelete={() => {
                const c = items.find((x) => x.cid === draft.cid);
                if (c) void remove(c);
              }}
            />
          ) : importing ? (
            <UrlImport onImport={startImported} onCancel={() => setImporting(false)} />
          ) : picking || items.length === 0 ? (
            <KindPicker onPick={startNew} onImport={importList} />
          ) : (
            <div className="placeholder">
              <p className="muted">{t("list.selectHint")}</p>
              <button className="btn" onClick={() => setPicking(true)}>
                {t("menu.newConnection")}
              </button>
            </div>
          )}
        </main>
      </div>
    </div>
  );
}

function KindPicker({ onPick, onImport }: { onPick: (kind: string) => void; onImport: () => void }) {
  return (
    <div className="kind-picker">
      <h2>{t("picker.title")}</h2>
      <div className="kind-grid">
        {KINDS.map((k) => (
          <button
            key={k.name}
            className={isConnectable(k.name) ? "kind-tile" : "kind-tile not-yet"}
            title={isConnectable(k.name) ? undefined : t("connect.notYet", { kind: k.name })}
            onClick={() => onPick(k.name)}
          >
            <KindBadge kind={k.name} size={26} />
            <span>{k.name}</span>
            {!isConnectable(k.name) && <small className="not-yet-mark">{t("picker.notYet")}</small>}
          </button>
        ))}
      </div>
      <p className="muted">
        <button className="link" onClick={onImport}>
          {t("picker.import")}
        </button>
      </p>
    </div>
  );
}
