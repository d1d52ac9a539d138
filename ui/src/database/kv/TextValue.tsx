import {
  createContext,
  useContext,
  useEffect,
  useEffectEvent,
  useLayoutEffect,
  useMemo,
  useRef,
  useState,
  type KeyboardEvent,
  type MouseEvent,
} from "react";
import { scrollWindow } from "../../components/scrollWindow";
import { editRow, rowAt, textRows, type Reach } from "./textRows";

export const TEXT_ROW_HEIGHT = 18;
const OVERSCAN = 20;
// Before the box has been laid out (and in tests) it is taken to be this wide, in characters, and this high.
const FALLBACK_COLUMNS = 120;
const FALLBACK_HEIGHT = 400;

// The row being edited: where it starts in the text, the text box's draft and caret.
type Editing = { at: number; draft: string; caret: number };

// Where a box was scrolled to: the first character of its top row and how many pixels into that row.
export interface TextPlace {
  offset: number;
  within: number;
}
// Kept by a parent that draws the box again for the same value (read back after Save): the new box opens
// where the old one was.
export const TextPlaceMemory = createContext<{ current: TextPlace | null } | null>(null);

// A text value of any size: only the rows in view are in the document (a megabyte opens as fast as a line),
// lines wrap at the box's width, and each row is edited in place in a text box of its own. `onChange` gets
// the text shown with every edit spliced in, the row being typed in included, each other character kept as
// it was (line breaks too, which a text box would turn into "\n"). `initial` is read once: the parent
// remounts the box for another value.
export function TextValue(p: { initial: string; label: string; readonly: boolean; onChange: (text: string) => void }) {
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: FALLBACK_HEIGHT, columns: FALLBACK_COLUMNS });
  const [text, setText] = useState(p.initial);
  const [editing, setEditing] = useState<Editing | null>(null);
  const rows = useMemo(() => textRows(text, view.columns), [text, view.columns]);
  const digits = String(rows.lines[rows.count - 1] + 1).length;
  const memory = useContext(TextPlaceMemory);
  const restore = useRef(memory?.current ?? null);
  const measured = useRef(0);

  // The box's character width comes from a row of its own font, measured once per size.
  const measure = () => {
    const el = box.current;
    if (!el) return;
    const probe = el.querySelector<HTMLElement>(".kv-text-probe");
    const char = probe ? probe.getBoundingClientRect().width / 10 : 0;
    const room = el.clientWidth - (digits + 2) * char - 12;
    const columns = char > 0 && room > 0 ? Math.max(20, Math.floor(room / char)) : FALLBACK_COLUMNS;
    measured.current = columns;
    setView({ top: el.scrollTop, height: el.clientHeight || FALLBACK_HEIGHT, columns });
  };
  useLayoutEffect(measure, [digits]);

  // The place kept goes back once the rows are cut at the measured width, so it is the same row as before.
  useLayoutEffect(() => {
    const place = restore.current;
    const el = box.current;
    if (!place || !el || rows.columns !== measured.current) return;
    restore.current = null;
    const { ratio } = scrollWindow(rows.count, TEXT_ROW_HEIGHT, 0, el.clientHeight || FALLBACK_HEIGHT, 0);
    el.scrollTop = (rowAt(rows, place.offset) * TEXT_ROW_HEIGHT + place.within) / ratio;
    setView((v) => ({ ...v, top: el.scrollTop }));
  }, [rows]);
  const resized = useEffectEvent(measure);
  useEffect(() => {
    const ro = typeof ResizeObserver !== "undefined" ? new ResizeObserver(() => resized()) : null;
    if (ro && box.current) ro.observe(box.current);
    return () => ro?.disconnect();
  }, []);

  const { body, shift, first, last, ratio } = scrollWindow(rows.count, TEXT_ROW_HEIGHT, view.top, view.height, OVERSCAN);
  useEffect(() => {
    if (!memory || restore.current) return;
    const logical = view.top * ratio;
    const row = Math.min(rows.count - 1, Math.floor(logical / TEXT_ROW_HEIGHT));
    memory.current = { offset: rows.starts[row], within: logical - row * TEXT_ROW_HEIGHT };
  });
  const editRowIndex = editing ? rowAt(rows, editing.at) : -1;

  // Ends the edit once, splicing the draft in (with the character or line break before or after it, for a
  // join; Escape puts the row back), and goes on editing `move` rows from where the caret then is.
  const editingRef = useRef(editing);
  editingRef.current = editing;
  const [pending, setPending] = useState<{ offset: number; move: number } | null>(null);
  const finish = (commit: boolean, reach: Reach = "row", move = 0) => {
    const e = editingRef.current;
    editingRef.current = null;
    if (!e) return;
    const i = rowAt(rows, e.at);
    const changed = reach !== "row" || e.draft !== text.slice(rows.starts[i], rows.ends[i]);
    let offset = e.at + e.caret;
    if (commit && changed) {
      const done = editRow(text, rows, i, e.draft, e.caret, reach);
      setText(done.text);
      p.onChange(done.text);
      offset = done.caret;
    } else if (!commit) p.onChange(text);
    setEditing(null);
    if (reach !== "row" || move !== 0) setPending({ offset, move });
  };

  // The edit goes on once the rows of the new text are built: in the row holding the caret, or the one above
  // or below it.
  useEffect(() => {
    if (!pending) return;
    setPending(null);
    const i = Math.max(0, Math.min(rows.count - 1, rowAt(rows, pending.offset) + pending.move));
    const caret = pending.move === 0 ? pending.offset - rows.starts[i] : 0;
    setEditing({ at: rows.starts[i], draft: text.slice(rows.starts[i], rows.ends[i]), caret });
  }, [pending, rows, text]);

  // Each keystroke reaches the parent at once, so that Save takes the row being typed in as it is.
  const type = (e: Editing) => {
    setEditing(e);
    p.onChange(editRow(text, rows, rowAt(rows, e.at), e.draft, e.caret).text);
  };

  const startEdit = (i: number, e: MouseEvent<HTMLElement>) => {
    if (p.readonly) return;
    if (editingRef.current) return finish(true);
    // The caret goes where the row was clicked.
    const sel = window.getSelection();
    const inRow = sel?.anchorNode && sel.anchorNode.parentElement === e.currentTarget;
    const caret = inRow ? sel!.anchorOffset : rows.ends[i] - rows.starts[i];
    setEditing({ at: rows.starts[i], draft: text.slice(rows.starts[i], rows.ends[i]), caret });
  };

  const onKey = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    const t = e.currentTarget;
    const collapsed = t.selectionStart === t.selectionEnd;
    const at = (reach: Reach, move = 0) => {
      e.preventDefault();
      finish(true, reach, move);
    };
    if (e.key === "Escape") {
      e.preventDefault();
      finish(false);
    } else if (e.key === "Backspace" && collapsed && t.selectionStart === 0 && editRowIndex > 0) at("before");
    else if (e.key === "Delete" && collapsed && t.selectionStart === t.value.length && editRowIndex < rows.count - 1) at("after");
    else if (e.key === "ArrowUp" && collapsed && !t.value.slice(0, t.selectionStart).includes("\n") && editRowIndex > 0) at("row", -1);
    else if (e.key === "ArrowDown" && collapsed && !t.value.slice(t.selectionEnd).includes("\n") && editRowIndex < rows.count - 1)
      at("row", 1);
  };

  const drawn = [];
  for (let i = first; i < last; i++) {
    const top = i * TEXT_ROW_HEIGHT + shift;
    const lineStart = i === 0 || rows.lines[i] !== rows.lines[i - 1];
    drawn.push(
      <div key={i} className="kv-text-row" style={{ top }} data-row={i}>
        <span className="kv-text-line muted" style={{ width: `${digits + 1}ch` }}>
          {lineStart ? rows.lines[i] + 1 : ""}
        </span>
        {i === editRowIndex && editing ? (
          <EditBox
            editing={editing}
            onDraft={(draft, caret) => type({ ...editing, draft, caret })}
            onKey={onKey}
            onDone={() => editingRef.current?.at === editing.at && finish(true)}
          />
        ) : (
          <span className="kv-text-chars" onClick={(e) => startEdit(i, e)}>
            {text.slice(rows.starts[i], rows.ends[i])}
          </span>
        )}
      </div>,
    );
  }

  return (
    <div
      className="kv-text mono"
      ref={box}
      onScroll={measure}
      role="textbox"
      aria-multiline
      aria-readonly={p.readonly}
      aria-label={p.label}
      tabIndex={0}
      data-rows={rows.count}
    >
      <span className="kv-text-probe" aria-hidden>
        0000000000
      </span>
      {/* A click below the last row edits it, at its end: an empty value is one row high. */}
      <div className="kv-text-body" style={{ height: body }} onClick={(e) => e.target === e.currentTarget && startEdit(rows.count - 1, e)}>
        {drawn}
      </div>
    </div>
  );
}

// The row's text box: as many lines high as its draft holds, focused with the caret where the row was clicked.
function EditBox(p: {
  editing: Editing;
  onDraft: (draft: string, caret: number) => void;
  onKey: (e: KeyboardEvent<HTMLTextAreaElement>) => void;
  onDone: () => void;
}) {
  const ref = useRef<HTMLTextAreaElement>(null);
  // Once for each row edited: the caret then moves with typing, not with the draft.
  const placeCaret = useEffectEvent((t: HTMLTextAreaElement) => {
    t.focus();
    const c = Math.min(p.editing.caret, t.value.length);
    t.setSelectionRange(c, c);
  });
  useLayoutEffect(() => {
    if (ref.current) placeCaret(ref.current);
  }, [p.editing.at]);
  return (
    <textarea
      ref={ref}
      className="kv-text-editor mono"
      rows={p.editing.draft.split("\n").length}
      value={p.editing.draft}
      onChange={(e) => p.onDraft(e.target.value, e.target.selectionStart)}
      onKeyDown={p.onKey}
      onBlur={p.onDone}
      spellCheck={false}
    />
  );
}
