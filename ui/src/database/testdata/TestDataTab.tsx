import { useEffect, useMemo, useRef, useState } from "react";
import { errorText } from "../../bridge/client";
import { attempt } from "../../components/MessageBox";
import { countText, t, type Key } from "../../i18n";
import type { TableRef } from "../dialect/types";
import type { Session } from "../session";
import { InsertFailed, insertInSlices, type InsertRun, type RunningInsert } from "./insert";
import { batchOptions, proposals, replan, type ColumnPlan, type InsertValue } from "./options";

export interface TestDataTabState {
  id: string;
  kind: "testdata";
  table: TableRef;
  // Raised each time the table's test data is asked for again: its columns are read afresh.
  asked?: number;
}

const PREVIEW_DELAY_MS = 300;

const label = (v: InsertValue) => {
  if (v.type === "RandomIpAddress") return `${t("testdata.v.RandomIpAddress")} (${v.options.contain})`;
  return t(`testdata.v.${v.type}` as Key);
};

// Min and max of a ranged generator, edited in place.
function RangeFields(p: { value: InsertValue; onChange: (v: InsertValue) => void }) {
  const v = p.value;
  if (v.type !== "RandomInteger" && v.type !== "RandomFloat" && v.type !== "RandomText") return null;
  const set = (key: "min" | "max", text: string) => {
    const n = Number(text);
    if (text.trim() !== "" && Number.isFinite(n)) p.onChange({ ...v, options: { ...v.options, [key]: n } } as InsertValue);
  };
  return (
    <>
      <input
        className="input small num"
        aria-label={t("testdata.min")}
        defaultValue={v.options.min}
        onChange={(e) => set("min", e.target.value)}
      />
      <input
        className="input small num"
        aria-label={t("testdata.max")}
        defaultValue={v.options.max}
        onChange={(e) => set("max", e.target.value)}
      />
    </>
  );
}

