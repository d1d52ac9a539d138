import type { Dialect } from "./dialect/types";
import type { Column } from "./results/decode";

export const MIN_COLUMN_WIDTH = 48;
// Sizing to content stops here; a drag goes wider.
const MAX_FIT = 480;
// Cells are 12 px monospace (0.6 em a character); wide scripts take two cells' width.
const CHAR = 7.3;
const PADDING = 14 + 1;
const SORT_MARK = 14;

const WIDE = /[\u1100-\u115f\u2e80-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6]/g;
const textWidth = (s: string) => (s.length + (s.match(WIDE)?.length ?? 0)) * CHAR;

// The width a column needs for its header (name, type and sort mark) and the given cell texts.
export function columnFit(name: string, type: string, texts: readonly string[]): number {
  let w = textWidth(name) + (type ? textWidth(type) + 4 : 0) + SORT_MARK;
  for (const s of texts) w = Math.max(w, textWidth(s.length > 200 ? s.slice(0, 201) : s));
  return Math.round(Math.min(MAX_FIT, Math.max(MIN_COLUMN_WIDTH, w + PADDING)));
}

// What the grid shows above each result column, and which columns hold single-precision floats
// (shown in their shortest form rather than as the double they widen to).
export function columnTypes(dialect: Dialect | null, columns: readonly Column[]): { names: string[]; float32: boolean[] } {
  return {
    names: columns.map((c) => (dialect ? dialect.typeName(c.datatype) : c.datatype)),
    float32: columns.map((c) => dialect?.isFloat32(c.datatype) ?? false),
  };
}
