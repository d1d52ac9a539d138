import { describe, expect, it } from "vitest";
import { shownError } from "../src/components/serverError";

describe("database errors as the user reads them", () => {
  it.each([
    [
      "PostgreSQL without its source file, line and routine",
      'Severity: ERROR, Code: 42P01, Message: relation "nope" does not exist, Position: 15, File: parse_relation.c, Line: 1392, Routine: parserOpenTable',
      'ERROR 42P01: relation "nope" does not exist\nPosition: 15',
      true,
    ],
    [
      "PostgreSQL detail and hint kept, a comma in the message too",
      'Severity: ERROR, Code: 23505, Message: duplicate key value violates unique constraint "t_pkey", Detail: Key (id)=(1) already exists., Schema: public, Table: t, Constraint: t_pkey, File: nbtinsert.c, Line: 666, Routine: _bt_check_unique',
      'ERROR 23505: duplicate key value violates unique constraint "t_pkey"\nDetail: Key (id)=(1) already exists.',
      true,
    ],
    [
      "PostgreSQL with nothing to hide",
      'Severity: FATAL, Code: 3D000, Message: database "x" does not exist',
      'FATAL 3D000: database "x" does not exist',
      false,
    ],
    [
      "MariaDB with balanced quotes",
      "Server error: `ERROR 1146 (42S02): Table 'qx.nope' doesn't exist'",
      "Server error: ERROR 1146 (42S02): Table 'qx.nope' doesn't exist",
      false,
    ],
    ["anything else unchanged", "no such column: broken", "no such column: broken", false],
  ])("%s", (_, text, summary, hidden) => {
    const e = shownError(text);
    expect(e.summary).toBe(summary);
    expect(e.details).toBe(hidden ? text : null);
  });
});