// Generated rows for one table: a generator per column, a preview, an export to a file and an insert with
// progress that can be stopped between slices.
// `tables`: the tree's list, a new one after DDL, when the table's columns may have changed. `onRunning` hears of
// an insert as it starts and, with null, once it has ended: the window asks before it closes meanwhile. The first
// slice waits for what it answers for a start, the window's close held.
export function TestDataTab(p: {
  tab: TestDataTabState;
  session: Session;
  tables?: unknown;
  onInserted?: () => void;
  onRunning?: (r: RunningInsert | null) => Promise<unknown> | void;
}) {
  const { session } = p;
  const { table, asked } = p.tab;
  const d = session.dialect!;
  const [plan, setPlan] = useState<ColumnPlan[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [count, setCount] = useState(1000);
  const [preview, setPreview] = useState("");
  const [progress, setProgress] = useState<{ done: number; total: number } | null>(null);
  const run = useRef<InsertRun | null>(null);

  // The columns as the table has them now; an answer overtaken by a later read is dropped.
  useEffect(() => {
    let current = true;
    d.columns(session.select, table).then(
      (columns) => {
        if (!current) return;
        setError(null);
        setPlan((before) => replan(columns, session.kind, before));
      },
      (e) => current && setError(errorText(e)),
    );
    return () => {
      current = false;
    };
  }, [d, session, table, asked, p.tables]);

  const options = useMemo(() => (plan ? batchOptions(d, table, plan, count) : null), [d, table, plan, count]);

  useEffect(() => {
    if (!options) return;
    const timer = setTimeout(() => {
      session.b.invoke("sql_batch_insert_preview", { options }).then(setPreview, (e) => setPreview(errorText(e)));
    }, PREVIEW_DELAY_MS);
    return () => clearTimeout(timer);
  }, [session, options]);

  const change = (i: number, next: Partial<ColumnPlan>) => setPlan((list) => list!.map((x, j) => (j === i ? { ...x, ...next } : x)));

  const exportFile = async () => {
    if (!options) return;
    const path = await p.session.b.dialog.save({ defaultName: `${p.tab.table.name}.sql`, filters: [{ name: "SQL", extensions: ["sql"] }] });
    if (path) await attempt(t("db.exportFailed"), () => p.session.b.invoke("sql_export_batch_insert", { path, options }));
  };

  const insert = async () => {
    if (!options) return;
    const current: InsertRun = { cancelled: false };
    run.current = current;
    setProgress({ done: 0, total: options.count });
    let done = 0;
    let stayed: Promise<number> = Promise.resolve(0);
    const held = p.onRunning?.({
      table: table.name,
      done: () => done,
      stop: () => {
        current.cancelled = true;
        return stayed;
      },
    });
    // No row goes in before the window asks on a close: a close that came before the shell held it would end
    // the page with the insert running and nobody told.
    const rows = Promise.resolve(held)
      .catch(() => {})
      .then(() =>
        insertInSlices(p.session.b, options, current, (n) => {
          done = n;
          setProgress({ done: n, total: options.count });
        }),
      );
    stayed = rows.catch((e: unknown) => (e instanceof InsertFailed ? e.inserted : done));
    // The progress goes before a failure is shown: the message waits for the user.
    await attempt(t("testdata.insertFailed"), async () => {
      try {
        await rows;
      } finally {
        run.current = null;
        setProgress(null);
        p.onRunning?.(null);
        p.onInserted?.();
      }
    });
  };

  if (error) return <p className="error-text">{error}</p>;
  if (!plan) return <p className="muted">…</p>;
  return (
    <div className="testdata">
      <table className="testdata-columns">
        <thead>
          <tr>
            <th />
            <th>{t("testdata.column")}</th>
            <th>{t("testdata.type")}</th>
            <th>{t("testdata.generator")}</th>
            <th>{t("testdata.settings")}</th>
          </tr>
        </thead>
        <tbody>
          {plan.map((x, i) => {
            const choices = proposals(x.column, p.session.kind);
            const at = Math.max(
              0,
              choices.findIndex((c) => c.type === x.value.type),
            );
            return (
              <tr key={x.column.name}>
                <td>
                  <input
                    type="checkbox"
                    checked={x.include}
                    aria-label={t("testdata.include")}
                    onChange={(e) => change(i, { include: e.target.checked })}
                  />
                </td>
                <td>{x.column.name}</td>
                <td className="muted">{x.column.type}</td>
                <td>
                  <select
                    className="select small"
                    value={at}
                    onChange={(e) => change(i, { value: choices[Number(e.target.value)] })}
                    disabled={!x.include}
                  >
                    {choices.map((c, k) => (
                      <option key={k} value={k}>
                        {label(c)}
                      </option>
                    ))}
                  </select>
                  {!x.column.notNull && (
                    <label className="muted">
                      <input type="checkbox" checked={x.withNull} onChange={(e) => change(i, { withNull: e.target.checked })} /> NULL
                    </label>
                  )}
                </td>
                <td key={`${i}-${x.value.type}`}>
                  <RangeFields value={x.value} onChange={(value) => change(i, { value })} />
                  {x.value.type === "Custom" && (
                    <>
                      <input
                        className="input small"
                        aria-label={t("testdata.value")}
                        defaultValue={x.value.options.value}
                        onChange={(e) =>
                          change(i, {
                            value: {
                              type: "Custom",
                              options: { value: e.target.value, raw: (x.value as { options: { raw: boolean } }).options.raw },
                            },
                          })
                        }
                      />
                      <label className="muted">
                        <input
                          type="checkbox"
                          checked={x.value.options.raw}
                          onChange={(e) =>
                            change(i, {
                              value: {
                                type: "Custom",
                                options: { value: (x.value as { options: { value: string } }).options.value, raw: e.target.checked },
                              },
                            })
                          }
                        />{" "}
                        {t("testdata.raw")}
                      </label>
                    </>
                  )}
                </td>
              </tr>
            );
          })}
        </tbody>
      </table>
      <div className="testdata-actions">
        <label>
          {t("testdata.count")}{" "}
          <input
            className="input small num"
            type="number"
            min={0}
            value={count}
            onChange={(e) => setCount(Math.max(0, Math.floor(Number(e.target.value) || 0)))}
          />
        </label>
        <button className="btn" onClick={exportFile} disabled={progress !== null}>
          {t("testdata.export")}
        </button>
        {!p.session.readonly && (
          <button className="btn primary" onClick={insert} disabled={progress !== null || count === 0}>
            {t("testdata.insert")}
          </button>
        )}
        {progress && (
          <>
            <progress max={progress.total} value={progress.done} aria-label={t("testdata.progress")} />
            <span className="muted">
              {countText(progress.done)} / {countText(progress.total)}
            </span>
            <button className="btn ghost" onClick={() => run.current && (run.current.cancelled = true)}>
              {t("testdata.cancel")}
            </button>
          </>
        )}
      </div>
      <pre className="testdata-preview">{preview}</pre>
    </div>
  );
}
