import { useEffect, useEffectEvent, useRef, useState } from "react";
import { bridge, errorText } from "../bridge/client";
import { noteText, t, tCount, type Note } from "../i18n";
import type { ResultsApi } from "./results/client";
import type { Summary } from "./results/store";
import { ErrorText } from "../components/ErrorText";
import { ResultGrid } from "./ResultGrid";
import { ReadonlyRefused, type RunOutcome, type Session } from "./session";
import { SqlEditor, type EditorHandle } from "./SqlEditor";
import { sliceText, statementAt } from "./statements";

export interface EditorTabState {
  id: string;
  kind: "editor";
  title: string; // its name; empty for a numbered tab, whose title is "Query {n}" in the language shown
  n?: number;
  text: string; // the text it opened with; edits go to the page's `onText`
  qid: string | null; // the saved query this editor shows, whose runs go to its history
  focus?: boolean; // opened by the user: its editor takes the focus once it is there
}

// The SQL editor with its result tabs below.
export function EditorTab(p: {
  tab: EditorTabState;
  initial: string;
  session: Session;
  api: ResultsApi;
  onText: (text: string) => void;
  onSchemaChanged: (v: { table: boolean; suggest: boolean }) => void;
  onSave: (tab: EditorTabState, text: string) => void;
  onHandle?: (h: EditorHandle | null) => void;
}) {
  const { session, api } = p;
  const ed = useRef<EditorHandle | null>(null);
  const [outcomes, setOutcomes] = useState<RunOutcome[]>([]);
  const [active, setActive] = useState(0);
  const [running, setRunning] = useState(false);
  const [notice, setNotice] = useState<Note | null>(null);
  // Closing the tab lets its results go in the worker; the grid keeps only the rows it shows.
  const shownResults = useRef<RunOutcome[]>([]);
  shownResults.current = outcomes;
  useEffect(() => () => shownResults.current.forEach((o) => o.ok && void api.drop(o.result.id)), [api]);
  const dropHandle = useEffectEvent(() => p.onHandle?.(null));
  useEffect(() => () => dropHandle(), []);

  const run = async (mode: "current" | "all") => {
    const h = ed.current;
    if (!h || running) return;
    setNotice(null);
    const text = h.text();
    let sqls: string[];
    try {
      const selected = mode === "current" ? h.selection() : "";
      if (selected.trim() !== "") sqls = await session.split(selected);
      else if (mode === "all") sqls = await session.split(text);
      else {
        const positions = await session.positions(text);
        const c = h.cursor();
        const at = statementAt(positions, c.line, c.column);
        sqls = at ? [sliceText(text, at)] : [];
      }
    } catch (e) {
      setNotice(e instanceof Error && e.message !== "null" ? { text: e.message } : { key: "db.cannotSplit" });
      return;
    }
    if (sqls.length === 0) return;
    setRunning(true);
    const old = outcomes;
    const got: RunOutcome[] = [];
    try {
      const ddl = await session.run(sqls, (o) => {
        if (o.ok && o.running) {
          // Shown in the place of the statement's outcome until that comes.
          setOutcomes([...got, o]);
          setActive(got.length);
          return;
        }
        got.push(o);
        setOutcomes([...got]);
        setActive(got.length - 1);
        const qid = p.tab.qid;
        if (qid)
          void session.b
            .invoke("create_query_history", { cid: session.record.cid, qid, content: o.sql, errorContent: o.ok ? null : o.error })
            .catch(() => {});
      });
      old.forEach((o) => o.ok && api.drop(o.result.id));
      if (ddl.table || ddl.suggest) p.onSchemaChanged(ddl);
    } catch (e) {
      if (e instanceof ReadonlyRefused) setNotice({ key: "db.readonlyRefused" });
      else setNotice({ text: errorText(e) });
    } finally {
      setRunning(false);
    }
  };

  const rewrite = async (how: "format" | "minify") => {
    const h = ed.current;
    if (!h) return;
    try {
      const out =
        how === "format"
          ? await bridge().invoke("format", { sql: h.text() })
          : await bridge().invoke("minify", { db: session.kind, sql: h.text() });
      h.setText(out);
    } catch (e) {
      setNotice({ text: errorText(e) });
    }
  };

  const shown = outcomes[active];
  return (
    <div className="editor-tab">
      <div className="toolbar">
        <button className="btn primary small" disabled={running} onClick={() => run("current")} title="Ctrl+Enter">
          ▶ {t("db.run")}
        </button>
        <button className="btn small" disabled={running} onClick={() => run("all")} title="Ctrl+Shift+Enter">
          {t("db.runAll")}
        </button>
        <button className="btn ghost small" onClick={() => rewrite("format")}>
          {t("db.format")}
        </button>
        <button className="btn ghost small" onClick={() => rewrite("minify")}>
          {t("db.minify")}
        </button>
        <button className="btn ghost small" onClick={() => ed.current && p.onSave(p.tab, ed.current.text())}>
          {p.tab.qid ? t("db.saveQuery") : t("db.saveAs")}
        </button>
        {running && <span className="spinner" />}
        {session.readonly && <span className="badge">{t("db.readonly")}</span>}
        {notice && <span className="error-text">{noteText(notice)}</span>}
      </div>
      <SqlEditor
        initial={p.initial}
        autoFocus={p.tab.focus}
        onChange={p.onText}
        onReady={(h) => {
          ed.current = h;
          p.onHandle?.(h);
        }}
        onRun={() => run("current")}
        onRunAll={() => run("all")}
      />
      <div className="results">
        {outcomes.length > 0 && (
          <div className="result-tabs">
            {outcomes.map((o, i) => (
              <button
                key={i}
                className={`result-tab ${i === active ? "on" : ""} ${o.ok ? "" : "failed"}`}
                onClick={() => setActive(i)}
                title={o.sql}
              >
                {t("db.result", { n: i + 1 })}
              </button>
            ))}
          </div>
        )}
        {shown && !shown.ok && (
          <div className="result-error">
            <ErrorText text={shown.error} />
            <pre className="muted mono">{shown.sql}</pre>
          </div>
        )}
        {shown && shown.ok && shown.result.columns.length > 0 && (
          <ResultGrid
            key={shown.result.id}
            api={api}
            result={shown.result}
            writes={shown.writes}
            running={shown.running}
            dialect={session.dialect}
          />
        )}
        {shown && shown.ok && shown.result.columns.length === 0 && <Affected r={shown.result} writes={shown.writes} />}
      </div>
    </div>
  );
}

function Affected({ r, writes }: { r: Summary; writes: boolean }) {
  return (
    <div className="result-done">
      ✓ {writes && r.rowsAffected !== null ? tCount("db.affectedOne", "db.affected", r.rowsAffected) : t("db.done")} · {r.duration} ms
    </div>
  );
}
