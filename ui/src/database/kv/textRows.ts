// A text as the rows its viewer draws: cut at each line break ("\n", "\r\n" or a lone "\r") and, inside a
// line, every `columns` characters (never between the two halves of a surrogate pair). Only where each row
// starts and ends is kept, so a value of megabytes is indexed in one pass and drawn a screen at a time.
export interface TextRows {
  count: number;
  columns: number;
  starts: Uint32Array; // row i is text.slice(starts[i], ends[i]); breaks lie between rows
  ends: Uint32Array;
  lines: Uint32Array; // the line (from 0) each row belongs to
}

const LF = 10;
const CR = 13;

const highSurrogate = (c: number) => c >= 0xd800 && c <= 0xdbff;
const lowSurrogate = (c: number) => c >= 0xdc00 && c <= 0xdfff;

export function textRows(text: string, columns: number): TextRows {
  const width = Math.max(2, Math.floor(columns));
  let cap = Math.max(16, Math.ceil(text.length / width) + 16);
  let starts = new Uint32Array(cap);
  let ends = new Uint32Array(cap);
  let lines = new Uint32Array(cap);
  let count = 0;
  const push = (s: number, e: number, line: number) => {
    if (count === cap) {
      cap *= 2;
      const grow = (a: Uint32Array) => {
        const b = new Uint32Array(cap);
        b.set(a);
        return b;
      };
      starts = grow(starts);
      ends = grow(ends);
      lines = grow(lines);
    }
    starts[count] = s;
    ends[count] = e;
    lines[count] = line;
    count++;
  };

  let nextLf = text.indexOf("\n");
  let nextCr = text.indexOf("\r");
  let at = 0;
  for (let line = 0; ; line++) {
    if (nextLf !== -1 && nextLf < at) nextLf = text.indexOf("\n", at);
    if (nextCr !== -1 && nextCr < at) nextCr = text.indexOf("\r", at);
    const brk = Math.min(nextLf === -1 ? text.length : nextLf, nextCr === -1 ? text.length : nextCr);
    let s = at;
    do {
      let e = Math.min(brk, s + width);
      if (e < brk && highSurrogate(text.charCodeAt(e - 1))) e--;
      push(s, e, line);
      s = e;
    } while (s < brk);
    if (brk === text.length) break;
    at = brk + (text.charCodeAt(brk) === CR && text.charCodeAt(brk + 1) === LF ? 2 : 1);
  }
  return { count, columns: width, starts: starts.subarray(0, count), ends: ends.subarray(0, count), lines: lines.subarray(0, count) };
}

// The row holding the character at `offset` (the row that starts there, at a boundary).
export function rowAt(rows: TextRows, offset: number): number {
  let lo = 0;
  let hi = rows.count - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (rows.starts[mid] <= offset) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

// The line break that follows row i's line ("" for the last line).
function breakAfter(text: string, rows: TextRows, i: number): string {
  let r = i;
  while (r + 1 < rows.count && rows.lines[r + 1] === rows.lines[i]) r++;
  return r + 1 < rows.count ? text.slice(rows.ends[r], rows.starts[r + 1]) : "";
}

// How far an edit of row i reaches beyond the row itself: none, or over the character (or line break) just
// before it, as Backspace at its start does, or just after it, as Delete at its end does.
export type Reach = "row" | "before" | "after";

// The text with row i replaced by `typed` (a text box's value, whose line breaks are "\n"), and where the
// caret then is. Every character outside the row (and its reach) stays as it was; the breaks typed take the
// form of the row's own line ("\r\n" in a text of such lines), or of the text's first break when the row's
// line has none.
export function editRow(text: string, rows: TextRows, i: number, typed: string, caret: number, reach: Reach = "row") {
  let brk = breakAfter(text, rows, i);
  if (brk === "") brk = /\r\n|\r|\n/.exec(text)?.[0] ?? "\n";
  const form = (s: string) => (brk === "\n" ? s : s.replace(/\n/g, brk));
  let from = rows.starts[i];
  let to = rows.ends[i];
  if (reach === "before" && i > 0) from = rows.ends[i - 1] < from ? rows.ends[i - 1] : from - unitBefore(text, from);
  if (reach === "after" && i + 1 < rows.count) to = rows.starts[i + 1] > to ? rows.starts[i + 1] : to + unitAfter(text, to);
  const inserted = form(typed);
  return { text: text.slice(0, from) + inserted + text.slice(to), caret: from + form(typed.slice(0, caret)).length };
}

// The length of the character before or after an offset: two for a surrogate pair.
const pairAt = (text: string, at: number) => highSurrogate(text.charCodeAt(at)) && lowSurrogate(text.charCodeAt(at + 1));
const unitBefore = (text: string, at: number) => (at >= 2 && pairAt(text, at - 2) ? 2 : 1);
const unitAfter = (text: string, at: number) => (pairAt(text, at) ? 2 : 1);
