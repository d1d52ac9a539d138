import { useState } from "react";
import { bridge, errorText } from "../bridge/client";
import type { ConnectionConfig } from "../bridge/types";
import { withTrust } from "../components/trust";
import { t } from "../i18n";
import { Fields } from "./FieldForm";
import { kindInfo } from "./kinds";
import { KindBadge } from "./KindBadge";
import { setPath, type Json, type Obj } from "./schema";

export interface Draft {
  cid: string | null; // null until the record is saved
  name: string;
  config: ConnectionConfig;
  ignored?: string[]; // set for a record imported from a URL: the URL's parts that no setting took
}

const DB_FILTERS: Record<string, { name: string; extensions: string[] }[]> = {
  SQLite: [{ name: "SQLite", extensions: ["db", "sqlite", "sqlite3", "db3"] }],
  SQLCipher: [{ name: "SQLCipher", extensions: ["db", "sqlite", "sqlite3"] }],
  DuckDB: [{ name: "DuckDB", extensions: ["duckdb", "ddb", "db"] }],
  Turso: [{ name: "libSQL", extensions: ["db", "sqlite"] }],
};

type TestState = { state: "idle" } | { state: "running" } | { state: "ok"; version: string | null } | { state: "failed"; error: string };

export function Editor(props: {
  draft: Draft;
  dirty: boolean;
  onChange: (d: Draft) => void;
  onSave: () => Promise<unknown>;
  onConnect: () => Promise<unknown>;
  onDelete: () => void;
}) {
  const { draft } = props;
  const info = kindInfo(draft.config.type);
  const imported = draft.cid === null && draft.ignored !== undefined;
  const [test, setTest] = useState<TestState>({ state: "idle" });
  const [busy, setBusy] = useState(false);

  const setOptions = (path: string[], value: Json) => {
    setTest({ state: "idle" });
    props.onChange({ ...draft, config: { ...draft.config, options: setPath(draft.config.options as Obj, path, value) } });
  };

  const runTest = async () => {
    setTest({ state: "running" });
    try {
      const version = await withTrust(() => bridge().invoke("test", { config: draft.config }));
      setTest({ state: "ok", version });
    } catch (e) {
      setTest({ state: "failed", error: errorText(e) });
    }
  };

  const pathButtons = (path: string[]) => {
    if (path[path.length - 1] !== "path" || info?.family !== "file") return null;
    const filters = DB_FILTERS[draft.config.type];
    const pick = async (save: boolean) => {
      const b = bridge();
      const file = save
        ? await b.dialog.save({ title: t("form.newFile"), filters }).catch(() => null)
        : await b.dialog.openFile({ title: t("form.chooseFile"), filters }).catch(() => null);
      if (file) setOptions(path, file);
    };
    return (
      <>
        <button type="button" className="btn small" onClick={() => pick(false)}>
          {t("form.browse")}
        </button>
        <button type="button" className="btn small ghost" title={t("form.newFile")} onClick={() => pick(true)}>
          {t("form.new")}
        </button>
      </>
    );
  };

  const wrap = (fn: () => Promise<unknown>) => async () => {
    setBusy(true);
    try {
      await fn();
    } finally {
      setBusy(false);
    }
  };

  return (
    <div className="editor">
      <div className="editor-head">
        <KindBadge kind={draft.config.type} size={36} />
        <div className="editor-title">
          <input
            className="input name-input"
            value={draft.name}
            placeholder={t("editor.namePlaceholder")}
            aria-label={t("editor.name")}
            onChange={(e) => props.onChange({ ...draft, name: e.target.value })}
          />
          <div className="muted small-text">
            {draft.config.type}
            {draft.cid === null ? ` · ${t("editor.unsaved")}` : props.dirty ? ` · ${t("editor.edited")}` : ""}
          </div>
        </div>
      </div>
      {draft.ignored && draft.ignored.length > 0 && (
        <p className="muted small-text url-ignored">{t("urlImport.ignored", { parts: draft.ignored.join(", ") })}</p>
      )}
      <div className="editor-body">
        {info ? (
          <form className="form" onSubmit={(e) => e.preventDefault()}>
            <Fields fields={info.fields} value={draft.config.options as Obj} onChange={setOptions} pathHint={pathButtons} />
            {draft.config.type === "SQLite" && <p className="muted small-text">{t("form.sqliteCreates")}</p>}
          </form>
        ) : (
          <p className="muted">{t("editor.unknownKind", { kind: draft.config.type })}</p>
        )}
      </div>
      <div className="editor-foot">
        <div className="test-result">
          {test.state === "running" && (
            <span className="muted">
              <span className="spinner" /> {t("editor.testing")}
            </span>
          )}
          {test.state === "ok" && (
            <span className="ok-text">✓ {test.version ? t("editor.testOkVersion", { version: test.version }) : t("editor.testOk")}</span>
          )}
          {test.state === "failed" && (
            <span className="error-text" title={test.error}>
              ✕ {test.error}
            </span>
          )}
        </div>
        {draft.cid !== null && (
          <button className="btn ghost" onClick={props.onDelete}>
            {t("menu.delete")}
          </button>
        )}
        <button
          className="btn"
          onClick={runTest}
          disabled={test.state === "running" || !info || imported}
          title={imported ? t("urlImport.saveFirst") : undefined}
        >
          {t("editor.test")}
        </button>
        <button className="btn" onClick={wrap(props.onSave)} disabled={busy || (!props.dirty && draft.cid !== null)}>
          {t("editor.save")}
        </button>
        <button className="btn primary" onClick={wrap(props.onConnect)} disabled={busy || !info}>
          {t("editor.connect")}
        </button>
      </div>
    </div>
  );
}
