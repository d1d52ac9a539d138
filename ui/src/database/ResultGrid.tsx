import { memo, useEffect, useMemo, useRef, useState } from "react";
import { bridge } from "../bridge/client";
import { t, tCount, useTranslation } from "../i18n";
import { CellViewer } from "./CellViewer";
import { columnTypes } from "./columns";
import type { Dialect, TableRef } from "./dialect/types";
import { Grid, type GridSource, type Selection } from "./Grid";
import type { ResultsApi } from "./results/client";
import { copyRows, type CopyFormat } from "./results/copy";
import type { Cell } from "./results/decode";
import { cellPlain } from "./results/format";
import type { Sort, Summary } from "./results/store";

const FILTER_PAUSE_MS = 250;

export const COPY_FORMATS: CopyFormat[] = ["tsv", "csv", "json", "insert"];

export async function copyMenu(
  columns: Summary["columns"],
  sel: Selection,
  rows: () => Promise<Cell[][]>,
  dialect: Dialect | null,
  table: TableRef | undefined,
  extra: { id: string; label: string; enabled?: boolean }[] = [],
  onExtra?: (id: string) => void,
  onView?: () => void,
) {
  const b = bridge();
  const items = [
    { id: "view", label: t("db.viewCell") },
    { id: "cell", label: t("db.copyCell") },
    { id: "sep1", label: "", separator: true },
    ...COPY_FORMATS.filter((f) => f !== "insert" || dialect).map((f) => ({ id: f, label: t(`db.copy.${f}`) })),
    ...(extra.length ? [{ id: "sep2", label: "", separator: true }, ...extra] : []),
  ];
  const chosen = await b.menu.popup(items).catch(() => null);
  if (!chosen) return;
  if (chosen === "view") return onView?.();
  if (chosen === "cell") {
    const r = await rows();
    const row = r[sel.focus - Math.min(sel.anchor, sel.focus)];
    return b.clipboard.writeText(cellPlain(row?.[sel.column] ?? null));
  }
  if ((COPY_FORMATS as string[]).includes(chosen)) {
    return b.clipboard.writeText(
      copyRows(chosen as CopyFormat, columns, await rows(), { dialect: dialect ?? undefined, table, header: chosen === "csv" }),
    );
  }
  onExtra?.(chosen);
}

// One statement's result: sortable, filterable, copyable. Its page redrawing (a spinner stopping, a notice)
// leaves it alone.
export const ResultGrid = memo(function ResultGrid({
  api,
  result,
  writes = false,
  running = false,
  dialect,
}: {
  api: ResultsApi;
  result: Summary;
  writes?: boolean; // a writing statement's result (RETURNING): its rows affected are shown too
  running?: boolean; // the first rows of a statement still running: shown only, not sorted or filtered
  dialect: Dialect | null;
}) {
  // Memoised against its page's redrawing, so it follows a switch of language itself.
  useTranslation();
  const [sort, setSort] = useState<Sort>(null);
  // What is typed, and the filter applied once typing pauses: each filtering reads every cell (in the worker).
  const [typed, setTyped] = useState("");
  const [filter, setFilter] = useState("");
  const [full, setFull] = useState(result);
  const [count, setCount] = useState(result.rowCount);
  const [version, setVersion] = useState(0);
  // A sort or filter asked of the worker and not yet answered.
  const [viewPending, setViewPending] = useState(false);
  const [sel, setSel] = useState<Selection | null>(null);
  const [viewing, setViewing] = useState<{ column: number; value: Cell } | null>(null);

  useEffect(() => {
    const timer = setTimeout(() => setFilter(typed), FILTER_PAUSE_MS);
    return () => clearTimeout(timer);
  }, [typed]);

  // A result still arriving shows its rows at once; its count affected and duration come at its end.
  useEffect(() => {
    let live = true;
    if (!result.complete)
      api.complete(result.id).then(
        (s) => live && setFull(s),
        () => {},
      );
    return () => {
      live = false;
    };
  }, [api, result]);

  // Once a view was asked for, the worker's rows are in its order: going back to none asks again.
  const viewed = useRef(false);
  useEffect(() => {
    let live = true;
    if (sort === null && filter === "" && !viewed.current) return; // the rows as they came: nothing to ask
    viewed.current = true;
    setViewPending(true);
    api.view(result.id, sort, filter).then(
      (n) => {
        if (!live) return;
        setViewPending(false);
        setCount(n);
        setVersion((v) => v + 1);
        setSel(null);
      },
      () => live && setViewPending(false),
    );
    return () => {
      live = false;
    };
  }, [api, result.id, sort, filter]);

  const source: GridSource = useMemo(
    () => ({
      columns: result.columns,
      rowCount: count,
      version,
      fetch: (s, e) => api.rows(result.id, s, e),
      head: version === 0 ? result.head : undefined, // the rows as they came
      rowsNextFrame: result.arrived !== undefined,
    }),
    [api, result, count, version],
  );

  const types = useMemo(() => columnTypes(dialect, result.columns), [dialect, result.columns]);

  const openSelected = async () => {
    if (!sel) return;
    const [row] = await api.rows(result.id, sel.focus, sel.focus + 1);
    setViewing({ column: sel.column, value: row?.[sel.column] ?? null });
  };

  return (
    <div className="result-grid">
      <div className="grid-tools">
        <input
          className="input small"
          placeholder={t("db.filter")}
          value={typed}
          disabled={running}
          onChange={(e) => setTyped(e.target.value)}
        />
        {(viewPending || typed !== filter) && <span className="spinner grid-busy" role="status" title={t("db.filtering")} />}
        <button
          className="btn ghost small"
          disabled={running}
          onClick={() =>
            bridge()
              .clipboard.readText()
              .then((s) => {
                setTyped(s.trim());
                setFilter(s.trim());
              })
              .catch(() => {})
          }
        >
          {t("db.fromClipboard")}
        </button>
        <span className="muted grid-stats" role="status">
          {running && (
            <>
              <span className="spinner" /> {tCount("db.rowsSoFarOne", "db.rowsSoFar", count)}
            </>
          )}
          {!running && tCount("db.rowsOne", "db.rows", count)}
          {writes && full.complete && full.rowsAffected !== null && ` · ${tCount("db.affectedOne", "db.affected", full.rowsAffected)}`}
          {!running && (full.complete ? ` · ${full.duration} ms` : " · …")}
        </span>
      </div>
      <Grid
        source={source}
        headerTypes={types.names}
        float32={types.float32}
        sort={sort}
        onSort={running ? () => {} : setSort}
        selection={sel}
        onSelect={setSel}
        onOpenCell={(_, c, v) => setViewing({ column: c, value: v })}
        onContextMenu={(s, rows) => copyMenu(result.columns, s, rows, dialect, undefined, [], undefined, openSelected)}
        onKey={async (e, s, rows) => {
          if (s && e.ctrlKey && e.key.toLowerCase() === "c") {
            e.preventDefault();
            await bridge().clipboard.writeText(copyRows("tsv", result.columns, await rows()));
          }
        }}
      />
      {viewing && <CellViewer column={result.columns[viewing.column]?.name ?? ""} value={viewing.value} onClose={() => setViewing(null)} />}
    </div>
  );
});
