import { useCallback, useEffect, useId, useMemo, useRef, useState, type ReactNode } from "react";
import { flushSync } from "react-dom";
import { useCommitMarks } from "../base/marks";
import { bridge } from "../bridge/client";
import { isMenuKey, rovingKey } from "../components/keys";
import { t } from "../i18n";
import { ruleFor } from "../base/transformRules";
import { columnFit, MIN_COLUMN_WIDTH } from "./columns";
import type { Cell, Column } from "./results/decode";
import { applyTransform, cellPlain, cellText } from "./results/format";
import type { Sort } from "./results/store";
import { scrollWindow } from "../components/scrollWindow";
import { afterNextFrame, useKeyMoves, type MoveKey } from "./useKeyMoves";
import { useDisplay } from "./useDisplay";

export const ROW_HEIGHT = 24;
const BLOCK = 256;
const OVERSCAN = 8;
const NUM_WIDTH = 64;
const MODIFIERS = new Set(["Control", "Shift", "Alt", "Meta"]);
// Values edited in place: longer or multi-line text, bytes and structured values open the viewer instead.
const INLINE_EDIT_MAX = 200;

export interface GridSource {
  columns: Column[];
  rowCount: number;
  // Rows [start, end) in view order; the grid asks in blocks and keeps what it got.
  fetch(start: number, end: number): Promise<Cell[][]>;
  version: number; // a new number drops the cached rows
  // The first rows in view order, already at hand: shown at once, without a round trip.
  head?: Cell[][];
  // A large result's first screen: its frame (header, scroll range) is drawn first and its rows a frame later,
  // which halves the longest frame.
  rowsNextFrame?: boolean;
}

// The blocks a source starts with: its head, when it fills the first block.
const seeded = (s: GridSource) => {
  const m = new Map<number, Cell[][] | Promise<void>>();
  if (s.head && s.rowCount > 0 && s.head.length >= Math.min(BLOCK, s.rowCount)) m.set(0, s.head.slice(0, BLOCK));
  return m;
};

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
  // Given, cells of the rows it accepts are edited in place; the text is what the cell viewer would save.
  onEdit?: (row: number, column: number, text: string) => void;
  canEdit?: (row: number) => boolean;
  // Shown in place of a fetched cell (pending edits of a table view).
  overlay?: (row: number, column: number) => { value: Cell } | undefined;
  rowClass?: (row: number) => string | undefined;
  onKey?: (e: React.KeyboardEvent, sel: Selection | null, rows: () => Promise<Cell[][]>) => void;
  selection: Selection | null;
  onSelect: (s: Selection | null) => void;
  // Added to the row numbers: a table page's first row counts on from the pages before it.
  rowOffset?: number;
  // Header type names (the tree's), and which columns hold single-precision floats; both by column.
  headerTypes?: string[];
  float32?: boolean[];
  // A new number moves keyboard focus into the grid (a row the user just added).
  focusKey?: number;
  footer?: ReactNode;
}

const inlineEditable = (v: Cell | undefined): v is string | number | bigint | boolean | null =>
  v === null ||
  typeof v === "number" ||
  typeof v === "bigint" ||
  typeof v === "boolean" ||
  (typeof v === "string" && v.length <= INLINE_EDIT_MAX && !v.includes("\n"));

