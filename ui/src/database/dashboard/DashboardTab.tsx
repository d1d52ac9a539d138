import { useEffect, useRef, useState } from "react";
import { errorText } from "../../bridge/client";
import type { WidgetConfig, WidgetItem } from "../../bridge/types";
import { attempt, confirmDelete } from "../../components/MessageBox";
import { t } from "../../i18n";
import { ErrorText } from "../../components/ErrorText";
import type { ResultsApi } from "../results/client";
import type { Session } from "../session";
import { newConfig } from "./config";
import { moved, placeNew, resized, type Box } from "./layout";
import { WidgetBody } from "./Widget";
import { WidgetEditor } from "./WidgetEditor";
import "./dashboard.css";

type Editing = { wid: string | null; config: WidgetConfig } | null;
type Gesture = { wid: string; how: "move" | "resize"; startX: number; startY: number; from: Box };

// The connection's widgets on a canvas: moved and resized by pointer (saved on release), added, edited,
// deleted. Widgets refresh on their timers only while the tab shows.
export function DashboardTab(p: { session: Session; api: ResultsApi; visible: boolean; sourceEditor?: "monaco" | "plain" }) {
  const { session } = p;
  const b = session.b;
  const cid = session.record.cid;
  const [items, setItems] = useState<WidgetItem[]>([]);
  const [error, setError] = useState<string | null>(null);
  const [editing, setEditing] = useState<Editing>(null);
  const [refresh, setRefresh] = useState<Record<string, number>>({});
  const gesture = useRef<Gesture | null>(null);
  // Each widget's last result columns, offered as keys in its editor.
  const columns = useRef(new Map<string, string[]>());
  const [pageVisible, setPageVisible] = useState(() => typeof document === "undefined" || document.visibilityState !== "hidden");

  useEffect(() => {
    b.invoke("widget_list", { cid }).then(setItems, (e) => setError(errorText(e)));
    const onVisibility = () => setPageVisible(document.visibilityState !== "hidden");
    document.addEventListener("visibilitychange", onVisibility);
    return () => document.removeEventListener("visibilitychange", onVisibility);
  }, [b, cid]);

  const bump = (wid: string) => setRefresh((r) => ({ ...r, [wid]: (r[wid] ?? 0) + 1 }));

  const save = async (config: WidgetConfig) => {
    const target = editing;
    if (!target) return;
    const ok = await attempt(t("error.saveFailed"), async () => {
      if (target.wid === null) {
        const box = placeNew(items);
        const wid = await b.invoke("create_widget", { cid, ...box, config });
        setItems((list) => [...list, { wid, ...box, config }]);
      } else {
        const wid = target.wid;
        await b.invoke("update_widget_config", { wid, config });
        setItems((list) => list.map((x) => (x.wid === wid ? { ...x, config } : x)));
        bump(wid);
      }
    });
    if (ok) setEditing(null);
  };

  const remove = async (w: WidgetItem) => {
    if (!(await confirmDelete(t("dash.deleteWidget"), w.config.name || t("dash.untitled")))) return;
    await attempt(t("error.deleteFailed"), async () => {
      await b.invoke("delete_widget", { wid: w.wid });
      setItems((list) => list.filter((x) => x.wid !== w.wid));
    });
  };

  const start = (e: React.PointerEvent, w: WidgetItem, how: Gesture["how"]) => {
    if (e.button !== 0) return;
    e.preventDefault();
    try {
      // Keeps the gesture's events coming when the pointer leaves the canvas.
      (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    } catch {
      // a pointer that is no longer down
    }
    gesture.current = { wid: w.wid, how, startX: e.clientX, startY: e.clientY, from: { x: w.x, y: w.y, width: w.width, height: w.height } };
  };
  const boxOf = (g: Gesture, e: React.PointerEvent) =>
    (g.how === "move" ? moved : resized)(g.from, e.clientX - g.startX, e.clientY - g.startY);
  const move = (e: React.PointerEvent) => {
    const g = gesture.current;
    if (!g) return;
    const box = boxOf(g, e);
    setItems((list) => list.map((x) => (x.wid === g.wid ? { ...x, ...box } : x)));
  };
  const end = (e: React.PointerEvent) => {
    const g = gesture.current;
    if (!g) return;
    gesture.current = null;
    const box = boxOf(g, e);
    const same = g.how === "move" ? box.x === g.from.x && box.y === g.from.y : box.width === g.from.width && box.height === g.from.height;
    if (same) return;
    const saving =
      g.how === "move"
        ? b.invoke("update_widget_position", { wid: g.wid, x: box.x, y: box.y })
        : b.invoke("update_widget_size", { wid: g.wid, width: box.width, height: box.height });
    saving.catch((x) => setError(errorText(x)));
  };

  const showing = p.visible && pageVisible;
  return (
    <div className="dashboard">
      <div className="toolbar">
        <button className="btn primary small dash-add" onClick={() => setEditing({ wid: null, config: newConfig() })}>
          + {t("dash.addWidget")}
        </button>
        <button className="btn ghost small dash-refresh-all" onClick={() => items.forEach((w) => bump(w.wid))}>
          ⟳ {t("dash.refreshAll")}
        </button>
        {session.readonly && <span className="badge">{t("db.readonly")}</span>}
        {error && <ErrorText text={error} />}
      </div>
      <div className="dash-canvas" onPointerMove={move} onPointerUp={end} onPointerCancel={end}>
        {items.length === 0 && <p className="muted dash-empty">{t("dash.empty")}</p>}
        {items.map((w) => (
          <section key={w.wid} className="widget" data-wid={w.wid} style={{ left: w.x, top: w.y, width: w.width, height: w.height }}>
            <header className="widget-head" onPointerDown={(e) => start(e, w, "move")}>
              <span className="widget-title">{w.config.name || t("dash.untitled")}</span>
              <span className="widget-tools" onPointerDown={(e) => e.stopPropagation()}>
                <button className="btn ghost icon widget-refresh" title={t("dash.refresh")} onClick={() => bump(w.wid)}>
                  ⟳
                </button>
                <button
                  className="btn ghost icon widget-edit"
                  title={t("dash.editWidget")}
                  onClick={() => setEditing({ wid: w.wid, config: w.config })}
                >
                  ✎
                </button>
                <button className="btn ghost icon widget-delete" title={t("menu.delete")} onClick={() => void remove(w)}>
                  ×
                </button>
              </span>
            </header>
            <WidgetBody
              item={w}
              session={session}
              api={p.api}
              visible={showing}
              refreshKey={refresh[w.wid] ?? 0}
              onColumns={(names) => columns.current.set(w.wid, names)}
            />
            <div className="widget-resize" onPointerDown={(e) => start(e, w, "resize")} />
          </section>
        ))}
      </div>
      {editing && (
        <WidgetEditor
          initial={editing.config}
          columns={(editing.wid && columns.current.get(editing.wid)) || []}
          sourceEditor={p.sourceEditor}
          onSave={(c) => void save(c)}
          onCancel={() => setEditing(null)}
        />
      )}
    </div>
  );
}
