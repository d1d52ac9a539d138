import { useEffect, useState } from "react";
import { updateIndicator } from "../base/updates";
import { bridge } from "../bridge/client";
import { closePage, startPage } from "../components/page";
import { TitleRow } from "../components/TitleRow";
import { KindBadge } from "../connections/KindBadge";
import { describeConfig } from "../connections/kinds";
import { t, useTranslation } from "../i18n";
import "../connections/connections.css";
import "./database.css";

const record = bridge().windowConnection();

type Conn = { s: "connecting" } | { s: "ready" } | { s: "failed"; error: string };

// The database window's frame: connects the window and offers the way back to the other
// windows. The workspace inside it (schemas, editor, results) grows from here.
function DatabasePage() {
  useTranslation();
  const b = bridge();
  const [conn, setConn] = useState<Conn>({ s: "connecting" });
  const [update, setUpdate] = useState(false);

  const connect = () => {
    if (!record) return;
    setConn({ s: "connecting" });
    b.invoke("connect", { config: record.config }).then(
      () => setConn({ s: "ready" }),
      (e) => setConn({ s: "failed", error: e instanceof Error ? e.message : String(e) }),
    );
  };

  useEffect(() => {
    connect();
    updateIndicator(b).then(setUpdate, () => {});
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  if (!record) return null;
  return (
    <div className="app">
      <TitleRow
        title={record.name}
        actions={
          <>
            <button className="btn ghost small" onClick={() => b.invoke("show_connections_window").catch(() => {})}>
              {t("db.manageConnections")}
            </button>
            <button className="btn ghost small" onClick={() => b.invoke("show_backup_window", { connection: record }).catch(() => {})}>
              {t("db.backup")}
            </button>
            <button
              className="btn ghost icon settings-button"
              title={t("menu.settings")}
              onClick={() => b.invoke("show_settings_window", {}).catch(() => {})}
            >
              ⚙{update && <span className="pulse-dot corner" />}
            </button>
          </>
        }
      />
      <div className="db-status">
        <KindBadge kind={record.config.type} size={44} />
        <h2>{record.name}</h2>
        <p className="muted">{describeConfig(record.config)}</p>
        {conn.s === "connecting" && (
          <p className="muted">
            <span className="spinner" /> {t("db.connecting")}
          </p>
        )}
        {conn.s === "ready" && <p className="ok-text">✓ {t("db.connected")}</p>}
        {conn.s === "failed" && (
          <>
            <p className="error-text">{conn.error}</p>
            <button className="btn" onClick={connect}>
              {t("db.reconnect")}
            </button>
          </>
        )}
      </div>
    </div>
  );
}

// With no tab open, Ctrl-W closes the window.
window.addEventListener("keydown", (e) => {
  if (!e.ctrlKey || e.altKey) return;
  const k = e.key.toLowerCase();
  if (k === "w") {
    e.preventDefault();
    void closePage();
  } else if (k === "n" && !e.shiftKey) {
    e.preventDefault();
    bridge()
      .invoke("show_connections_window")
      .catch(() => {});
  }
});

startPage(<DatabasePage />, { shortcuts: false });