// Whether the grid shows its rows: at once, or from the frame after its first.
function useRowsShown(nextFrame: boolean | undefined): boolean {
  const [shown, setShown] = useState(!nextFrame);
  useEffect(() => {
    if (shown) return;
    let live = true;
    afterNextFrame(() => live && setShown(true));
    return () => {
      live = false;
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps -- once, at the first frame: rows shown stay shown
  return shown;
}

// Only the rows in view are in the DOM: WebKitGTK lays out large tables slowly.
export function Grid(p: Props) {
  const { source } = p;
  const { display, rules } = useDisplay();
  const rowsShown = useRowsShown(source.rowsNextFrame);
  // The focused cell's id: the grid keeps the keyboard focus and names the cell as its active one, where a menu
  // asked for from the keyboard opens.
  const focusId = `${useId()}-focus`;
  useCommitMarks("grid");
  const scroller = useRef<HTMLDivElement>(null);
  // The props of the latest render, for work done after it (a move applied in a frame, rows copied).
  const latest = useRef(p);
  latest.current = p;
  const bodyRef = useRef<HTMLDivElement>(null);
  // The scroller's offset and height, and how much of it the sticky header takes: the rows fill the rest.
  const [range, setRange] = useState({ top: 0, height: 600, head: 0 });
  const blocks = useRef<Map<number, Cell[][] | Promise<void>> | null>(null);
  blocks.current ??= seeded(source);
  const [tick, setTick] = useState(0);
  const [editing, setEditing] = useState<{ row: number; column: number; text: string; initial: string } | null>(null);
  // Widths the user set by dragging or fitting; other columns take the width their first rows need.
  const [chosen, setChosen] = useState<Record<number, number>>({});
  const [fitted, setFitted] = useState<number[] | null>(null);

  // Both callers make a new source for each version. The first source's blocks are seeded above: the first
  // render shows its head and needs no second one.
  const blocksOf = useRef(source);
  useEffect(() => {
    if (blocksOf.current === source) return;
    blocksOf.current = source;
    blocks.current = seeded(source);
    setTick((n) => n + 1);
  }, [source]);

  const columnsKey = source.columns.map((c) => c.name).join("\u0000");
  const widthsOf = useRef(columnsKey);
  useEffect(() => {
    if (widthsOf.current === columnsKey) return;
    widthsOf.current = columnsKey;
    setChosen({});
    setFitted(null);
  }, [columnsKey]);

  const measure = () => {
    const el = scroller.current;
    if (el) setRange({ top: el.scrollTop, height: el.clientHeight, head: bodyRef.current?.offsetTop ?? 0 });
  };
  // Where the grid last scrolled itself (to the focused cell), the time of the user's latest scroll, and when
  // the key behind a pending focus move went down (null for a move of the pointer or the caller). Key events
  // queue while rows are drawn: a held key's repeats can arrive after the user scrolled away, and must not
  // pull the view back.
  const ownScroll = useRef<{ top: number; left: number } | null>(null);
  const userScrollAt = useRef(-Infinity);
  const keyDownAt = useRef(0);
  const moveKeyAt = useRef<number | null>(null);
  // A scroll draws the rows it brings into view in its own task, before the frame that shows it is painted.
  const onScroll = () => {
    const el = scroller.current;
    const own = ownScroll.current;
    if (el && own && el.scrollTop === own.top && el.scrollLeft === own.left) ownScroll.current = null;
    else userScrollAt.current = performance.now();
    flushSync(measure);
  };
  useEffect(() => {
    measure();
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(measure) : null;
    if (ro && scroller.current) ro.observe(scroller.current);
    return () => ro?.disconnect();
  }, []);

  useEffect(() => {
    if (p.focusKey) scroller.current?.focus();
  }, [p.focusKey]);

  const view = range.height - range.head;
  const { body, ratio, shift, first, last } = scrollWindow(source.rowCount, ROW_HEIGHT, range.top, view, OVERSCAN);
  // Rows are placed in a band that sticks under the header (`bandTop` down the body): while a dragged scrollbar
  // moves faster than the rows are drawn again, the band still shows the rows drawn last rather than the
  // body's empty stretch. The band stays inside the body; its overscan rows overhang it, but a sticky box's
  // overflow counts where it sits in the flow, at the body's top, so none of them lengthens the scroll range.
  const bandTop = Math.max(0, Math.min(range.top, body - view));
  const lead = shift - bandTop; // where row 0 sits in the band

  const rowAt = (r: number): Cell[] | undefined => {
    const b = blocks.current!.get(Math.floor(r / BLOCK));
    return Array.isArray(b) ? b[r % BLOCK] : source.head?.[r];
  };

  useEffect(() => {
    const version = source.version;
    for (let b = Math.floor(first / BLOCK); b <= Math.floor(Math.max(first, last - 1) / BLOCK); b++) {
      if (blocks.current!.has(b) || b * BLOCK >= source.rowCount) continue;
      const map = blocks.current!;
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
  const { overlay, float32, headerTypes } = p;
  const typeOf = (c: number) => headerTypes?.[c] ?? source.columns[c].datatype;

  // The cell's text as drawn: pending edit, transform and display options applied.
  const shownText = useCallback(
    (r: number, c: number, row: Cell[] | undefined) => {
      const over = overlay?.(r, c);
      let v: Cell | undefined = over ? over.value : row?.[c];
      if (v !== undefined && transforms[c]) v = applyTransform(v, transforms[c]!);
      return { v, over, text: v === undefined ? "" : cellText(v, display, float32?.[c]) };
    },
    [overlay, transforms, display, float32],
  );

  // The width each column's header and the rows in view need.
  const fitColumn = (c: number): number => {
    const texts = [];
    for (let r = first; r < last; r++) {
      const row = rowAt(r);
      if (row) texts.push(shownText(r, c, row).text);
    }
    return columnFit(source.columns[c].name, typeOf(c), texts);
  };

  // The first rows at hand size the columns once, in the render that first shows them (no second layout);
  // later blocks leave them alone.
  const fits = fitted ?? (rowAt(first) && source.columns.length > 0 ? source.columns.map((_, c) => fitColumn(c)) : null);
  useEffect(() => {
    if (!fitted && fits) setFitted(fits);
  }, [tick, fitted, columnsKey]); // eslint-disable-line react-hooks/exhaustive-deps -- fits is new each render; these say when it changed

  const widths = source.columns.map((c, i) => chosen[i] ?? fits?.[i] ?? columnFit(c.name, typeOf(i), []));
  const lefts: number[] = [];
  let width = NUM_WIDTH;
  for (const w of widths) {
    lefts.push(width);
    width += w;
  }

  const selectedRows = useCallback(async () => {
    const s = latest.current.selection;
    if (!s) return [];
    const lo = Math.min(s.anchor, s.focus);
    const hi = Math.max(s.anchor, s.focus);
    return source.fetch(lo, hi + 1);
  }, [source]);

  const sel = p.selection;
  const lo = sel ? Math.min(sel.anchor, sel.focus) : -1;
  const hi = sel ? Math.max(sel.anchor, sel.focus) : -2;
  const { rowClass, onSelect, onOpenCell, onEdit, canEdit } = p;
  const offset = p.rowOffset ?? 0;

  // Keeps the focused cell in view after the keyboard or the caller moved it, unless the user scrolled since
  // the key went down.
  useEffect(() => {
    const el = scroller.current;
    const keyAt = moveKeyAt.current;
    moveKeyAt.current = null;
    if (!sel || !el || (keyAt !== null && userScrollAt.current >= keyAt)) return;
    // In the rows' own pixels: a scaled range moves them `ratio` pixels for each pixel scrolled.
    const view = el.clientHeight - (bodyRef.current?.offsetTop ?? 0);
    const top = sel.focus * ROW_HEIGHT;
    const shown = el.scrollTop * ratio;
    if (top < shown) el.scrollTop = Math.floor(top / ratio);
    else if (top + ROW_HEIGHT > shown + view) el.scrollTop = Math.ceil((top + ROW_HEIGHT - view) / ratio);
    const left = lefts[sel.column];
    if (left !== undefined) {
      if (left - NUM_WIDTH < el.scrollLeft) el.scrollLeft = left - NUM_WIDTH;
      else if (left + widths[sel.column] > el.scrollLeft + el.clientWidth) el.scrollLeft = left + widths[sel.column] - el.clientWidth;
    }
    ownScroll.current = { top: el.scrollTop, left: el.scrollLeft };
  }, [sel?.focus, sel?.column]); // eslint-disable-line react-hooks/exhaustive-deps -- only a moved focus scrolls, not a resize or new widths

  // An edit belongs to its cell: when the selection leaves it (new rows, a click elsewhere) it is dropped.
  useEffect(() => {
    if (editing && (!sel || sel.focus !== editing.row || sel.column !== editing.column)) setEditing(null);
  }, [sel, editing]);

  const valueAt = (r: number, c: number): Cell | undefined => {
    const over = overlay?.(r, c);
    return over ? over.value : rowAt(r)?.[c];
  };

  // Enter, F2 or a typed character: short values are edited in the cell, the rest in the viewer.
  const startEdit = (r: number, c: number, typed?: string) => {
    const v = valueAt(r, c);
    if (v === undefined) return;
    if (!onEdit || !(canEdit?.(r) ?? true) || !inlineEditable(v)) {
      if (typed === undefined) onOpenCell?.(r, c, v);
      return;
    }
    const initial = v === null ? "" : cellPlain(v);
    setEditing({ row: r, column: c, text: typed ?? initial, initial });
  };

  // Ends the edit once: moving focus back to the grid blurs the input, which must not commit a cancelled edit.
  const editingRef = useRef(editing);
  editingRef.current = editing;
  const finishEdit = (commit: boolean) => {
    const e = editingRef.current;
    editingRef.current = null;
    setEditing(null);
    if (commit && e && e.text !== e.initial) onEdit?.(e.row, e.column, e.text);
    scroller.current?.focus();
  };

  // Keys pressed while a move is drawn only change its target (useKeyMoves.ts).
  const {
    target,
    settle,
    request,
    apply: applyMove,
    drop,
  } = useKeyMoves<Selection>(
    (s) => latest.current.onSelect(s),
    () => latest.current.selection,
    moveKeyAt,
  );

  // `key`: the grid's own key that asks for the move (when its press began, for a held key its first, and when
  // this press reached the window); a move of the cell editor's is applied at once.
  const move = (rows: number, columns: number, extend = false, key?: MoveKey) => {
    const from = target();
    if (!from || source.rowCount === 0) return;
    const n = Math.max(0, Math.min(source.rowCount - 1, from.focus + rows));
    const c = Math.max(0, Math.min(source.columns.length - 1, from.column + columns));
    request(extend ? { ...from, focus: n, column: c } : { anchor: n, focus: n, column: c }, key);
  };

  // Scroll events that keep the same rows in view reuse them; fetched blocks (tick) rebuild them.
  const end = rowsShown ? last : first;
  const rows = useMemo(() => {
    const out: ReactNode[] = [];
    for (let r = first; r < end; r++) {
      const row = rowAt(r);
      out.push(
        <div
          key={r}
          className={`grid-row ${r >= lo && r <= hi ? "selected" : ""} ${rowClass?.(r) ?? ""}`}
          style={{ top: r * ROW_HEIGHT + lead, width }}
          data-row={r}
        >
          <div className="grid-num">{r + 1 + offset}</div>
          {source.columns.map((_, c) => {
            const { v, over, text } = shownText(r, c, row);
            const focused = sel && r === sel.focus && c === sel.column;
            if (focused && editing && editing.row === r && editing.column === c)
              return (
                <div key={c} className="grid-cell focus editing" style={{ width: widths[c] }}>
                  <input
                    className="cell-input"
                    autoFocus
                    spellCheck={false}
                    value={editing.text}
                    onChange={(e) => setEditing({ ...editing, text: e.target.value })}
                    onBlur={() => finishEdit(true)}
                    onKeyDown={(e) => {
                      e.stopPropagation();
                      if (e.key === "Escape") finishEdit(false);
                      else if (e.key === "Enter" || e.key === "Tab") {
                        e.preventDefault();
                        finishEdit(true);
                        if (e.key === "Enter") move(e.shiftKey ? -1 : 1, 0);
                        else move(0, e.shiftKey ? -1 : 1);
                      }
                    }}
                  />
                </div>
              );
            return (
              <div
                key={c}
                className={`grid-cell ${v === null ? "null" : ""} ${over ? "edited" : ""} ${focused ? "focus" : ""} ${typeof v === "number" || typeof v === "bigint" ? "num" : ""}`}
                id={focused ? focusId : undefined}
                style={{ width: widths[c] }}
                onMouseDown={(e) => {
                  moveKeyAt.current = null;
                  drop();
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
  }, [first, end, lead, width, widths.join(), tick, source, shownText, sel, lo, hi, rowClass, onSelect, onOpenCell, editing, offset]); // eslint-disable-line react-hooks/exhaustive-deps -- widths.join() stands for widths, which is new each render

  const resize = (c: number, e: React.MouseEvent) => {
    e.preventDefault();
    e.stopPropagation();
    const start = e.clientX;
    const from = widths[c];
    const onMove = (m: MouseEvent) => setChosen((w) => ({ ...w, [c]: Math.max(MIN_COLUMN_WIDTH, from + m.clientX - start) }));
    const onUp = () => {
      window.removeEventListener("mousemove", onMove);
      window.removeEventListener("mouseup", onUp);
    };
    window.addEventListener("mousemove", onMove);
    window.addEventListener("mouseup", onUp);
  };

  const headerMenu = async (e: React.MouseEvent | React.KeyboardEvent) => {
    e.preventDefault();
    // The grid's own menu, for the selected cells, is not the header's.
    e.stopPropagation();
    const b = bridge();
    const chosenItem = await b.menu.popup([{ id: "transform", label: t("db.columnTransform") }]).catch(() => null);
    if (chosenItem === "transform") await b.invoke("show_settings_window", { tab: "table" }).catch(() => {});
  };

  // The header row is one tab stop after the cells: the column last focused there takes Tab, Left and Right
  // move along the row, Enter or Space sort as a click does, Down goes back to the cells.
  const [headStop, setHeadStop] = useState(0);
  const sortBy = (column: number) => p.onSort?.(nextSort(p.sort ?? null, column));
  const headerKey = (column: number, e: React.KeyboardEvent<HTMLElement>) => {
    // The cells' keys are not the header's: nothing reaches the grid's own handler from here.
    e.stopPropagation();
    if (rovingKey(e, e.currentTarget.parentElement?.querySelectorAll<HTMLElement>(".grid-cell.head") ?? [], true)) return;
    const keys: Record<string, () => void> = {
      Enter: () => sortBy(column),
      " ": () => sortBy(column),
      ArrowDown: () => {
        if (!target() && source.rowCount > 0) applyMove({ anchor: 0, focus: 0, column }, null);
        scroller.current?.focus();
      },
    };
    const key = e.ctrlKey || e.altKey || e.metaKey ? undefined : keys[e.key];
    if (isMenuKey(e)) return void headerMenu(e);
    if (!key) return;
    e.preventDefault();
    key();
  };

  const pageRows = Math.max(1, Math.floor(range.height / ROW_HEIGHT) - 2);
  return (
    <div className="grid">
      <div
        className="grid-scroll"
        ref={scroller}
        onScroll={onScroll}
        tabIndex={0}
        aria-activedescendant={sel ? focusId : undefined}
        onKeyDown={(e) => {
          // A modifier alone does nothing, and must not apply a pending move before the key it goes with.
          if (editing || MODIFIERS.has(e.key)) return;
          // A held key's repeats count from its first press.
          if (!e.repeat) keyDownAt.current = performance.now();
          const keyAt = keyDownAt.current;
          // The event's time is when the key reached the window, before it waited there.
          const key = { at: keyAt, pressed: e.timeStamp };
          const ctrl = e.ctrlKey || e.metaKey;
          const moves: Record<string, () => void> = {
            ArrowDown: () => move(1, 0, e.shiftKey, key),
            ArrowUp: () => move(-1, 0, e.shiftKey, key),
            ArrowRight: () => move(0, 1, e.shiftKey, key),
            ArrowLeft: () => move(0, -1, e.shiftKey, key),
            PageDown: () => move(pageRows, 0, e.shiftKey, key),
            PageUp: () => move(-pageRows, 0, e.shiftKey, key),
            Home: () => (ctrl ? move(-source.rowCount, 0, e.shiftKey, key) : move(0, -source.columns.length, false, key)),
            End: () => (ctrl ? move(source.rowCount, 0, e.shiftKey, key) : move(0, source.columns.length, false, key)),
          };
          const moveKey = e.altKey ? undefined : moves[e.key];
          const cur = moveKey ? target() : settle();
          if (isMenuKey(e)) {
            e.preventDefault();
            if (cur && p.onContextMenu) p.onContextMenu(cur, selectedRows);
            return;
          }
          const edits = !e.altKey && (e.key === "Enter" || e.key === "F2");
          if ((moveKey && (cur || !e.key.startsWith("Arrow"))) || edits) {
            e.preventDefault();
            if (!cur) {
              if (source.rowCount > 0) applyMove({ anchor: 0, focus: 0, column: 0 }, keyAt);
            } else if (moveKey) moveKey();
            else startEdit(cur.focus, cur.column);
          } else if (cur && onEdit && e.key.length === 1 && !ctrl && !e.altKey) {
            e.preventDefault();
            startEdit(cur.focus, cur.column, e.key);
          }
          p.onKey?.(e, cur, selectedRows);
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
            <div
              key={i}
              className="grid-cell head"
              tabIndex={i === Math.min(headStop, source.columns.length - 1) ? 0 : -1}
              style={{ width: widths[i] }}
              title={typeOf(i)}
              onFocus={() => setHeadStop(i)}
              onClick={() => sortBy(i)}
              onContextMenu={headerMenu}
              onKeyDown={(e) => headerKey(i, e)}
            >
              <span className="col-name">{c.name}</span>
              {typeOf(i) && <span className="col-type">{typeOf(i)}</span>}
              {p.sort?.column === i && <span className="sort-mark">{p.sort.desc ? "▼" : "▲"}</span>}
              <span
                className="col-resize"
                onMouseDown={(e) => resize(i, e)}
                onClick={(e) => e.stopPropagation()}
                onDoubleClick={(e) => {
                  e.stopPropagation();
                  setChosen((w) => ({ ...w, [i]: fitColumn(i) }));
                }}
              />
            </div>
          ))}
        </div>
        <div className="grid-body" ref={bodyRef} style={{ height: body, width }}>
          <div className="grid-band" style={{ top: range.head, height: Math.min(body, Math.max(0, view)) }}>
            {rows}
          </div>
        </div>
      </div>
      {p.footer && <div className="grid-footer">{p.footer}</div>}
    </div>
  );
}
