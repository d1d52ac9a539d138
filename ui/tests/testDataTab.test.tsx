import { cleanup, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it } from "vitest";
import { newConfig } from "../src/connections/kinds";
import { dialectOf } from "../src/database/dialect";
import type { ColumnInfo, Dialect } from "../src/database/dialect/types";
import { Session } from "../src/database/session";
import { TestDataTab, type TestDataTabState } from "../src/database/testdata/TestDataTab";
import { fakeBridge } from "./fakeBridge";

afterEach(cleanup);

const col = (name: string, type: string): ColumnInfo => ({ name, type, notNull: false, primaryKey: 0, default: null });

// A table whose columns the test changes between reads, as DDL in another tab or client does.
function tableOf(columns: ColumnInfo[]) {
  const table = { columns, reads: 0 };
  const base = dialectOf("SQLite")!;
  const dialect: Dialect = { ...base, columns: async () => (table.reads++, table.columns) };
  const { client } = fakeBridge({ sql_batch_insert_preview: () => "-- Example" });
  const session = new Session(client, { cid: "c", name: "people", config: newConfig("SQLite") }, dialect, async () => {
    throw new Error("no results here");
  });
  return { table, session };
}

const listed = () =>
  screen
    .getAllByRole("row")
    .slice(1)
    .map((r) => r.children[1].textContent);
const tab: TestDataTabState = { id: "t", kind: "testdata", table: { schema: null, name: "people" } };

describe("test-data tab", () => {
  it("read its table's columns again when asked again or when the tables are listed anew", async () => {
    const { table, session } = tableOf([col("id", "INTEGER"), col("name", "TEXT")]);
    const tables = [{ name: "people" }];
    const view = render(<TestDataTab tab={tab} session={session} tables={tables} />);
    await waitFor(() => expect(listed()).toEqual(["id", "name"]));

    // The generator chosen for a column that stays is kept; a new column is added, a dropped one goes.
    const generator = () => (screen.getAllByRole("combobox")[0] as HTMLSelectElement).value;
    fireEvent.change(screen.getAllByRole("combobox")[0], { target: { value: "1" } });
    table.columns = [col("id", "INTEGER"), col("email", "TEXT")];
    view.rerender(<TestDataTab tab={{ ...tab, asked: 1 }} session={session} tables={tables} />);
    await waitFor(() => expect(listed()).toEqual(["id", "email"]));

    table.columns = [col("id", "INTEGER"), col("email", "TEXT"), col("born", "DATE")];
    view.rerender(<TestDataTab tab={{ ...tab, asked: 1 }} session={session} tables={[...tables]} />);
    await waitFor(() => expect(listed()).toEqual(["id", "email", "born"]));
    expect(table.reads).toBe(3);
    expect(generator()).toBe("1");
  });
});
