// A database error as the user first reads it: the server's own words, without the wire protocol's bookkeeping.
// `details` is the full text when something was left out of the summary.
export interface ShownError {
  summary: string;
  details: string | null;
}

// PostgreSQL errors arrive as "Label: value" fields joined with ", " in the order the server sent them.
const PG_LABELS = [
  "Severity",
  "Code",
  "Message",
  "Detail",
  "Hint",
  "Position",
  "InternalPosition",
  "InternalQuery",
  "Where",
  "Schema",
  "Table",
  "Column",
  "Data type",
  "Constraint",
  "File",
  "Line",
  "Routine",
];
const PG_FIELD = new RegExp(`(?:^|, )(${PG_LABELS.join("|")}): `, "g");
// What a user acts on; the rest (source file, line and routine of the server, catalog names) is detail.
const PG_SHOWN = ["Detail", "Hint", "Position"];

function postgres(text: string): ShownError | null {
  if (!/^Severity: [^,]*, Code: [^,]*, Message: /.test(text)) return null;
  const fields = new Map<string, string>();
  const marks = [...text.matchAll(PG_FIELD)];
  marks.forEach((m, i) => {
    const end = i + 1 < marks.length ? marks[i + 1].index! : text.length;
    if (!fields.has(m[1])) fields.set(m[1], text.slice(m.index! + m[0].length, end));
  });
  const lines = [`${fields.get("Severity")} ${fields.get("Code")}: ${fields.get("Message")}`];
  for (const label of PG_SHOWN) if (fields.has(label)) lines.push(`${label}: ${fields.get(label)}`);
  const hidden = [...fields.keys()].some((k) => !PG_SHOWN.includes(k) && k !== "Severity" && k !== "Code" && k !== "Message");
  return { summary: lines.join("\n"), details: hidden ? text : null };
}

export function shownError(text: string): ShownError {
  const pg = postgres(text);
  if (pg) return pg;
  // The MySQL client's errors wrap the server's words in `…', whose closing quote reads as one lost from them.
  const wrapped = /^(Server|Driver|URL) error: `([\s\S]*)'$/.exec(text);
  if (wrapped) return { summary: `${wrapped[1]} error: ${wrapped[2]}`, details: null };
  return { summary: text, details: null };
}
