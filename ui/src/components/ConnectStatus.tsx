import { t } from "../i18n";
import { ErrorText } from "./ErrorText";

export type Conn = { s: "connecting" } | { s: "ready" } | { s: "failed"; error: string };

// The window's body while its connection opens, or after it failed to, with a way to try again.
export function ConnectStatus(p: { name: string; conn: Conn; onReconnect: () => void }) {
  return (
    <div className="db-status">
      <h2>{p.name}</h2>
      {p.conn.s === "connecting" && (
        <p className="muted">
          <span className="spinner" /> {t("db.connecting")}
        </p>
      )}
      {p.conn.s === "failed" && (
        <>
          <ErrorText text={p.conn.error} />
          <button className="btn" onClick={p.onReconnect}>
            {t("db.reconnect")}
          </button>
        </>
      )}
    </div>
  );
}
