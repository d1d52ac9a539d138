import { type Indexed } from "./decode";
import { cellPlain } from "./format";

// The rows of which any cell's plain text (as copied: cellPlain) contains `needle`, case-insensitively.
// Reads the row bytes directly: a million rows of texts are searched without building a string per cell.
// A text cell is searched byte by byte with ASCII case folding when the needle is ASCII; a match found
// that way is a match of its lower-cased text, and a cell without one is decoded only when it holds
// other characters (whose lower case may be ASCII). Every other cell is built and turned into text.
export function matchingRows(x: Indexed, needle: string): Uint32Array {
  const lower = needle.toLowerCase();
  const folded = asciiBytes(lower);
  // Whether the text of a number or a boolean can hold the needle: 1.5e+21, NaN, -Infinity, true, false.
  const scalars = /^[-+.0-9e]+$/.test(lower) || ["-infinity", "nan", "true", "false"].some((w) => w.includes(lower));
  const r = x.reader;
  const b = r.bytes;
  const view = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const keep = new Uint32Array(x.rowCount);
  let kept = 0;
  for (let row = 0; row < x.rowCount; row++) {
    let p = x.rowStarts[row];
    r.pos = p;
    const cells = r.count(19, "row");
    p = r.pos;
    let hit = false;
    for (let c = 0; c < cells && !hit; c++) {
      const t = b[p];
      if (t >= 13 && t <= 15) {
        const w = t === 13 ? 1 : t === 14 ? 2 : 4;
        const n = w === 1 ? b[p + 1] : w === 2 ? view.getUint16(p + 1, true) : view.getUint32(p + 1, true);
        const start = p + 1 + w;
        p = start + n;
        if (folded) {
          const found = foldedIndex(b, start, p, folded);
          if (found === 1) hit = true;
          else if (found === -1)
            hit = textOf(r, start - 1 - w)
              .toLowerCase()
              .includes(lower);
        } else
          hit = textOf(r, start - 1 - w)
            .toLowerCase()
            .includes(lower);
      } else if (t === 0) p++;
      else if (t <= 12 && !scalars) {
        r.pos = p;
        r.skip();
        p = r.pos;
      } else if (t >= 3 && t <= 8 && folded) {
        const v =
          t === 3
            ? view.getInt8(p + 1)
            : t === 4
              ? b[p + 1]
              : t === 5
                ? view.getInt16(p + 1, true)
                : t === 6
                  ? view.getUint16(p + 1, true)
                  : t === 7
                    ? view.getInt32(p + 1, true)
                    : view.getUint32(p + 1, true);
        p += 1 + (t <= 4 ? 1 : t <= 6 ? 2 : 4);
        hit = foldedIndex(DIGITS, decimal(v), DIGITS.length, folded) === 1;
      } else if (t <= 12) {
        r.pos = p;
        const v = r.value();
        // A finite number's text is already lower case.
        hit = (typeof v === "number" && Number.isFinite(v) ? String(v) : cellPlain(v).toLowerCase()).includes(lower);
        p = r.pos;
      } else {
        r.pos = p;
        hit = cellPlain(r.value()).toLowerCase().includes(lower);
        p = r.pos;
      }
    }
    if (hit) keep[kept++] = row;
  }
  return keep.slice(0, kept);
}

const textOf = (r: Indexed["reader"], at: number) => {
  r.pos = at;
  return r.string();
};

// The decimal text of a 32-bit integer, written at the end of DIGITS; answers where it starts.
const DIGITS = new Uint8Array(11);
function decimal(v: number): number {
  let at = DIGITS.length;
  let x = Math.abs(v);
  do {
    DIGITS[--at] = 48 + (x % 10);
    x = Math.floor(x / 10);
  } while (x > 0);
  if (v < 0) DIGITS[--at] = 45;
  return at;
}

// The needle's bytes when it is all ASCII (already lower-cased), else null.
function asciiBytes(s: string): Uint8Array | null {
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) {
    const c = s.charCodeAt(i);
    if (c > 127) return null;
    out[i] = c;
  }
  return out;
}

// Whether b[start, end) contains `needle` with ASCII letters folded to lower case: 1 found, 0 not found
// in bytes that are all ASCII, -1 not found in bytes that are not.
function foldedIndex(b: Uint8Array, start: number, end: number, needle: Uint8Array): number {
  const m = needle.length;
  const first = needle[0];
  let ascii = true;
  for (let i = start; i < end; i++) {
    let c = b[i];
    if (c > 127) ascii = false;
    else if (c >= 65 && c <= 90) c += 32;
    if (c !== first || i + m > end) continue;
    let k = 1;
    for (; k < m; k++) {
      let d = b[i + k];
      if (d >= 65 && d <= 90) d += 32;
      if (d !== needle[k]) break;
    }
    if (k === m) return 1;
  }
  return ascii ? 0 : -1;
}
