import { useEffect, useEffectEvent, useMemo, useRef, useState } from "react";
import { errorText } from "../bridge/client";
import { showError } from "../components/MessageBox";
import { Modal } from "../components/Modal";
import { t, tCount } from "../i18n";
import { CellViewer } from "./CellViewer";
import { ErrorText } from "../components/ErrorText";
import type { ColumnInfo, Dialect, KeyRefusal, TableRef } from "./dialect/types";
import { cellChange, editToSql, keyId, mergeEdit, revertCell, rowKey, type ColumnTypes, type Edit } from "./edits";
import { Grid, type GridSource, type Selection } from "./Grid";
import type { ResultsApi } from "./results/client";
import type { Cell } from "./results/decode";
import type { Sort, Summary } from "./results/store";
import { copyMenu } from "./ResultGrid";
import type { Session } from "./session";
import { askToSave, unsavedQuestion } from "./unsaved";

export interface TableTabState {
  id: string;
  kind: "table";
  title: string;
  table: TableRef;
}

// Pending edits of a table view, which the window saves when the user chooses Save on closing it.
export interface TableWork {
  save(): Promise<boolean>;
}

export const PAGE_SIZES = [100, 500, 1000, 5000] as const;

// The one cell of a COUNT(*) reply as a row count; null when the reply holds anything else.
function countOf(rows: Cell[][]): number | null {
  const cell = rows.length === 1 ? rows[0][0] : undefined;
  const n = typeof cell === "number" || typeof cell === "bigint" || (typeof cell === "string" && /^\d+$/.test(cell)) ? Number(cell) : NaN;
  return Number.isSafeInteger(n) && n >= 0 ? n : null;
}

// Why an apply was refused: the statement at `index` changed `affected` rows, not its one, named by its key (or
// its place among the added rows). No row counted may also be a rule, trigger or policy that does the table's
// writes its own way, which the text says beside a change elsewhere.
function refusal(d: Dialect, edits: Edit[], index: number, affected: number): string {
  const e = edits[index];
  if (!e) return t("db.rowCountRefused", { count: affected, key: `#${index + 1}` });
  if (e.kind === "insert") {
    const n = edits.slice(0, index + 1).filter((x) => x.kind === "insert").length;
    return affected === 0 ? t("db.addedRowNone", { n }) : t("db.addedRowRefused", { n });
  }
  const key = Object.entries(e.key)
    .map(([c, v]) => `${c} = ${d.quoteLiteral(v)}`)
    .join(", ");
  return affected === 0 ? t("db.rowGone", { key }) : t("db.rowCountRefused", { count: affected, key });
}

function keyRefusalText(r: KeyRefusal): string {
  return r.reason === "zone"
    ? t("db.zoneKey", { column: r.column, zone: r.setting })
    : t("db.floatKeyDigits", { column: r.column, digits: r.setting });
}

// What the rows shown were read with: the filter applied, the order, the page and its size.
interface View {
  where: string;
  sort: Sort;
  pageSize: number;
  page: number;
}

