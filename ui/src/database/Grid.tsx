import { useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { ruleFor } from "../settings/transformRules";
import type { Cell, Column } from "./results/decode";
import { applyTransform, cellText } from "./results/format";
import type { Sort } from "./results/store";
import { useDisplay } from "./useDisplay";

export const ROW_HEIGHT = 24;
const BLOCK = 256;
const OVERSCAN = 8;
const COL_WIDTH = 160;
const NUM_WIDTH = 64;
// WebKit stops laying out elements taller than about 33 million pixels (1.4 million rows);
// past this height the scroll range is scaled and rows are placed relative to the view.
const MAX_BODY = 15_000_000;

export interface GridSource {
  columns: Column[];
  rowCount: number;
  // Rows [start, end) in view order; the grid asks in blocks and keeps what it got.
  fetch(start: number, end: number): Promise<Cell[][]>;
  version: number; // a new number drops the cached rows
}

// A header click sorts ascending, then descending, then not at all.
const nextSort = (s: Sort, column: number): Sort =>
  s?.column !== column ? { column, desc: false } : s.desc ? null : { column, desc: true };

export interface Selection {
  anchor: number;
  focus: number;
  column: number;
}

interface Props {
  source: GridSource;
  sort?: Sort;
  onSort?: (sort: Sort) => void;
  onContextMenu?: (sel: Selection, rows: () => Promise<Cell[][]>) => void;
  onOpenCell?: (row: number, column: number, value: Cell) => void;
  // Shown in place of a fetched cell (pending edits of a table view).
  overlay?: (row: number, column: number) => { value: Cell } | undefined;
  rowClass?: (row: number) => string | undefined;
  onKey?: (e: React.KeyboardEvent, sel: Selection | null, rows: () => Promise<Cell[][]>) => void;
  selection: Selection | null;
  onSelect: (s: Selection | null) => void;
  footer?: ReactNode;
}

// Only the rows in view are in the DOM: WebKitGTK lays out large tables slowly.
export function Grid(p: Props) {
  const { source } = p;
  const { display, rules } = useDisplay();
  const scroller = useRef<HTMLDivElement>(null);
  const [range, setRange] = useState({ top: 0, height: 600 });
  const blocks = useRef(new Map<number, Cell[][] | Promise<void>>());
  const [tick, setTick] = useState(0);

  // Both callers make a new source for each version.
  useEffect(() => {
    blocks.current = new Map();
    setTick((n) => n + 1);
  }, [source]);

  const onScroll = () => {
    const el = scroller.current;
    if (el) setRange({ top: el.scrollTop, height: el.clientHeight });
  };
  useEffect(() => {
    onScroll();
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(onScroll) : null;
    if (ro && scroller.current) ro.observe(scroller.current);
    return () => ro?.disconnect();
  }, []);

  const full = source.rowCount * ROW_HEIGHT;
  const body = Math.min(full, MAX_BODY);
  const ratio = body > range.height && full > body ? (full - range.height) / (body - range.height) : 1;
  const logicalTop = range.top * ratio;
  const first = Math.max(0, Math.floor(logicalTop / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(source.rowCount, Math.ceil((logicalTop + range.height) / ROW_HEIGHT) + OVERSCAN);

  const rowAt = (r: number): Cell[] | undefined => {
    const b = blocks.current.get(Math.floor(r / BLOCK));
    return Array.isArray(b) ? b[r % BLOCK] : undefined;
  };

  useEffect(() => {
    const version = source.version;
    for (let b = Math.floor(first / BLOCK); b <= Math.floor(Math.max(first, last - 1) / BLOCK); b++) {
      if (blocks.current.has(b) || b * BLOCK >= source.rowCount) continue;
      const map = blocks.current;
      const job = source.fetch(b * BLOCK, Math.min(source.rowCount, (b + 1) * BLOCK)).then(
        (rows) => {
          if (map !== blocks.current || version !== source.version) return;
          map.set(b, rows);
          setTick((n) => n + 1);
        },
        () => {
          map.delete(b);
        },
      );
      map.set(b, job);
    }
  }, [first, last, source]);

  const transforms = useMemo(() => source.columns.map((c) => ruleFor(rules, c.name)?.transform ?? null), [source.columns, rules]);

  const selectedRows = useCallback(async () => {
    const s = p.selection;
    if (!s) return [];
    const lo = Math.min(s.anchor, s.focus);
    const hi = Math.max(s.anchor, s.focus);
    return source.fetch(lo, hi + 1);
  }, [p.selection, source]);

  const width = NUM_WIDTH + source.columns.length * COL_WIDTH;
  const sel = p.selection;
  const lo = sel ? Math.min(sel.anchor, sel.focus) : -1;
  const hi = sel ? Math.max(sel.anchor, sel.focus) : -2;
  const shift = range.top - logicalTop; // 0 unless the scroll range is scaled
  const { rowClass, overlay, onSelect, onOpenCell } = p;
  // Scroll events that keep the same rows in view reuse them; fetched blocks (tick) rebuild them.
  const rows = useMemo(() => {
    const out: ReactNode[] = [];
    for (let r = first; r < last; r++) {
      const row = rowAt(r);
      out.push(
        <div
          key={r}
          className={`grid-row ${r >= lo && r <= hi ? "selected" : ""} ${rowClass?.(r) ?? ""}`}
          style={{ top: r * ROW_HEIGHT + shift, width }}
          data-row={r}
        >
          <div className="grid-num">{r + 1}</div>
          {source.columns.map((_, c) => {
            const over = overlay?.(r, c);
            let v: Cell | undefined = over ? over.value : row?.[c];
            if (v !== undefined && transforms[c]) v = applyTransform(v, transforms[c]!);
            const text = v === undefined ? "" : cellText(v, display);
            return (
              <div
                key={c}
                className={`grid-cell ${v === null ? "null" : ""} ${over ? "edited" : ""} ${sel && r === sel.focus && c === sel.column ? "focus" : ""} ${typeof v === "number" || typeof v === "bigint" ? "num" : ""}`}
                onMouseDown={(e) => {
                  if (e.button === 2 && sel && r >= lo && r <= hi) return;
                  onSelect(e.shiftKey && sel ? { ...sel, focus: r, column: c } : { anchor: r, focus: r, column: c });
                }}
                onDoubleClick={() => v !== undefined && onOpenCell?.(r, c, row?.[c] ?? null)}
                title={text.length > 80 ? text.slice(0, 500) : undefined}
              >
                {text.length > 200 ? text.slice(0, 200) + "…" : text}
              </div>
            );
          })}
        </div>,
      );
    }
    return out;
  }, [first, last, shift, width, tick, source, transforms, display, sel, lo, hi, rowClass, overlay, onSelect, onOpenCell]); // eslint-disable-line react-hooks/exhaustive-deps

  return (
    <div className="grid">
      <div
        className="grid-scroll"
        ref={scroller}
        onScroll={onScroll}
        tabIndex={0}
        onKeyDown={(e) => {
          if (sel && (e.key === "ArrowDown" || e.key === "ArrowUp")) {
            e.preventDefault();
            const n = Math.max(0, Math.min(source.rowCount - 1, sel.focus + (e.key === "ArrowDown" ? 1 : -1)));
            p.onSelect(e.shiftKey ? { ...sel, focus: n } : { anchor: n, focus: n, column: sel.column });
          }
          p.onKey?.(e, sel, selectedRows);
        }}
        onContextMenu={(e) => {
          if (!sel || !p.onContextMenu) return;
          e.preventDefault();
          p.onContextMenu(sel, selectedRows);
        }}
      >
        <div className="grid-head" style={{ width }}>
          <div className="grid-num" />
          {source.columns.map((c, i) => (
            <div key={i} className="grid-cell head" title={c.datatype} onClick={() => p.onSort?.(nextSort(p.sort ?? null, i))}>
              <span className="col-name">{c.name}</span>
              {c.datatype && <span className="col-type">{c.datatype}</span>}
              {p.sort?.column === i && <span className="sort-mark">{p.sort.desc ? "▼" : "▲"}</span>}
            </div>
          ))}
        </div>
        <div className="grid-body" style={{ height: body, width }}>
          {rows}
        </div>
      </div>
      {p.footer && <div className="grid-footer">{p.footer}</div>}
    </div>
  );
}
