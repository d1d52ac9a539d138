import type { StatementPosition } from "../bridge/types";

// Cuts the text of one statement out of the editor text by its 1-based line and column range.
export function sliceText(text: string, p: StatementPosition): string {
  const lines = text.split("\n");
  const out: string[] = [];
  for (let l = p.startLine; l <= Math.min(p.endLine, lines.length); l++) {
    const line = lines[l - 1];
    const from = l === p.startLine ? p.startColumn - 1 : 0;
    const to = l === p.endLine ? Math.min(line.length, p.endColumn - 1) : line.length;
    out.push(line.slice(from, to));
  }
  return out.join("\n").trim();
}

const before = (aLine: number, aCol: number, bLine: number, bCol: number) => aLine < bLine || (aLine === bLine && aCol <= bCol);

// The statement under the cursor; after the last one's end, the nearest before the cursor.
export function statementAt(positions: StatementPosition[], line: number, column: number): StatementPosition | null {
  let last: StatementPosition | null = null;
  for (const p of positions) {
    if (before(p.startLine, p.startColumn, line, column)) last = p;
    if (before(p.startLine, p.startColumn, line, column) && before(line, column, p.endLine, p.endColumn)) return p;
  }
  return last ?? positions[0] ?? null;
}

// A statement's own trailing ";" is dropped: some engines refuse it in a prepared statement.
export const withoutSemicolon = (sql: string) => sql.replace(/;\s*$/, "");
