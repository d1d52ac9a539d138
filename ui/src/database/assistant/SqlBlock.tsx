import { useState } from "react";
import { errorText } from "../../bridge/client";
import { confirm } from "../../components/MessageBox";
import { t } from "../../i18n";
import { ErrorText } from "../../components/ErrorText";
import { readsOnly } from "../queryRows";
import type { ResultsApi } from "../results/client";
import type { Summary } from "../results/store";
import { ResultGrid } from "../ResultGrid";
import { ReadonlyRefused, type Session } from "../session";

// A SQL block of a reply: copy it, put it into the editor, or run it here. Running asks first when the
// text writes; a read-only connection refuses writes.
export function SqlBlock(p: { sql: string; session: Session; api: ResultsApi; onInsert: (sql: string) => void }) {
  const [result, setResult] = useState<Summary | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [running, setRunning] = useState(false);

  const run = async () => {
    setError(null);
    setRunning(true);
    try {
      if (!(await readsOnly(p.session, p.sql))) {
        await p.session.checkReadonly([p.sql]);
        if (!(await confirm(t("ai.runWritesTitle"), t("ai.runWrites"), t("db.run"), true))) return;
      }
      const sqls = await p.session.split(p.sql);
      let last: Summary | null = null;
      await p.session.run(sqls, (o) => {
        if (o.ok) last = o.result;
        else setError(o.error);
      });
      if (result) void p.api.drop(result.id).catch(() => {});
      setResult(last);
    } catch (e) {
      setError(e instanceof ReadonlyRefused ? t("db.readonlyRefused") : errorText(e));
    } finally {
      setRunning(false);
    }
  };

  return (
    <div className="ai-sql">
      <pre className="mono">
        <code>{p.sql}</code>
      </pre>
      <div className="ai-sql-actions">
        <button className="btn ghost small" onClick={() => void p.session.b.clipboard.writeText(p.sql).catch(() => {})}>
          {t("ai.copy")}
        </button>
        <button className="btn ghost small" onClick={() => p.onInsert(p.sql)}>
          {t("ai.insert")}
        </button>
        <button className="btn ghost small" disabled={running} onClick={run}>
          ▶ {t("db.run")}
        </button>
        {running && <span className="spinner" />}
      </div>
      {error && <ErrorText text={error} />}
      {result && result.columns.length > 0 && (
        <div className="ai-result">
          <ResultGrid key={result.id} api={p.api} result={result} dialect={p.session.dialect} />
        </div>
      )}
      {result && result.columns.length === 0 && <div className="result-done">✓ {t("db.done")}</div>}
    </div>
  );
}
