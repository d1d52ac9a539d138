import { useEffect, useEffectEvent, useRef, useState } from "react";
import { errorText } from "../../bridge/client";
import type { WidgetItem } from "../../bridge/types";
import { countText, noteText, t, type Note } from "../../i18n";
import { ErrorText } from "../../components/ErrorText";
import { queryRows, readsOnly, type Rows } from "../queryRows";
import type { ResultsApi } from "../results/client";
import type { Summary } from "../results/store";
import { ResultGrid } from "../ResultGrid";
import type { Session } from "../session";
import { withoutSemicolon } from "../statements";
import { ComposedView, PieView } from "./Chart";
import { Refresher } from "./schedule";

// A chart draws at most this many rows; a table shows the whole result through the grid.
export const CHART_ROWS = 10_000;

type Shown = { kind: "table"; result: Summary } | { kind: "chart"; rows: Rows };

// One widget's body: runs its source through the results worker, on its timer while the dashboard shows.
export function WidgetBody(p: {
  item: WidgetItem;
  session: Session;
  api: ResultsApi;
  visible: boolean;
  refreshKey: number;
  onColumns?: (names: string[]) => void;
}) {
  const { session, api } = p;
  const c = p.item.config;
  const [shown, setShown] = useState<Shown | null>(null);
  const [error, setError] = useState<Note | null>(null);
  const [running, setRunning] = useState(false);
  const [writes, setWrites] = useState(false);
  const held = useRef<number | null>(null);
  // Whether the source only reads, asked once per text rather than at every refresh.
  const judged = useRef<{ source: string; reads: boolean } | null>(null);

  const release = () => {
    if (held.current !== null) void api.drop(held.current).catch(() => {});
    held.current = null;
  };

  // `byHand`: the user asked for this run; only such a run may write.
  const run = async (hand: boolean) => {
    if (c.source.trim() === "") return setError({ key: "dash.blank" });
    if (judged.current?.source !== c.source) judged.current = { source: c.source, reads: await readsOnly(session, c.source) };
    const reads = judged.current.reads;
    setWrites(!reads);
    // A writing source never runs by itself, and never on a read-only connection.
    if (!reads && (!hand || session.readonly)) {
      if (session.readonly) setError({ key: "db.readonlyRefused" });
      return;
    }
    setRunning(true);
    try {
      if (c.options.type === "table") {
        const bytes = await session.b.invoke("sql_query", { sql: withoutSemicolon(c.source.trim()) });
        const result = await api.load(bytes, "query");
        release();
        held.current = result.id;
        setShown({ kind: "table", result });
        p.onColumns?.(result.columns.map((x) => x.name));
      } else {
        const rows = await queryRows(session, api, c.source, CHART_ROWS);
        setShown({ kind: "chart", rows });
        p.onColumns?.(rows.columns.map((x) => x.name));
      }
      setError(null);
    } catch (e) {
      setError({ text: errorText(e) });
    } finally {
      setRunning(false);
    }
  };
  const runRef = useRef(run);
  runRef.current = run;
  const byHand = useRef(false);

  // One refresher for the widget's life: a new interval goes to it below.
  const [refresher] = useState(
    () =>
      new Refresher(() => {
        const hand = byHand.current;
        byHand.current = false;
        return runRef.current(hand);
      }, c.interval),
  );
  const releaseHeld = useEffectEvent(release);
  useEffect(() => () => (refresher.pause(), releaseHeld()), [refresher]);
  useEffect(() => refresher.setInterval(writes ? 0 : c.interval), [refresher, c.interval, writes]);
  useEffect(() => (p.visible ? refresher.resume() : refresher.pause()), [refresher, p.visible]);
  // An edit or a refresh by hand runs it again now.
  useEffect(() => {
    if (p.refreshKey > 0 && !refresher.inFlight) {
      byHand.current = true;
      void refresher.now();
    }
  }, [refresher, p.refreshKey]);

  return (
    <div className="widget-body">
      {running && <span className="spinner widget-spinner" />}
      {error && <ErrorText text={noteText(error)} />}
      {!error && shown?.kind === "table" && shown.result.columns.length > 0 && (
        <ResultGrid key={shown.result.id} api={api} result={shown.result} dialect={session.dialect} />
      )}
      {!error && shown?.kind === "chart" && c.options.type === "composed" && <ComposedView c={c.options.config} rows={shown.rows} />}
      {!error && shown?.kind === "chart" && c.options.type === "pie" && <PieView c={c.options.config} rows={shown.rows} />}
      {/* A result longer than a chart draws says so: the chart alone would look like the whole of it. */}
      {!error && shown?.kind === "chart" && shown.rows.total > shown.rows.rows.length && (
        <div className="muted small-text chart-cut">
          {t("dash.chartedRows", { shown: countText(shown.rows.rows.length), total: countText(shown.rows.total) })}
        </div>
      )}
      {writes && !session.readonly && <div className="muted small-text">{t("dash.writesNoTimer")}</div>}
    </div>
  );
}