// A table's rows, a page at a time, with edits kept aside until they are applied together.
export function TableTab({
  tab,
  session,
  api,
  onWork,
}: {
  tab: TableTabState;
  session: Session;
  api: ResultsApi;
  onWork?: (work: TableWork | null) => void;
}) {
  const d = session.dialect!;
  const [cols, setCols] = useState<ColumnInfo[] | null>(null);
  const [where, setWhere] = useState("");
  // Changes only with the rows it read, so a page or filter the server refuses leaves the last one shown whole.
  const [shown, setShown] = useState<View>({ where: "", sort: null, pageSize: 500, page: 0 });
  const { sort, pageSize, page } = shown;
  // The rows the table has under the filter: null while counting or when no count came (`uncounted` says why).
  const [total, setTotal] = useState<number | null>(null);
  const [uncounted, setUncounted] = useState<{ error: string | null } | null>(null);
  const [data, setData] = useState<Summary | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [version, setVersion] = useState(0);
  const [sel, setSel] = useState<Selection | null>(null);
  const [pending, setPending] = useState<Edit[]>([]);
  const [inserts, setInserts] = useState<Record<string, Cell>[]>([]);
  const [keys, setKeys] = useState(new Map<number, Record<string, Cell>>()); // page row → its key
  // The cell in the viewer: the value shown (a pending edit's, if any) and the value it was read with.
  const [viewing, setViewing] = useState<{ row: number; column: number; value: Cell; original: Cell } | null>(null);
  const [review, setReview] = useState<Edit[] | null>(null);
  // The last apply was refused because a row changed elsewhere: the error offers to read the rows again, and,
  // where a statement counted no row, to apply the same set without the check.
  const [offerReload, setOfferReload] = useState(false);
  const [notice, setNotice] = useState<string | null>(null);
  const [uncheckedOffer, setUncheckedOffer] = useState<Edit[] | null>(null);
  // The last apply was committed without its counts checked: the kind gives none inside a transaction.
  const [appliedUnchecked, setAppliedUnchecked] = useState(false);
  // Why the session cannot name rows by the key's text, once asked (undefined until the answer comes).
  const [keyCheck, setKeyCheck] = useState<{ cols: ColumnInfo[]; refusal: string | null } | null>(null);
  const [busy, setBusy] = useState(false);
  const [focusKey, setFocusKey] = useState(0);

  const keyColumns = useMemo(
    () =>
      (cols ?? [])
        .filter((c) => c.primaryKey > 0)
        .sort((a, b) => a.primaryKey - b.primaryKey)
        .map((c) => c.name),
    [cols],
  );
  // A key column whose values arrive inexactly cannot name its row in an edit.
  const inexactKey = keyColumns.find((k) => d.exactKey?.((cols ?? []).find((c) => c.name === k)?.type ?? "") === false);
  // Key columns whose text is exact only in some sessions are asked about; the others need no question.
  const keyQuestion = useMemo(
    () =>
      cols && d.keyRefusal
        ? d.keyRefusal(
            session.select,
            cols.filter((c) => c.primaryKey > 0),
          )
        : null,
    [cols, d, session],
  );
  useEffect(() => {
    if (!keyQuestion || !cols) return;
    let live = true;
    keyQuestion.then(
      (refusal) => live && setKeyCheck({ cols, refusal: refusal && keyRefusalText(refusal) }),
      (e) => live && setKeyCheck({ cols, refusal: errorText(e) }),
    );
    return () => {
      live = false;
    };
  }, [keyQuestion, cols]);
  const keyRefusal = keyQuestion === null ? null : keyCheck?.cols === cols ? keyCheck.refusal : undefined;
  const editable = !session.readonly && keyColumns.length > 0 && inexactKey === undefined && keyRefusal === null;
  const types: ColumnTypes = useMemo(() => Object.fromEntries((cols ?? []).map((c) => [c.name, c.type])), [cols]);

  // Closing the tab lets the page's result go in the worker.
  const heldResult = useRef<number | null>(null);
  heldResult.current = data?.id ?? null;
  useEffect(
    () => () => {
      if (heldResult.current !== null) void api.drop(heldResult.current);
    },
    [api],
  );

  useEffect(() => {
    d.columns(session.select, tab.table).then(setCols, (e) => {
      setCols([]);
      setError(String(e?.message ?? e));
    });
  }, [d, session, tab.table]);

  // A reply without columns (a service answering an empty table with no schema) shows the catalog's.
  const columns = useMemo(
    () => (data?.columns.length ? data.columns : (cols ?? []).map((c) => ({ name: c.name, datatype: c.type }))),
    [data, cols],
  );
  const clearEdits = () => {
    setPending([]);
    setInserts([]);
    setKeys(new Map());
    setSel(null);
    setVersion((v) => v + 1);
  };
  // The rows shown, set as soon as they replace others: a render's handlers may still hold the ones before, and
  // replaced() tells them so.
  const shownData = useRef<Summary | null>(null);
  const replaced = () => data !== shownData.current;
  // Reads the rows of `view` and shows them with it; on failure the error shows above the rows, view and edits
  // already shown. A load or count that ends after a later load started belongs to rows no longer asked for.
  const loads = useRef(0);
  const load = async (view: View = shown) => {
    const seq = ++loads.current;
    setError(null);
    setNotice(null);
    setAppliedUnchecked(false);
    const base = `FROM ${d.qualified(tab.table)}${view.where.trim() ? ` WHERE ${view.where}` : ""}`;
    // Without a chosen sort, pages follow the key: LIMIT and OFFSET alone may skip or repeat rows between pages.
    const sortName = view.sort ? (columns[view.sort.column]?.name ?? null) : null;
    const order = sortName
      ? ` ORDER BY ${d.quoteIdent(sortName)} ${view.sort!.desc ? "DESC" : "ASC"}`
      : keyColumns.length > 0
        ? ` ORDER BY ${keyColumns.map(d.quoteIdent).join(", ")}`
        : "";
    let next: Summary;
    try {
      const bytes = await session.b.invoke("sql_query", {
        sql: `SELECT * ${base}${order} ${d.limitOffset(view.pageSize, view.page * view.pageSize, order !== "")}`,
      });
      next = await api.load(bytes, "query");
    } catch (e) {
      if (seq === loads.current) setError(errorText(e));
      return;
    }
    if (seq !== loads.current) return void api.drop(next.id);
    shownData.current = next;
    setData((old) => {
      if (old) void api.drop(old.id);
      return next;
    });
    setShown(view);
    // Edits and selection belong to the rows shown: they go when the rows do, not when the count arrives later.
    clearEdits();
    // A new filter counts again; until then the old count would not belong to its rows.
    if (view.where !== shown.where) {
      setTotal(null);
      setUncounted(null);
    }
    // The rows stay shown whatever the count does: some engines answer COUNT(*) with no row, or refuse it.
    const counted = await session.select(`SELECT COUNT(*) ${base}`).then(
      (rows) => ({ n: countOf(rows), error: null }),
      (e) => ({ n: null, error: errorText(e) }),
    );
    if (seq !== loads.current) return;
    setTotal(counted.n);
    setUncounted(counted.n === null ? { error: counted.error } : null);
  };

  // The first page waits for the columns, which tell the key it is ordered by.
  const haveCols = cols !== null;
  const firstLoad = useEffectEvent(() => void load());
  useEffect(() => {
    if (haveCols) firstLoad();
  }, [haveCols]);

  const names = useMemo(() => columns.map((c) => c.name), [columns]);
  // The header names each column's type as the tree does; values still follow the type the engine sent.
  const headerTypes = columns.map((c) => cols?.find((x) => x.name === c.name)?.type ?? d.typeName(c.datatype));
  const float32 = columns.map((c) => d.isFloat32(c.datatype));
  const baseCount = data?.rowCount ?? 0;
  const source: GridSource = useMemo(
    () => ({
      columns,
      rowCount: baseCount + inserts.length,
      version,
      fetch: async (s, e) => {
        const rows = data ? await api.rows(data.id, s, Math.min(e, baseCount)) : [];
        for (let r = Math.max(s, baseCount); r < e; r++) rows.push(names.map(() => null));
        return rows;
      },
    }),
    [api, baseCount, columns, data, inserts.length, names, version],
  );

  const keyOf = async (row: number): Promise<Record<string, Cell> | null> => {
    const known = keys.get(row);
    if (known) return known;
    let r: Cell[] | undefined;
    try {
      [r] = await source.fetch(row, row + 1);
    } catch (e) {
      // Rows since read again have let their result go.
      if (replaced()) return null;
      throw e;
    }
    const k = r ? rowKey(keyColumns, names, r) : null;
    // Keys are kept by row number for the rows shown only: kept for rows since read again, a key would make an
    // edit of the new row with that number name another row.
    if (k && !replaced()) setKeys((m) => new Map(m).set(row, k));
    return k;
  };

  // Pending edits by row key, looked up for every drawn cell.
  const edited = useMemo(() => {
    const updates = new Map<string, Record<string, Cell>>();
    const deletes = new Set<string>();
    for (const e of pending) {
      if (e.kind === "insert") continue;
      const id = keyId(e.key);
      if (e.kind === "delete") deletes.add(id);
      else if (!updates.has(id)) updates.set(id, e.values);
    }
    return { updates, deletes };
  }, [pending]);

  const deleted = (k: Record<string, Cell> | undefined) => !!k && edited.deletes.has(keyId(k));

  const overlay = (row: number, column: number) => {
    if (row >= baseCount) {
      const v = inserts[row - baseCount];
      return { value: v && names[column] in v ? v[names[column]] : null };
    }
    const k = keys.get(row);
    if (!k) return undefined;
    const values = edited.updates.get(keyId(k));
    return values && names[column] in values ? { value: values[names[column]] } : undefined;
  };

  // The text the user applied to a cell, against the value the cell was read with: the same text is no change.
  const shownValue = (row: number, column: number, read: Cell) => {
    const o = overlay(row, column);
    return o ? o.value : read;
  };

  const setCell = async (row: number, column: number, text: string | null, original: Cell) => {
    const name = names[column];
    let change: ReturnType<typeof cellChange>;
    try {
      change = cellChange(original, text, d.valueForm(types[name] ?? ""));
    } catch (e) {
      return void (await showError(t("db.invalidValue"), errorText(e)));
    }
    if (row >= baseCount) {
      setInserts((list) =>
        list.map((v, i) => {
          if (i !== row - baseCount) return v;
          if (change.changed) return { ...v, [name]: change.value };
          const { [name]: _, ...rest } = v;
          return rest;
        }),
      );
    } else {
      const k = await keyOf(row);
      if (k)
        setPending((list) =>
          change.changed ? mergeEdit(list, { kind: "update", key: k, values: { [name]: change.value } }) : revertCell(list, k, name),
        );
    }
    // The rows read stay: the edit is drawn over them. Read again, they would show blank meanwhile and take no
    // typing.
  };

  const deleteSelected = async () => {
    if (!sel) return;
    const lo = Math.min(sel.anchor, sel.focus);
    const hi = Math.max(sel.anchor, sel.focus);
    const dropInserts = new Set<number>();
    // One fetch for the fetched rows of the range rather than one per row.
    const rows = lo < baseCount ? await source.fetch(lo, Math.min(hi + 1, baseCount)) : [];
    // Rows read again meanwhile took the selection and the edits with them.
    if (replaced()) return;
    const found = new Map<number, Record<string, Cell>>();
    let list = pending;
    for (let r = lo; r <= hi; r++) {
      if (r >= baseCount) dropInserts.add(r - baseCount);
      else {
        let k = keys.get(r) ?? null;
        if (!k) {
          const row = rows[r - lo];
          k = row ? rowKey(keyColumns, names, row) : null;
          if (k) found.set(r, k);
        }
        if (k) list = mergeEdit(list, { kind: "delete", key: k });
      }
    }
    if (found.size > 0) setKeys((m) => new Map([...m, ...found]));
    setPending(list);
    // The rows read stay, marked; dropped inserts change the row count, which makes a new source.
    setInserts((v) => v.filter((_, i) => !dropInserts.has(i)));
  };

  // The new row goes last, in view and selected, so typing fills it at once.
  const addRow = () => {
    const row = baseCount + inserts.length;
    setInserts((v) => [...v, {}]);
    setSel({ anchor: row, focus: row, column: 0 });
    setFocusKey((n) => n + 1);
  };

  // The set offered to apply without the check is the one refused: any edit since withdraws the offer.
  useEffect(() => setUncheckedOffer(null), [pending, inserts]);

  const changeList = () => [...pending, ...inserts.map((values): Edit => ({ kind: "insert", values }))];
  const sqlOf = (e: Edit) => editToSql(d, tab.table, e, types);

  // Each statement must change exactly its one row, as the server counts inside the transaction; the first that
  // does not undoes them all, and the edits stay for the user to reload and make again. `checked` false applies
  // the set without the counts, which the user asks for after reading why a statement counted no row.
  const run = async (edits: Edit[], checked = true) => {
    setBusy(true);
    setOfferReload(false);
    setNotice(null);
    setUncheckedOffer(null);
    try {
      const sqls = edits.map(sqlOf);
      await session.checkReadonly(sqls);
      const reply = await session.b.invoke("sql_transaction", checked ? { sqls, expected: sqls.map(() => 1) } : { sqls });
      setReview(null);
      if (reply && "index" in reply) {
        setError(refusal(d, edits, reply.index, reply.affected));
        setOfferReload(true);
        if (reply.affected === 0) setUncheckedOffer(edits);
        return false;
      }
      // Applied edits are gone from the list even if the rows after them cannot be read.
      clearEdits();
      await load();
      if (reply && "unchecked" in reply) setAppliedUnchecked(true);
      // The user's own transaction decides whether they stay.
      if (reply?.inTransaction) setNotice(t("db.appliedInTransaction"));
      return true;
    } catch (e) {
      setError(errorText(e));
      setReview(null);
      return false;
    } finally {
      setBusy(false);
    }
  };
  const apply = () => review && run(review);

  const changes = pending.length + inserts.length;
  const saveRef = useRef(() => run(changeList()));
  saveRef.current = () => run(changeList());
  // The window hears when there comes to be work to save and when there stops being any, not of each edit.
  const hasChanges = changes > 0;
  const reportWork = useEffectEvent((has: boolean) => onWork?.(has ? { save: () => saveRef.current() } : null));
  useEffect(() => reportWork(hasChanges), [hasChanges]);
  // Every action that reads the rows again comes here: pending edits and new rows belong to the rows shown, so
  // the user first applies them (the rows are read only if that succeeds), discards them, or keeps them and the
  // rows as they are.
  const reload = async (view: View = shown) => {
    if (hasChanges) {
      const choice = await askToSave(unsavedQuestion([{ tab: tab.title, kind: "table" }], session.record.name, "reload"));
      if (choice === "cancel" || (choice === "save" && !(await saveRef.current()))) return;
    }
    await load(view);
  };
  const pages = total === null ? null : Math.max(1, Math.ceil(total / pageSize));
  // Without a count, a full page may have more after it; one that came back short is the last.
  // The filter typed is not the one the rows were read with (not yet entered, or refused).
  const unapplied = where.trim() !== shown.where.trim();
  const more = pages !== null ? page + 1 < pages : uncounted !== null && baseCount >= pageSize;
  return (
    <div className="table-tab">
      <div className="toolbar">
        <span className="muted mono">WHERE</span>
        <input
          className={`input small mono grow${unapplied ? " unapplied" : ""}`}
          value={where}
          placeholder={t("db.wherePlaceholder")}
          spellCheck={false}
          onChange={(e) => setWhere(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") void reload({ ...shown, where, page: 0 });
          }}
          title={unapplied ? t("db.whereNotApplied") : undefined}
        />
        <button className="btn ghost small" onClick={() => void reload()} title={t("db.refresh")}>
          ⟳
        </button>
        {editable && (
          <>
            <button className="btn small" onClick={addRow}>
              + {t("db.addRow")}
            </button>
            <button className="btn small" disabled={!sel} onClick={deleteSelected}>
              − {t("db.deleteRows")}
            </button>
            <button className="btn primary small" disabled={changes === 0} onClick={() => setReview(changeList())}>
              {tCount("db.reviewOne", "db.review", changes)}
            </button>
            <button
              className="btn ghost small"
              disabled={changes === 0}
              onClick={() => {
                clearEdits();
                void load();
              }}
            >
              {t("db.discard")}
            </button>
          </>
        )}
        {!editable && (
          <span className="muted">
            {session.readonly
              ? t("db.readonly")
              : inexactKey !== undefined
                ? t("db.inexactKey", { column: inexactKey })
                : keyColumns.length === 0
                  ? t("db.noKey")
                  : (keyRefusal ?? "")}
          </span>
        )}
        {appliedUnchecked && <span className="muted applied-unchecked">{t("db.appliedUnchecked")}</span>}
      </div>
      {error && <ErrorText text={error} className="result-error" />}
      {notice && <div className="muted table-notice">{notice}</div>}
      {error && offerReload && (
        <button className="btn small" onClick={() => void reload()}>
          {t("db.reloadRows")}
        </button>
      )}
      {error && uncheckedOffer && (
        <button className="btn small" disabled={busy} onClick={() => void run(uncheckedOffer, false)}>
          {t("db.applyUnchecked")}
        </button>
      )}
      <Grid
        source={source}
        headerTypes={headerTypes}
        float32={float32}
        sort={sort}
        // A new order starts again at its first page.
        onSort={(s) => void reload({ ...shown, sort: s, page: 0 })}
        rowOffset={page * pageSize}
        focusKey={focusKey}
        onEdit={
          editable
            ? async (row, column, text) => {
                const [r] = await source.fetch(row, row + 1);
                await setCell(row, column, text, r?.[column] ?? null);
              }
            : undefined
        }
        canEdit={(r) => !deleted(keys.get(r))}
        selection={sel}
        onSelect={(s) => {
          setSel(s);
          // Read ahead for an edit, which reads the key again and reports what fails.
          if (s && editable && s.focus < baseCount) keyOf(s.focus).catch(() => {});
        }}
        overlay={overlay}
        rowClass={(r) => (r >= baseCount ? "inserted" : deleted(keys.get(r)) ? "deleted" : undefined)}
        onOpenCell={(row, column, value) => setViewing({ row, column, value: shownValue(row, column, value), original: value })}
        onContextMenu={(s, rows) =>
          copyMenu(
            columns,
            s,
            rows,
            d,
            tab.table,
            editable ? [{ id: "delete", label: t("db.deleteRows") }] : [],
            (id) => id === "delete" && deleteSelected(),
            async () => {
              const [r] = await source.fetch(s.focus, s.focus + 1);
              const original = r?.[s.column] ?? null;
              setViewing({ row: s.focus, column: s.column, value: shownValue(s.focus, s.column, original), original });
            },
          )
        }
        footer={
          <div className="pager">
            <button className="btn ghost small" disabled={page === 0} onClick={() => void reload({ ...shown, page: page - 1 })}>
              ‹
            </button>
            <span>{pages === null ? t("db.pageOnly", { page: page + 1 }) : t("db.page", { page: page + 1, pages })}</span>
            <button className="btn ghost small" disabled={!more} onClick={() => void reload({ ...shown, page: page + 1 })}>
              ›
            </button>
            <select
              className="select small"
              value={pageSize}
              onChange={(e) => void reload({ ...shown, pageSize: Number(e.target.value), page: 0 })}
            >
              {PAGE_SIZES.map((n) => (
                <option key={n} value={n}>
                  {n}
                </option>
              ))}
            </select>
            {total !== null && <span className="muted">{tCount("db.rowsOne", "db.rows", total)}</span>}
            {uncounted && (
              <span className="muted uncounted" title={uncounted.error ?? undefined}>
                {uncounted.error === null ? t("db.countEmpty") : t("db.countFailed", { error: uncounted.error })}
              </span>
            )}
          </div>
        }
      />
      {viewing && (
        <CellViewer
          column={names[viewing.column] ?? ""}
          value={viewing.value}
          onClose={() => setViewing(null)}
          onSave={
            editable
              ? (text) => {
                  void setCell(viewing.row, viewing.column, text, viewing.original);
                  setViewing(null);
                }
              : undefined
          }
        />
      )}
      {review && (
        <Modal className="cell-viewer" label={t("db.reviewTitle")} onCancel={() => setReview(null)}>
          <header>
            <strong>{t("db.reviewTitle")}</strong>
          </header>
          <pre className="mono" tabIndex={0}>
            {review.map(sqlOf).join("\n")}
          </pre>
          <footer>
            <button className="btn" onClick={() => setReview(null)}>
              {t("common.cancel")}
            </button>
            <button className="btn primary" disabled={busy} onClick={apply}>
              {t("db.applyChanges")}
            </button>
          </footer>
        </Modal>
      )}
    </div>
  );
}
