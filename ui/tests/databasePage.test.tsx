import { act, cleanup, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { dismissAllMessages, MessageBoxHost } from "../src/components/MessageBox";
import { newConfig } from "../src/connections/kinds";
import { DatabasePage } from "../src/database/DatabasePage";
import { reloadTranslation } from "../src/i18n";
import { results } from "../src/database/results/client";
import { FIRST_ROWS_EVENT } from "../src/database/session";
import { queryDoc, selectDoc, type Value } from "../demo/encoder";
import { Asks, fakeBridge } from "./fakeBridge";

// Monaco needs a real browser; the page sees a textarea behind the same handle.
vi.mock("../src/database/SqlEditor", () => ({
  SqlEditor: (p: any) => (
    <textarea
      aria-label="sql"
      autoFocus={p.autoFocus}
      defaultValue={p.initial}
      ref={(el) => {
        if (!el) return;
        p.onReady({
          text: () => el.value,
          setText: (s: string) => (el.value = s),
          selection: () => el.value.slice(el.selectionStart, el.selectionEnd),
          cursor: () => {
            const before = el.value.slice(0, el.selectionStart).split("\n");
            return { line: before.length, column: before[before.length - 1].length + 1 };
          },
          focus: () => el.focus(),
        });
      }}
      onChange={(e) => p.onChange(e.target.value)}
    />
  ),
}));

// A row read alone (a row's key, read ahead when a cell is chosen) can be held back while gate.held is set: read
// at once, answered once that promise settles. Reads of more rows (the grid's) are held the same by gate.rows.
const gate = vi.hoisted(() => ({ held: null as Promise<void> | null, late: false, rows: null as Promise<void> | null }));
vi.mock("../src/database/results/store", async (original) => {
  const store = await original<typeof import("../src/database/results/store")>();
  return {
    ...store,
    rows: async (id: number, start: number, end: number) => {
      const held = end - start === 1 ? gate.held : gate.rows;
      if (!held) return store.rows(id, start, end);
      // Read before the hold, or (late) only after it, when a result since dropped is gone.
      const read = gate.late ? null : store.rows(id, start, end);
      await held;
      return read ?? store.rows(id, start, end);
    },
  };
});

const notes = { cid: "c-lite", name: "Notes", config: newConfig("SQLite") };
const other = { cid: "c-pg", name: "Orders", config: newConfig("PostgreSQL") };

// One table "people" (id primary key, name), answered the way the SQLite catalog reads it.
function core(extra: Record<string, (a: any) => unknown> = {}) {
  const people: Value[][] = [
    [1, "Ada"],
    [2, "Grace"],
  ];
  return fakeBridge({
    connect: () => null,
    get_app_update_available: () => false,
    get_macos_titlebar_height: () => 32,
    "shell:window_set_title": () => null,
    get_storage: () => "null",
    query_list: () => [],
    connection_list: () => [notes, other],
    new_database_window: () => null,
    sql_select: ({ sql }) => {
      if (sql.includes("pragma_database_list")) return selectDoc([["main"]]);
      if (sql.includes("sqlite_master")) return selectDoc([["people", "table"]]);
      if (sql.includes("pragma_table_info"))
        return selectDoc([
          ["id", "INTEGER", 0, 1, null],
          ["name", "TEXT", 0, 0, null],
        ]);
      if (sql.includes("pragma_index_list")) return selectDoc([]);
      if (sql.startsWith("SELECT COUNT(*)")) return selectDoc([[people.length]]);
      throw new Error(`unexpected select ${sql}`);
    },
    sql_query: ({ sql }) => {
      if (sql.startsWith("SELECT * FROM"))
        return queryDoc(
          [
            ["id", "INTEGER"],
            ["name", "TEXT"],
          ],
          people,
          // PostgreSQL counts a SELECT's rows as affected: not shown for a read.
          2n,
          3,
        );
      if (sql === "SELECT broken") throw new Error("no such column: broken");
      return queryDoc([], [], 1n, 1);
    },
    // Statements one per line, the way the core reports their positions.
    statements_position: ({ sql }) =>
      sql
        .split("\n")
        .map((line: string, i: number) => ({ line, i }))
        .filter(({ line }: { line: string }) => line.trim() !== "")
        .map(({ line, i }: { line: string; i: number }) => ({
          startLine: i + 1,
          startColumn: 1,
          endLine: i + 1,
          endColumn: line.length + 1,
        })),
    statement_readonly: ({ sql }) => /^select/i.test(sql),
    ddl_type: () => ({ table: false, suggest: false }),
    ...extra,
  });
}

async function mount(record = notes) {
  render(
    <>
      <DatabasePage record={record} loadEditor={false} />
      <MessageBoxHost />
    </>,
  );
  await screen.findByText("people");
}

async function runInNewTab(text: string, caret = text.length) {
  fireEvent.click(screen.getByText("New Query"));
  const area = await screen.findByLabelText<HTMLTextAreaElement>("sql");
  fireEvent.change(area, { target: { value: text } });
  area.setSelectionRange(caret, caret);
  fireEvent.click(screen.getByText(/▶/));
}

// Opens the cell showing `shown` in the viewer and applies `text` to it as a pending edit.
async function editCell(shown: string, text: string) {
  const cell = await screen.findByText(shown);
  fireEvent.mouseDown(cell);
  fireEvent.doubleClick(cell);
  const viewer = await screen.findByRole("dialog");
  fireEvent.change(within(viewer).getByRole("textbox"), { target: { value: text } });
  fireEvent.click(within(viewer).getByText("Apply"));
}

afterEach(() => {
  gate.rows = null;
  dismissAllMessages();
  cleanup();
  localStorage.clear();
});

describe("database window", () => {
  it("connects with the record, lists tables and runs the statement at the cursor", async () => {
    const f = core();
    await mount();
    expect(f.called("connect")[0].args).toEqual({ config: notes.config });
    await runInNewTab("INSERT INTO people VALUES (3, 'x');\nSELECT * FROM people;");
    await screen.findByText("Grace");
    expect(f.called("sql_query").map((c) => c.args.sql)).toEqual(["SELECT * FROM people"]);
    expect(screen.getByText(/2 rows/)).toBeTruthy();
    expect(screen.queryByText(/affected/)).toBeNull();
    await waitFor(() => expect(f.called("shell:window_set_title").at(-1)!.args.title).toBe("Query 1 — Notes"));
  });

  it.each([true, false])("asks about a server's certificate before it connects (trusted: %s)", async (trusted) => {
    const question = {
      id: 3,
      subject: "mssql" as const,
      host: "db.example",
      port: 1433,
      fingerprint: "SHA256:newcert",
      previous: null,
      message: "The certificate of db.example:1433 is not known yet: SHA256:newcert",
    };
    let asked = false;
    const f = core({
      connect: () => {
        if (asked) return null;
        asked = true;
        throw new Asks(question);
      },
      trust_answer: () => true,
    });
    render(
      <>
        <DatabasePage record={notes} loadEditor={false} />
        <MessageBoxHost />
      </>,
    );
    const box = await screen.findByRole("alertdialog");
    expect(within(box).getByRole("heading").textContent).toBe("Unknown SQL Server certificate");
    expect(box.querySelector(".message-text")!.textContent).toContain("db.example:1433");
    fireEvent.click(within(box).getByText(trusted ? "Trust" : "Cancel"));
    if (trusted) await screen.findByText("people");
    else await screen.findByText(`Not trusted: ${question.message}`);
    expect(f.called("trust_answer").map((c) => c.args)).toEqual([{ id: 3, accept: trusted }]);
    expect(f.called("connect")).toHaveLength(trusted ? 2 : 1);
  });

  it("asks for the tables of the connection's database beside the list of databases, not after it", async () => {
    const shop = {
      cid: "c-my",
      name: "Shop",
      config: { ...newConfig("MariaDB"), options: { ...newConfig("MariaDB").options, database: "shop" } },
    };
    let tablesAsked: () => void = () => {};
    const asked = new Promise<void>((ok) => (tablesAsked = ok));
    core({
      sql_select: async ({ sql }) => {
        if (sql.includes("information_schema.TABLES")) {
          tablesAsked();
          return selectDoc([["orders", "BASE TABLE"]]);
        }
        if (sql.includes("SCHEMATA")) {
          await asked; // the databases answer only once the tables were asked for
          return selectDoc([["shop"], ["stock"]]);
        }
        throw new Error(`unexpected select ${sql}`);
      },
    });
    render(<DatabasePage record={shop} loadEditor={false} />);
    await screen.findByText("orders");
  });

  it("lays out a hidden result grid once while idle after connecting, asks nothing for it, then removes it", async () => {
    const f = core();
    await mount();
    const warm = await waitFor(
      () => {
        const cell = document.querySelector<HTMLElement>(".grid-warmup .grid-row .grid-cell");
        expect(cell).toBeTruthy();
        return cell!;
      },
      { timeout: 3000 },
    );
    expect(warm.closest(".tab-body")).toBeNull();
    await waitFor(() => expect(document.querySelector(".grid-warmup")).toBeNull());
    expect(f.called("sql_query")).toEqual([]);
  });

  it("runs every statement into its own result and shows the server's error text", async () => {
    const f = core();
    await mount();
    fireEvent.click(screen.getByText("New Query"));
    const area = await screen.findByLabelText<HTMLTextAreaElement>("sql");
    fireEvent.change(area, { target: { value: "DELETE FROM people;\nSELECT broken;\nSELECT * FROM people;" } });
    fireEvent.click(screen.getByText("Run all"));
    await screen.findByText("no such column: broken");
    // The statement after the failing one is not sent.
    expect(f.called("sql_query").map((c) => c.args.sql)).toEqual(["DELETE FROM people", "SELECT broken"]);
    fireEvent.click(screen.getByText("Result 1"));
    expect(screen.getByText(/1 row affected/)).toBeTruthy();
  });

  it("lists the tables again after a statement that changes them", async () => {
    let tables = [["people", "table"]];
    const f = core({ ddl_type: ({ sqls }) => ({ table: /^create table/i.test(sqls[0]), suggest: false }) });
    const select = f.handlers.sql_select;
    f.handlers.sql_select = (a) => (a.sql.includes("sqlite_master") ? selectDoc(tables) : select(a));
    await mount();
    // An expanded table stays expanded, its columns read again.
    fireEvent.click(screen.getByText("people"));
    await waitFor(() => expect(document.querySelector(".tree-sub")?.textContent).toContain("name"));
    const reads = f.called("sql_select").filter((c) => c.args.sql.includes("pragma_table_info")).length;
    tables = [...tables, ["pets", "table"]];
    await runInNewTab("CREATE TABLE pets (id INTEGER PRIMARY KEY)");
    await screen.findByText("pets");
    await waitFor(() =>
      expect(f.called("sql_select").filter((c) => c.args.sql.includes("pragma_table_info")).length).toBeGreaterThan(reads),
    );
    expect(document.querySelector(".tree-sub")?.textContent).toContain("name");
    expect(f.called("ddl_type")[0].args).toEqual({ db: "SQLite", sqls: ["CREATE TABLE pets (id INTEGER PRIMARY KEY)"] });
  });

  it("refuses a write on a read-only connection before sending it", async () => {
    const readonly = { ...notes, config: { ...notes.config, options: { ...notes.config.options, readonly: true } } };
    const f = core();
    await mount(readonly);
    await runInNewTab("UPDATE people SET name = 'x'");
    await screen.findByText(/read-only: the statement would write/);
    expect(f.called("sql_query")).toEqual([]);
  });

  it("edits a table: changes a cell, inserts and deletes rows, applies them in one transaction", async () => {
    const f = core({ sql_transaction: () => null });
    await mount();
    fireEvent.doubleClick(screen.getByText("people"));
    const ada = await screen.findByText("Ada");
    // Pages follow the key until the user sorts; the page is read once, after the columns tell the key.
    expect(f.called("sql_query").map((c) => c.args.sql)).toEqual([`SELECT * FROM "people" ORDER BY "id" LIMIT 500 OFFSET 0`]);
    fireEvent.mouseDown(ada);
    fireEvent.doubleClick(ada);
    const viewer = await screen.findByRole("dialog");
    fireEvent.change(within(viewer).getByRole("textbox"), { target: { value: "Ada L" } });
    fireEvent.click(within(viewer).getByText("Apply"));
    await screen.findByText("Ada L");

    fireEvent.click(screen.getByText(/Add row/));
    const newRow = document.querySelector('.grid-row[data-row="2"]')!;
    fireEvent.doubleClick(newRow.querySelectorAll(".grid-cell")[1]);
    const v2 = await screen.findByRole("dialog");
    fireEvent.change(within(v2).getByRole("textbox"), { target: { value: "Bob" } });
    fireEvent.click(within(v2).getByText("Apply"));
    await screen.findByText("Bob");

    fireEvent.mouseDown(screen.getByText("Grace"));
    fireEvent.click(screen.getByText(/Delete rows/));
    fireEvent.click(await screen.findByText("Review 3 changes"));
    fireEvent.click(await screen.findByText("Apply in one transaction"));
    await waitFor(() => expect(f.called("sql_transaction")).toHaveLength(1));
    expect(f.called("sql_transaction")[0].args.sqls).toEqual([
      `UPDATE "people" SET "name" = 'Ada L' WHERE "id" = 1;`,
      `DELETE FROM "people" WHERE "id" = 2;`,
      `INSERT INTO "people" ("name") VALUES ('Bob');`,
    ]);
  });

  it("edits cells in place from the keyboard, and a new row takes the cursor", async () => {
    const f = core({ sql_transaction: () => null });
    await mount();
    fireEvent.doubleClick(screen.getByText("people"));
    fireEvent.mouseDown(await screen.findByText("Ada"));
    const grid = document.querySelector<HTMLElement>(".grid-scroll")!;
    const editor = () => document.querySelector<HTMLInputElement>(".cell-input");
    const focused = () => document.querySelector(".grid-cell.focus")!.textContent;
    // The grid's rows, once read, are not read again for an edit: were they, they would show blank until the
    // read came back (held here, as on a busy machine), and a key typed meanwhile would be lost.
    let release: () => void = () => {};
    gate.rows = new Promise<void>((resolve) => (release = resolve));

    // Enter opens the cell with its text; Enter again keeps it and moves down.
    fireEvent.keyDown(grid, { key: "Enter" });
    expect(editor()!.value).toBe("Ada");
    fireEvent.change(editor()!, { target: { value: "Ada L" } });
    fireEvent.keyDown(editor()!, { key: "Enter" });
    await screen.findByText("Ada L");
    expect(focused()).toBe("Grace");

    // Typing starts over with the typed character; Escape leaves the cell as it was.
    fireEvent.keyDown(grid, { key: "Z" });
    expect(editor()?.value).toBe("Z");
    fireEvent.keyDown(editor()!, { key: "Escape" });
    expect(editor()).toBeNull();
    await waitFor(() => expect(document.querySelector(".grid-cell.focus")!.textContent).toBe("Grace"));
    expect(document.querySelector(".grid-cell.focus")!.className).not.toContain("edited");

    // Left, F2 and Tab: the key column is edited the same way and Tab moves right.
    // A move key pressed before the last move was drawn is applied a frame later.
    fireEvent.keyDown(grid, { key: "Home" });
    await waitFor(() => expect(focused()).toBe("2"));
    fireEvent.keyDown(grid, { key: "F2" });
    fireEvent.keyDown(editor()!, { key: "Tab" });
    expect(document.querySelector(".grid-cell.focus")!.textContent).toBe("Grace");
    gate.rows = null;
    release();

    // A new row is selected at once, so typing fills its first cell.
    fireEvent.click(screen.getByText(/Add row/));
    await waitFor(() => expect(document.querySelector(".grid-row.inserted .grid-cell.focus")).toBeTruthy());
    fireEvent.keyDown(grid, { key: "7" });
    fireEvent.keyDown(editor()!, { key: "Tab" });
    fireEvent.keyDown(grid, { key: "B" });
    fireEvent.change(editor()!, { target: { value: "Bob" } });
    fireEvent.keyDown(editor()!, { key: "Enter" });
    await screen.findByText("Bob");

    fireEvent.click(await screen.findByText("Review 2 changes"));
    fireEvent.click(await screen.findByText("Apply in one transaction"));
    await waitFor(() => expect(f.called("sql_transaction")).toHaveLength(1));
    expect(f.called("sql_transaction")[0].args.sqls).toEqual([
      `UPDATE "people" SET "name" = 'Ada L' WHERE "id" = 1;`,
      `INSERT INTO "people" ("id", "name") VALUES ('7', 'Bob');`,
    ]);
  });

  it("numbers rows across pages, and sorting on a later page starts again at page 1", async () => {
    const f = core();
    const select = f.handlers.sql_select;
    f.handlers.sql_select = (a) => (a.sql.startsWith("SELECT COUNT(*)") ? selectDoc([[1200]]) : select(a));
    await mount();
    fireEvent.doubleClick(screen.getByText("people"));
    await screen.findByText("Page 1 of 3");
    fireEvent.click(screen.getByText("›"));
    await screen.findByText("Page 2 of 3");
    await waitFor(() => expect(document.querySelector('.grid-row[data-row="0"] .grid-num')!.textContent).toBe("501"));
    fireEvent.click(screen.getByText("name"));
    await screen.findByText("Page 1 of 3");
    expect(f.called("sql_query").map((c) => c.args.sql)).toEqual([
      `SELECT * FROM "people" ORDER BY "id" LIMIT 500 OFFSET 0`,
      `SELECT * FROM "people" ORDER BY "id" LIMIT 500 OFFSET 500`,
      `SELECT * FROM "people" ORDER BY "name" ASC LIMIT 500 OFFSET 0`,
    ]);
    await waitFor(() => expect(document.querySelector('.grid-row[data-row="0"] .grid-num')!.textContent).toBe("1"));
  });

  it("saves a query and records each run of it in its history", async () => {
    const f = core({ create_query: () => "q-1", create_query_history: () => null });
    await mount();
    await runInNewTab("SELECT broken");
    await screen.findByText("no such column: broken");
    expect(f.called("create_query_history")).toEqual([]); // not saved yet: no history
    fireEvent.click(screen.getByText("Save query"));
    await waitFor(() => expect(f.called("create_query")[0]?.args).toEqual({ cid: "c-lite", name: "Query 1", content: "SELECT broken" }));
    // The tab knows its query once the reply is in: its button then reads "Save".
    await screen.findByText("Save", { selector: "button" });
    fireEvent.click(screen.getByText(/▶/));
    await waitFor(() =>
      expect(f.called("create_query_history").map((c) => c.args)).toEqual([
        { cid: "c-lite", qid: "q-1", content: "SELECT broken", errorContent: "no such column: broken" },
      ]),
    );
  });

  it("quick search opens another connection in its own window and reconnects its own", async () => {
    const f = core();
    await mount();
    fireEvent.click(screen.getByText(/Quick search/));
    fireEvent.click(await screen.findByText("Orders"));
    await waitFor(() =>
      expect(f.called("new_database_window")[0]?.args).toEqual({ connection: other, closeConnectionsWindow: false, reopenIfExists: false }),
    );
    fireEvent.click(screen.getByText(/Quick search/));
    fireEvent.click(await screen.findByText("Notes", { selector: "li" }));
    await waitFor(() => expect(f.called("connect")).toHaveLength(2));
  });

  it("quick search follows connections saved elsewhere while it is open", async () => {
    const f = core();
    await mount();
    fireEvent.click(screen.getByText(/Quick search/));
    await screen.findByText("Orders");
    f.handlers.connection_list = () => [notes, { ...other, name: "Invoices" }];
    f.client.dispatch("refresh-connections", null);
    await screen.findByText("Invoices");
    expect(screen.queryByText("Orders")).toBeNull();
  });

  it("quick search shows a connection saved while its list was read", async () => {
    const f = core();
    await mount();
    f.handlers.connection_list = () => {
      // Saved elsewhere while the first read is on its way: its event comes before the list is shown.
      f.handlers.connection_list = () => [notes, { ...other, name: "Invoices" }];
      f.client.dispatch("refresh-connections", null);
      return [notes, other];
    };
    fireEvent.click(screen.getByText(/Quick search/));
    await screen.findByText("Invoices");
    expect(screen.queryByText("Orders")).toBeNull();
  });
});

describe("the first rows of a statement still running", () => {
  it("a first-rows load that ends after the statement's reply was shown leaves the whole result, not running", async () => {
    const api = await results();
    const load = api.load;
    let releaseFirst!: () => void;
    const firstHeld = new Promise<void>((ok) => (releaseFirst = ok));
    const doc = (names: string[]) =>
      queryDoc(
        [["name", "TEXT"]],
        names.map((n) => [n]),
        null,
        1,
      );
    const early = doc(["early"]);
    const f = core({
      sql_query: ({ firstRows }) => {
        // The event reaches the page while it still listens: only its load is slow, and ends after the reply.
        api.load = (bytes, kind) => {
          api.load = load;
          return firstHeld.then(() => load(bytes, kind));
        };
        f.client.dispatch(FIRST_ROWS_EVENT, { id: firstRows, document: btoa(String.fromCharCode(...new Uint8Array(early))) });
        return doc(["whole 1", "whole 2", "whole 3"]);
      },
    });
    try {
      await mount();
      await runInNewTab("SELECT name FROM t");
      await screen.findByText("whole 1");
      expect(screen.getByText(/3 rows/)).toBeTruthy();
      releaseFirst();
      await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
      expect(screen.queryByText("early")).toBeNull();
      expect(screen.queryByText(/so far/)).toBeNull();
      expect(screen.getByText("whole 1")).toBeTruthy();
      expect(screen.getByText(/3 rows/)).toBeTruthy();
      expect(await api.held()).toBe(1); // the late first rows were let go
    } finally {
      api.load = load;
    }
  });
});

describe("table editing", () => {
  const readonlyNotes = { ...notes, config: { ...notes.config, options: { ...notes.config.options, readonly: true } } };

  // Beside "people", a table "files" whose one row holds four bytes.
  function withFiles() {
    const f = core({ sql_transaction: () => null });
    const select = f.handlers.sql_select;
    const query = f.handlers.sql_query;
    f.handlers.sql_select = (a) => {
      if (a.sql.includes("sqlite_master"))
        return selectDoc([
          ["people", "table"],
          ["files", "table"],
        ]);
      if (a.sql.includes("pragma_table_info") && a.sql.includes("files"))
        return selectDoc([
          ["id", "INTEGER", 0, 1, null],
          ["data", "BLOB", 0, 0, null],
        ]);
      if (a.sql.startsWith(`SELECT COUNT(*) FROM "files"`)) return selectDoc([[1]]);
      return select(a);
    };
    f.handlers.sql_query = (a) =>
      a.sql.startsWith(`SELECT * FROM "files"`)
        ? queryDoc(
            [
              ["id", "INTEGER"],
              ["data", "BLOB"],
            ],
            [[1, new Uint8Array([0xde, 0xad, 0xbe, 0xef])]],
            null,
            1,
          )
        : query(a);
    return f;
  }

  async function openTable(name: string, cell: string | RegExp) {
    fireEvent.doubleClick(screen.getByText(name));
    return await screen.findByText(cell);
  }

  async function editInViewer(cell: HTMLElement, text?: string) {
    fireEvent.mouseDown(cell);
    fireEvent.doubleClick(cell);
    const viewer = await screen.findByRole("dialog");
    if (text !== undefined) fireEvent.change(within(viewer).getByRole("textbox"), { target: { value: text } });
    fireEvent.click(within(viewer).getByText("Apply"));
    // The edit lands once the row's key is known, a few promise turns later.
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
  }

  it("a read-only connection shows no edit controls, in the toolbar, the viewer or the menu", async () => {
    const f = core({ "shell:menu_popup": () => null });
    await mount(readonlyNotes);
    const ada = await openTable("people", "Ada");
    expect(screen.getByText("Read-only")).toBeTruthy();
    for (const control of [/Add row/, /Delete rows/, /^Review/, /^Discard$/]) expect(screen.queryByText(control)).toBeNull();
    fireEvent.mouseDown(ada);
    fireEvent.doubleClick(ada);
    const viewer = await screen.findByRole("dialog");
    expect(within(viewer).queryByRole("textbox")).toBeNull();
    expect(within(viewer).queryByText("Apply")).toBeNull();
    expect(within(viewer).queryByText("Set NULL")).toBeNull();
    fireEvent.click(within(viewer).getByText("Close"));
    fireEvent.contextMenu(ada);
    await waitFor(() => expect(f.called("shell:menu_popup")).toHaveLength(1));
    const labels = f.called("shell:menu_popup")[0].args.items.map((i: { label?: string }) => i.label);
    expect(labels).not.toContain("Delete rows");
  });

  it("a column header's menu is the header's alone, with cells selected below it", async () => {
    const f = core({ "shell:menu_popup": () => null });
    await mount();
    fireEvent.mouseDown(await openTable("people", "Ada"));
    fireEvent.contextMenu(document.querySelectorAll(".grid-head .grid-cell.head")[1]);
    await waitFor(() => expect(f.called("shell:menu_popup")).toHaveLength(1));
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
    expect(f.called("shell:menu_popup").map((c) => c.args.items.map((i: { id: string }) => i.id))).toEqual([["transform"]]);
  });

  it("a cell edited and then edited back to its first value leaves nothing to apply", async () => {
    const f = core({ sql_transaction: () => null });
    await mount();
    await editInViewer(await openTable("people", "Ada"), "Ada L");
    await editInViewer(await screen.findByText("Ada L"), "Ada");
    await screen.findByText("Ada");
    expect(screen.getByText("Review 0 changes").closest("button")!.disabled).toBe(true);
    expect(f.called("sql_transaction")).toEqual([]);
  });

  it("an apply refused because a row changed elsewhere undoes nothing on the page: every edit stays, and the rows can be read again", async () => {
    // The server counted no row for the DELETE (statement 1): the core rolled the set back.
    const f = core({ sql_transaction: () => ({ index: 1, affected: 0 }) });
    await mount();
    await editInViewer(await openTable("people", "Ada"), "Ada L");
    fireEvent.mouseDown(screen.getByText("Grace"));
    fireEvent.click(screen.getByText(/Delete rows/));
    fireEvent.click(await screen.findByText("Review 2 changes"));
    fireEvent.click(await screen.findByText("Apply in one transaction"));
    // No row counted may be a change elsewhere or a rule, trigger or policy doing the table's writes: both are said.
    await screen.findByText(/the row id = 2 changed no row.*changed or removed elsewhere.*rule, trigger or policy/);
    const sent = [`UPDATE "people" SET "name" = 'Ada L' WHERE "id" = 1;`, `DELETE FROM "people" WHERE "id" = 2;`];
    expect(f.called("sql_transaction")[0].args).toEqual({ sqls: sent, expected: [1, 1] });
    expect(screen.getByText("Apply without the row check")).toBeTruthy();
    // The edit and the delete are still pending, shown as before.
    expect(screen.getByText("Review 2 changes")).toBeTruthy();
    expect(screen.getByText("Ada L")).toBeTruthy();
    expect(screen.getByText("Grace").closest(".grid-row")!.classList.contains("deleted")).toBe(true);
    const reads = f.called("sql_query").length;
    // Reading the rows again is the page's reload, which asks first since the edits are still pending.
    fireEvent.click(screen.getByText("Reload rows"));
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByText("Discard"));
    await waitFor(() => expect(f.called("sql_query").length).toBe(reads + 1));
  });

  it("an apply inside the transaction the user has open says it is kept only if that transaction commits, and a refusal there is a refusal", async () => {
    const replies = [{ inTransaction: true }, { index: 0, affected: 0, inTransaction: true }];
    const f = core({ sql_transaction: () => replies.shift() });
    await mount();
    await editInViewer(await openTable("people", "Ada"), "Ada L");
    fireEvent.click(await screen.findByText("Review 1 change"));
    fireEvent.click(await screen.findByText("Apply in one transaction"));
    await screen.findByText(/the changes are kept only if that transaction is committed/);
    expect(screen.getByText("Review 0 changes").closest("button")!.disabled).toBe(true);
    await editInViewer(await screen.findByText("Grace"), "Grace H");
    fireEvent.click(await screen.findByText("Review 1 change"));
    fireEvent.click(await screen.findByText("Apply in one transaction"));
    await screen.findByText(/the row id = 2 changed no row/);
    expect(screen.queryByText(/the changes are kept only if/)).toBeNull();
    expect(screen.getByText("Review 1 change")).toBeTruthy();
    expect(f.called("sql_transaction")).toHaveLength(2);
  });

  it("a set refused for a row that counted none is applied without the check only when the user asks, and a kind that cannot count says so after applying", async () => {
    let replies: unknown[] = [{ index: 0, affected: 0 }, null];
    const f = core({ sql_transaction: () => replies.shift() });
    await mount();
    await editInViewer(await openTable("people", "Ada"), "Ada L");
    fireEvent.click(await screen.findByText("Review 1 change"));
    fireEvent.click(await screen.findByText("Apply in one transaction"));
    const sent = [`UPDATE "people" SET "name" = 'Ada L' WHERE "id" = 1;`];
    fireEvent.click(await screen.findByText("Apply without the row check"));
    await waitFor(() => expect(f.called("sql_transaction")).toHaveLength(2));
    expect(f.called("sql_transaction").map((c) => c.args)).toEqual([{ sqls: sent, expected: [1] }, { sqls: sent }]);
    await waitFor(() => expect(screen.getByText("Review 0 changes").closest("button")!.disabled).toBe(true));
    expect(screen.queryByText("Apply without the row check")).toBeNull();
    expect(screen.queryByText(/Applied without a row check/)).toBeNull();

    // The core committed the set but could not count: the page says so once the rows are read again.
    replies = [{ unchecked: true }];
    await editInViewer(await screen.findByText("Grace"), "Grace H");
    fireEvent.click(await screen.findByText("Review 1 change"));
    fireEvent.click(await screen.findByText("Apply in one transaction"));
    await screen.findByText(/Applied without a row check: the server.s row counts were not compared/);
    expect(f.called("sql_transaction")[2].args.expected).toEqual([1]);
  });

  it("a bytes cell goes back as bytes: applied unchanged it is no change, changed it is a bytes literal", async () => {
    const f = withFiles();
    await mount();
    fireEvent.doubleClick(screen.getByText("files"));
    const cell = () => document.querySelector('.grid-row[data-row="0"]')?.querySelectorAll(".grid-cell")[1] as HTMLElement;
    await waitFor(() => expect(cell()).toBeTruthy());
    await editInViewer(cell());
    expect(screen.getByText("Review 0 changes").closest("button")!.disabled).toBe(true);
    await editInViewer(cell(), "0xdeadbeee");
    fireEvent.click(await screen.findByText("Review 1 change"));
    fireEvent.click(await screen.findByText("Apply in one transaction"));
    await waitFor(() => expect(f.called("sql_transaction")).toHaveLength(1));
    expect(f.called("sql_transaction")[0].args.sqls).toEqual([`UPDATE "files" SET "data" = X'deadbeee' WHERE "id" = 1;`]);
  });
});

describe("a table whose rows are not counted", () => {
  // The first page full (500 rows), the second one short (3 rows); COUNT(*) fails or answers no row.
  it.each([
    [
      "fails",
      () => {
        throw new Error("COUNT is not supported here");
      },
      "Rows not counted: COUNT is not supported here",
    ],
    ["comes back without a row", () => selectDoc([]), "Rows not counted: the server sent no count"],
  ])("when the count %s: the rows stay, the footer says so, and paging goes on while pages are full", async (_, count, text) => {
    const f = core();
    const select = f.handlers.sql_select;
    f.handlers.sql_select = (a) => (a.sql.startsWith("SELECT COUNT(*)") ? count() : select(a));
    f.handlers.sql_query = ({ sql }) => {
      const from = Number(/ OFFSET (\d+)$/.exec(sql)![1]);
      const rows = Array.from({ length: from === 0 ? 500 : 3 }, (_, i): Value[] => [from + i + 1, `person ${from + i + 1}`]);
      return queryDoc(
        [
          ["id", "INTEGER"],
          ["name", "TEXT"],
        ],
        rows,
        null,
        1,
      );
    };
    await mount();
    fireEvent.doubleClick(screen.getByText("people"));
    await screen.findByText("person 1");
    await screen.findByText(text);
    expect(screen.getByText("Page 1")).toBeTruthy();
    expect(document.querySelector(".table-tab .result-error")).toBeNull();
    const next = () => screen.getByText("›").closest("button")!;
    expect(next().disabled).toBe(false);
    fireEvent.click(next());
    await screen.findByText("person 501");
    expect(screen.getByText("Page 2")).toBeTruthy();
    await screen.findByText(text);
    // A page that came back short is the last.
    expect(next().disabled).toBe(true);
    expect(screen.getByText("‹").closest("button")!.disabled).toBe(false);
  });
});

describe("a page or filter the server refuses", () => {
  const firstRow = () => document.querySelector('.table-tab .grid-row[data-row="0"]')?.textContent;
  // Rows whose id and amount are both their place in the table: the first row of page 1 reads "1" "1" "1".
  const rowsFrom = (from: number, count: number) =>
    queryDoc(
      [
        ["id", "integer"],
        ["amount", "integer"],
      ],
      Array.from({ length: count }, (_, i): Value[] => [from + i + 1, from + i + 1]),
      null,
      1,
    );

  it("a page that fails stays on the page shown: its rows, numbers and label, with the error", async () => {
    const f = core();
    const select = f.handlers.sql_select;
    f.handlers.sql_select = (a) => (a.sql.startsWith("SELECT COUNT(*)") ? selectDoc([[1200]]) : select(a));
    f.handlers.sql_query = ({ sql }) => {
      const from = Number(/ OFFSET (\d+)$/.exec(sql)![1]);
      if (from >= 500) throw new Error("integer overflow");
      return rowsFrom(from, 500);
    };
    await mount();
    fireEvent.doubleClick(screen.getByText("people"));
    await screen.findByText("Page 1 of 3");
    await waitFor(() => expect(firstRow()).toBe("111"));
    fireEvent.click(screen.getByText("›"));
    await screen.findByText("integer overflow");
    expect(screen.getByText("Page 1 of 3")).toBeTruthy();
    expect(screen.getByText("1,200 rows")).toBeTruthy();
    await waitFor(() => expect(firstRow()).toBe("111"));
    // Next stays offered: the same page may load once the server takes it.
    expect(screen.getByText("›").closest("button")!.disabled).toBe(false);
  });

  it("a filter that fails leaves the unfiltered rows and count shown, and the filter marked as not applied", async () => {
    const payments = { ...other, config: { ...other.config, options: { ...other.config.options, database: "shop" } } };
    const f = core({
      sql_select: ({ sql }) => {
        if (sql.includes("pg_namespace n ON")) return selectDoc([["payments", "r"]]);
        if (sql.includes("pg_namespace")) return selectDoc([["public"]]);
        if (sql.includes("pg_database")) return selectDoc([["shop", true]]);
        if (sql.includes("pg_attribute"))
          return selectDoc([
            ["id", "integer", true, 1, null],
            ["amount", "integer", true, 0, null],
          ]);
        if (sql.startsWith("SELECT COUNT(*)")) return selectDoc([[sql.includes("WHERE") ? 3 : 5000]]);
        return selectDoc([]);
      },
      sql_query: ({ sql }) => {
        if (sql.includes(">>>")) throw new Error("operator does not exist: integer >>> integer");
        return sql.includes("WHERE") ? rowsFrom(100, 3) : rowsFrom(Number(/ OFFSET (\d+)$/.exec(sql)![1]), 500);
      },
    });
    render(<DatabasePage record={payments} loadEditor={false} />);
    fireEvent.doubleClick(await screen.findByText(/payments/));
    await screen.findByText("Page 1 of 10");
    await waitFor(() => expect(firstRow()).toBe("111"));
    const where = screen.getByPlaceholderText<HTMLInputElement>(/condition/);

    fireEvent.change(where, { target: { value: "amount >>> 3" } });
    fireEvent.keyDown(where, { key: "Enter" });
    await screen.findByText(/operator does not exist/);
    expect(screen.getByText("Page 1 of 10")).toBeTruthy();
    expect(screen.getByText("5,000 rows")).toBeTruthy();
    await waitFor(() => expect(firstRow()).toBe("111"));
    expect(where.value).toBe("amount >>> 3");
    expect(where.classList.contains("unapplied")).toBe(true);
    expect(where.title).toBe("Not applied: press Enter to filter");
    // The next page is the unfiltered table's, as shown.
    fireEvent.click(screen.getByText("›"));
    await screen.findByText("Page 2 of 10");
    await waitFor(() => expect(firstRow()).toBe("501501501"));

    // A filter the server takes shows its rows and count, and is applied.
    fireEvent.change(where, { target: { value: "amount > 100" } });
    fireEvent.keyDown(where, { key: "Enter" });
    await screen.findByText("3 rows");
    await waitFor(() => expect(firstRow()).toBe("1101101"));
    expect(screen.queryByText(/operator does not exist/)).toBeNull();
    expect(where.classList.contains("unapplied")).toBe(false);
    expect(f.called("sql_query").map((c) => c.args.sql)).toEqual([
      `SELECT * FROM "public"."payments" ORDER BY "id" LIMIT 500 OFFSET 0`,
      `SELECT * FROM "public"."payments" WHERE amount >>> 3 ORDER BY "id" LIMIT 500 OFFSET 0`,
      `SELECT * FROM "public"."payments" ORDER BY "id" LIMIT 500 OFFSET 500`,
      `SELECT * FROM "public"."payments" WHERE amount > 100 ORDER BY "id" LIMIT 500 OFFSET 0`,
    ]);
  });
});

describe("a table view's loads", () => {
  const firstRow = () => document.querySelector('.table-tab .grid-row[data-row="0"]')?.textContent;
  const rowsFrom = (from: number, count: number) =>
    queryDoc(
      [
        ["id", "INTEGER"],
        ["name", "TEXT"],
      ],
      Array.from({ length: count }, (_, i): Value[] => [from + i + 1, `person ${from + i + 1}`]),
      null,
      1,
    );

  it("a page that comes back after a later load was asked for is dropped, not shown over it", async () => {
    let release: () => void = () => {};
    const held = new Promise<void>((resolve) => (release = resolve));
    const f = core();
    const select = f.handlers.sql_select;
    f.handlers.sql_select = (a) => (a.sql.startsWith("SELECT COUNT(*)") ? selectDoc([[1200]]) : select(a));
    f.handlers.sql_query = async ({ sql }) => {
      const [, size, from] = / LIMIT (\d+) OFFSET (\d+)$/.exec(sql)!.map(Number);
      if (from === 500) await held;
      return rowsFrom(from, Math.min(size, 1200 - from));
    };
    await mount();
    fireEvent.doubleClick(screen.getByText("people"));
    await screen.findByText("Page 1 of 3");
    fireEvent.click(screen.getByText("›")); // page 2, answered late
    await waitFor(() => expect(f.called("sql_query")).toHaveLength(2));
    fireEvent.change(document.querySelector(".pager select")!, { target: { value: "100" } });
    await screen.findByText("Page 1 of 12");
    release();
    await act(() => new Promise((resolve) => setTimeout(resolve, 50)));
    expect(screen.getByText("Page 1 of 12")).toBeTruthy();
    expect(document.querySelector<HTMLSelectElement>(".pager select")!.value).toBe("100");
    expect(firstRow()).toBe("11person 1");
  });

  // Rows read alone are held back while `during` runs and the rows are read again in another order (sorted
  // elsewhere, say), so that row 1, Grace before, is Ada after; then they are let go.
  const heldWhileReadAgain = async (f: ReturnType<typeof core>, late: boolean, during: () => void) => {
    let release: () => void = () => {};
    gate.held = new Promise<void>((resolve) => (release = resolve));
    gate.late = late;
    try {
      during();
      const select = f.handlers.sql_query;
      f.handlers.sql_query = (a) =>
        a.sql.startsWith("SELECT * FROM")
          ? queryDoc(
              [
                ["id", "INTEGER"],
                ["name", "TEXT"],
              ],
              [
                [2, "Grace"],
                [1, "Ada"],
              ],
              2n,
              3,
            )
          : select(a);
      fireEvent.click(screen.getByText("⟳"));
      await waitFor(() => expect(document.querySelector('.table-tab .grid-row[data-row="1"]')?.textContent).toContain("Ada"));
    } finally {
      gate.held = null;
      release();
    }
    await act(() => new Promise((resolve) => setTimeout(resolve, 20)));
  };

  it.each([
    ["read before the rows were read again", false],
    ["read after their result was let go", true],
  ])("a row's key %s does not key the new row with its number", async (_, late) => {
    const f = core({ sql_transaction: () => null });
    await mount();
    fireEvent.doubleClick(screen.getByText("people"));
    const grace = await screen.findByText("Grace");
    // Row 1 chosen: its key is read ahead.
    await heldWhileReadAgain(f, late, () => fireEvent.mouseDown(grace));
    await editCell("Ada", "Ada L");
    fireEvent.click(await screen.findByText("Review 1 change"));
    fireEvent.click(await screen.findByText("Apply in one transaction"));
    await waitFor(() => expect(f.called("sql_transaction")).toHaveLength(1));
    expect(f.called("sql_transaction")[0].args.sqls).toEqual([`UPDATE "people" SET "name" = 'Ada L' WHERE "id" = 1;`]);
  });

  it("rows deleted while the rows are read again go with the selection: the new row with that number is not marked", async () => {
    const f = core();
    await mount();
    fireEvent.doubleClick(screen.getByText("people"));
    const grace = await screen.findByText("Grace");
    await heldWhileReadAgain(f, false, () => {
      fireEvent.mouseDown(grace);
      fireEvent.click(screen.getByText(/Delete rows/));
    });
    expect(screen.getByText("Review 0 changes").closest("button")!.disabled).toBe(true);
    expect(document.querySelectorAll(".table-tab .grid-row.deleted")).toHaveLength(0);
  });

  it("edits applied are no longer listed when the rows after them cannot be read, so they cannot be applied twice", async () => {
    const f = core({ sql_transaction: () => null });
    await mount();
    fireEvent.doubleClick(screen.getByText("people"));
    await editCell("Ada", "Ada L");
    fireEvent.click(await screen.findByText("Review 1 change"));
    f.handlers.sql_query = () => {
      throw new Error("server closed the connection");
    };
    fireEvent.click(await screen.findByText("Apply in one transaction"));
    await screen.findByText("server closed the connection");
    expect(f.called("sql_transaction")).toHaveLength(1);
    expect(screen.getByText("Review 0 changes").closest("button")!.disabled).toBe(true);
    expect(screen.queryByText("Ada L")).toBeNull();
  });
});

describe("actions that read a table's rows again, with an edit pending", () => {
  const queries = (f: ReturnType<typeof core>) => f.called("sql_query").map((c) => c.args.sql as string);
  const answer = async (label: string) => fireEvent.click(within(await screen.findByRole("alertdialog")).getByText(label));
  const where = () => screen.getByPlaceholderText<HTMLInputElement>(/condition/);
  // 1,200 people in pages of 500, so that every action has somewhere to go.
  const paged = (applies: () => unknown) => {
    const f = core({ sql_transaction: applies });
    const select = f.handlers.sql_select;
    f.handlers.sql_select = (a) => (a.sql.startsWith("SELECT COUNT(*)") ? selectDoc([[1200]]) : select(a));
    f.handlers.sql_query = ({ sql }) => {
      const [, size, from] = / LIMIT (\d+) OFFSET (\d+)$/.exec(sql)!.map(Number);
      const rows = Array.from({ length: Math.min(size, 1200 - from) }, (_, i): Value[] => [from + i + 1, `person ${from + i + 1}`]);
      return queryDoc(
        [
          ["id", "INTEGER"],
          ["name", "TEXT"],
        ],
        rows,
        null,
        1,
      );
    };
    return f;
  };
  const editFirst = async () => {
    await editCell("person 1", "Ada");
    await screen.findByText("Review 1 change");
    await screen.findByText("Ada");
  };
  const update = `UPDATE "people" SET "name" = 'Ada' WHERE "id" = 1;`;
  const base = `SELECT * FROM "people"`;

  it.each([
    {
      action: "a header click",
      act: () => fireEvent.click(screen.getByText("name")),
      sql: `${base} ORDER BY "name" ASC LIMIT 500 OFFSET 0`,
    },
    {
      action: "Enter in the WHERE box",
      act: () => {
        fireEvent.change(where(), { target: { value: "id > 1" } });
        fireEvent.keyDown(where(), { key: "Enter" });
      },
      sql: `${base} WHERE id > 1 ORDER BY "id" LIMIT 500 OFFSET 0`,
    },
    { action: "the next page", act: () => fireEvent.click(screen.getByText("›")), sql: `${base} ORDER BY "id" LIMIT 500 OFFSET 500` },
    {
      action: "the page size",
      act: () => fireEvent.change(document.querySelector(".pager select")!, { target: { value: "100" } }),
      sql: `${base} ORDER BY "id" LIMIT 100 OFFSET 0`,
    },
    { action: "⟳", act: () => fireEvent.click(screen.getByText("⟳")), sql: `${base} ORDER BY "id" LIMIT 500 OFFSET 0` },
  ])(
    "$action asks first: Cancel keeps the edit and rows, a failed apply reads nothing, Discard reads them",
    async ({ act: action, sql }) => {
      let refuse = true;
      const f = paged(() => {
        if (refuse) throw new Error("database is locked");
        return null;
      });
      await mount();
      fireEvent.doubleClick(screen.getByText("people"));
      await screen.findByText("Page 1 of 3");
      await editFirst();
      const read = queries(f).length;

      action();
      expect(
        within(await screen.findByRole("alertdialog")).getByText(
          /“people” has changes that are not saved yet\. Save them before its rows are read again/,
        ),
      ).toBeTruthy();
      await answer("Cancel");
      await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
      expect(queries(f)).toHaveLength(read);
      expect(screen.getByText("Ada")).toBeTruthy();
      expect(screen.getByText("Review 1 change")).toBeTruthy();
      expect(screen.getByText("Page 1 of 3")).toBeTruthy();

      // An apply the server refuses does not read the rows: the edit stays, with the error.
      action();
      await answer("Save");
      await screen.findByText("database is locked");
      expect(queries(f)).toHaveLength(read);
      expect(screen.getByText("Review 1 change")).toBeTruthy();

      action();
      await answer("Discard");
      await waitFor(() => expect(queries(f).at(-1)).toBe(sql));
      await screen.findByText("Review 0 changes");
      expect(f.called("sql_transaction")).toHaveLength(1);
    },
  );

  // A key press the way the browser delivers it: keydown to the element focused, then to the element focused by then
  // its keypress, each repeat's keydown and keypress, and the keyup. A button's own action, unless prevented, is a
  // click on Enter's keypress or on Space's keyup.
  const press = (target: Element, key: "Enter" | " ", repeats = 0) => {
    const code = key === " " ? "Space" : key;
    const focused = () => document.activeElement as HTMLElement;
    const clickIf = (done: boolean, el: HTMLElement) => done && el instanceof HTMLButtonElement && fireEvent.click(el);
    for (let i = 0; i <= repeats; i++) {
      if (!fireEvent.keyDown(i === 0 ? target : focused(), { key, code, repeat: i > 0 })) continue;
      const el = focused();
      clickIf(fireEvent.keyPress(el, { key, code, charCode: key === "Enter" ? 13 : 32 }) && key === "Enter", el);
    }
    const el = focused();
    clickIf(fireEvent.keyUp(el, { key, code }) && key === " ", el);
  };

  it.each([
    {
      action: "Enter in the WHERE box",
      key: "Enter" as const,
      target: () => {
        fireEvent.change(where(), { target: { value: "id < 2000" } });
        return where();
      },
      sql: `${base} WHERE id < 2000 ORDER BY "id" LIMIT 500 OFFSET 0`,
    },
    {
      action: "Enter on a header",
      key: "Enter" as const,
      target: () => screen.getByText("name"),
      sql: `${base} ORDER BY "name" ASC LIMIT 500 OFFSET 0`,
    },
    {
      action: "Space on a header",
      key: " " as const,
      target: () => screen.getByText("name"),
      sql: `${base} ORDER BY "name" ASC LIMIT 500 OFFSET 0`,
    },
  ])(
    "$action asks, and that press and its repeats answer nothing: the question stays until a key pressed on it",
    async ({ key, target, sql }) => {
      const f = paged(() => null);
      await mount();
      fireEvent.doubleClick(screen.getByText("people"));
      await screen.findByText("Page 1 of 3");
      await editFirst();
      const read = queries(f).length;
      const at = target();
      act(() => (at as HTMLElement).focus());

      press(at, key, 3);
      const box = await screen.findByRole("alertdialog");
      expect(document.activeElement).toBe(within(box).getByText("Save"));
      await act(async () => {});
      expect(screen.getByRole("alertdialog")).toBe(box);
      expect(f.called("sql_transaction")).toHaveLength(0);
      expect(queries(f)).toHaveLength(read);
      expect(screen.getByText("Review 1 change")).toBeTruthy();

      // A press made on the question answers it.
      press(document.activeElement!, key);
      await waitFor(() => expect(queries(f).at(-1)).toBe(sql));
      expect(screen.queryByRole("alertdialog")).toBeNull();
      expect(f.called("sql_transaction").map((c) => c.args.sqls)).toEqual([[update]]);
    },
  );

  it("Save applies the edit in one transaction, then does the action", async () => {
    const f = paged(() => null);
    await mount();
    fireEvent.doubleClick(screen.getByText("people"));
    await screen.findByText("Page 1 of 3");
    await editFirst();
    fireEvent.click(screen.getByText("›"));
    await answer("Save");
    await screen.findByText("Page 2 of 3");
    expect(f.called("sql_transaction").map((c) => c.args.sqls)).toEqual([[update]]);
    expect(queries(f).at(-1)).toBe(`${base} ORDER BY "id" LIMIT 500 OFFSET 500`);
    expect(screen.getByText("Review 0 changes")).toBeTruthy();
    // With nothing pending, the next action asks nothing.
    fireEvent.click(screen.getByText("‹"));
    await screen.findByText("Page 1 of 3");
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });
});

describe("database window on a PostgreSQL server", () => {
  // Two databases with a table each; the catalog answers for the database of the last `connect`.
  it("switches the database by reconnecting, closes the old table views and carries the new name", async () => {
    const orders = { ...other, config: { ...other.config, options: { ...other.config.options, database: "orders" } } };
    let current = "";
    const f = core({
      connect: ({ config }) => {
        current = config.options.database;
        return null;
      },
      show_backup_window: () => null,
      sql_select: ({ sql }) => {
        if (sql.includes("pg_namespace n ON")) return selectDoc([[current === "orders" ? "invoices" : "snapshots", "r"]]);
        if (sql.includes("pg_namespace")) return selectDoc([["public"]]);
        if (sql.includes("pg_database"))
          return selectDoc([
            ["archive", current === "archive"],
            ["orders", current === "orders"],
          ]);
        if (sql.includes("pg_attribute")) return selectDoc([["id", "integer", true, 1, null]]);
        if (sql.startsWith("SELECT COUNT(*)")) return selectDoc([[0]]);
        return selectDoc([]);
      },
      sql_query: () => queryDoc([["id", "integer"]], [], null, 1),
    });
    render(<DatabasePage record={orders} loadEditor={false} />);
    const invoices = await screen.findByText(/invoices/);
    fireEvent.doubleClick(invoices);
    await waitFor(() => expect(document.querySelectorAll(".tab-strip .tab")).toHaveLength(1));
    fireEvent.click(screen.getByText("+"));
    await waitFor(() => expect(document.querySelectorAll(".tab-strip .tab")).toHaveLength(2));

    const pick = screen.getByLabelText<HTMLSelectElement>("Database");
    expect(pick.value).toBe("orders");
    expect(screen.getByLabelText<HTMLSelectElement>("Schema").value).toBe("public");
    fireEvent.change(pick, { target: { value: "archive" } });
    await screen.findByText(/snapshots/);
    expect(f.called("connect").at(-1)!.args.config.options.database).toBe("archive");
    expect(screen.getByLabelText<HTMLSelectElement>("Database").value).toBe("archive");
    expect([...document.querySelectorAll(".tab-strip .tab")].map((e) => e.textContent)).toEqual(["Query 1×"]);

    fireEvent.click(screen.getByText("Backup Database"));
    const sent = f.called("show_backup_window")[0].args.connection;
    expect(sent.cid).toBe(other.cid);
    expect(sent.config.options).toEqual({ ...orders.config.options, database: "archive" });
  });
});

describe("database window shortcuts", () => {
  const key = (k: string, shiftKey = false) => fireEvent.keyDown(window, { key: k, ctrlKey: true, shiftKey });
  const tabNames = () =>
    [...document.querySelectorAll(".tab-strip .tab")].map((e) => `${e.textContent}${e.classList.contains("on") ? "*" : ""}`);

  it("opens, selects and closes tabs, and closes the window once none is left", async () => {
    const f = core({ "shell:window_close": () => null, show_connections_window: () => null });
    await mount();
    key("t");
    key("t");
    key("t");
    await waitFor(() => expect(tabNames()).toEqual(["Query 1×", "Query 2×", "Query 3×*"]));
    key("1");
    await waitFor(() => expect(tabNames()[0]).toBe("Query 1×*"));
    key("[");
    await waitFor(() => expect(tabNames()[2]).toBe("Query 3×*"));
    key("w");
    await waitFor(() => expect(tabNames()).toEqual(["Query 1×", "Query 2×*"]));
    key("w", true);
    await waitFor(() => expect(tabNames()).toEqual([]));
    expect(f.called("shell:window_close")).toEqual([]);
    key("n");
    key("w");
    await waitFor(() => expect(f.called("shell:window_close")).toHaveLength(1));
    expect(f.called("show_connections_window")).toHaveLength(1);
  });
});

describe("the database window from the keyboard", () => {
  const focused = () => document.activeElement;

  it("F6 goes from the tree's one tab stop to a table's grid and back; the headers sort only by Enter or Space", async () => {
    const f = core();
    await mount();
    fireEvent.keyDown(window, { key: "F6" });
    const item = screen.getByText("people").closest(".tree-item")!;
    expect(focused()).toBe(item);
    expect(item.getAttribute("tabindex")).toBe("0");
    fireEvent.keyDown(item, { key: "Enter" });
    await screen.findByText("Grace");
    fireEvent.keyDown(window, { key: "F6" });
    expect(focused()).toBe(document.querySelector(".tab-body:not([hidden]) .grid-scroll"));

    // The header row is one tab stop; focused and moved along, it sorts nothing until Enter or Space.
    const heads = [...document.querySelectorAll<HTMLElement>(".grid-cell.head")];
    expect(heads.map((h) => h.tabIndex)).toEqual([0, -1]);
    act(() => heads[0].focus());
    fireEvent.keyDown(heads[0], { key: "ArrowRight" });
    expect(focused()).toBe(heads[1]);
    expect(heads.map((h) => h.tabIndex)).toEqual([-1, 0]);
    const reads = () => f.called("sql_query").map((c) => c.args.sql);
    expect(reads()).toEqual([`SELECT * FROM "people" ORDER BY "id" LIMIT 500 OFFSET 0`]);
    // The next sort follows the one shown, which shows once its rows came back.
    const mark = () => document.querySelectorAll(".grid-cell.head")[1].querySelector(".sort-mark")?.textContent;
    fireEvent.keyDown(heads[1], { key: "Enter" });
    await waitFor(() => expect(mark()).toBe("▲"));
    expect(reads().at(-1)).toContain(`ORDER BY "name" ASC`);
    fireEvent.keyDown(document.querySelectorAll(".grid-cell.head")[1], { key: " " });
    await waitFor(() => expect(mark()).toBe("▼"));
    expect(reads().at(-1)).toContain(`ORDER BY "name" DESC`);
    expect(reads()).toHaveLength(3);

    // Down goes back to the cells, at the header's column; Shift+F6 back to the tree.
    fireEvent.keyDown(document.querySelectorAll(".grid-cell.head")[1], { key: "ArrowDown" });
    expect(focused()).toBe(document.querySelector(".tab-body:not([hidden]) .grid-scroll"));
    await waitFor(() => expect(document.querySelector(".grid-cell.focus")!.textContent).toBe("Ada"));
    fireEvent.keyDown(window, { key: "F6", shiftKey: true });
    expect(focused()).toBe(item);
  });
});

describe("dialogs in the database window", () => {
  const focused = () => document.activeElement as HTMLElement;
  const ctrl = (k: string) => fireEvent.keyDown(focused(), { key: k, ctrlKey: true });
  const tabNames = () => [...document.querySelectorAll(".tab-strip .tab")].map((e) => e.firstElementChild!.textContent);

  it("hold the window's keys while open, close on Escape and give the focus back to the grid or editor", async () => {
    core({ "shell:window_guard_close": () => null });
    await mount();
    fireEvent.keyDown(window, { key: "F6" });
    fireEvent.keyDown(focused(), { key: "Enter" });
    await screen.findByText("Grace");
    const tableGrid = document.querySelector<HTMLElement>(".tab-body:not([hidden]) .grid-scroll")!;

    // Ctrl+T: the new tab's editor has the focus.
    ctrl("t");
    const editor = await screen.findByLabelText("sql");
    await waitFor(() => expect(focused()).toBe(editor));
    fireEvent.change(editor, { target: { value: "SELECT * FROM people" } });
    fireEvent.click(screen.getByText(/▶/));
    await screen.findByText("Result 1");
    // (The stand-in editor is no pane that F6 knows.)
    const grid = await waitFor(() => document.querySelector<HTMLElement>(".tab-body:not([hidden]) .results .grid-scroll")!);
    await waitFor(() => expect(grid.querySelector(".grid-cell")).not.toBeNull());
    act(() => grid.focus());
    // The first Enter picks a cell, the next opens it in the viewer.
    fireEvent.keyDown(grid, { key: "Enter" });
    await waitFor(() => expect(grid.querySelector(".grid-cell.focus")).not.toBeNull());
    fireEvent.keyDown(grid, { key: "Enter" });
    const viewer = await screen.findByRole("dialog");
    expect(viewer.contains(focused())).toBe(true);
    // F6, Ctrl+T and Ctrl+W of the window behind do nothing while the viewer is open.
    fireEvent.keyDown(focused(), { key: "F6" });
    expect(viewer.contains(focused())).toBe(true);
    ctrl("t");
    ctrl("w");
    expect(tabNames()).toEqual(["▦ people", "Query 1"]);
    // Released too: a key still down when a question opens is that question's to ignore.
    fireEvent.keyDown(focused(), { key: "Escape" });
    fireEvent.keyUp(window, { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    await waitFor(() => expect(focused()).toBe(grid));

    // The unsaved question gives the focus back on Cancel (Escape) …
    ctrl("w");
    await screen.findByRole("alertdialog");
    expect(focused().textContent).toBe("Save");
    fireEvent.keyDown(focused(), { key: "Escape" });
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    await waitFor(() => expect(focused()).toBe(grid));
    // … and after Discard, which closes the tab, to the grid of the tab shown then.
    ctrl("w");
    fireEvent.click(within(await screen.findByRole("alertdialog")).getByText("Discard"));
    await waitFor(() => expect(tabNames()).toEqual(["▦ people"]));
    await waitFor(() => expect(focused()).toBe(tableGrid));
  });
});

describe("unsaved work in the database window", () => {
  const key = (k: string, shiftKey = false) => fireEvent.keyDown(window, { key: k, ctrlKey: true, shiftKey });
  const tabNames = () => [...document.querySelectorAll(".tab-strip .tab")].map((e) => e.textContent);
  // The tabs that carry the unsaved mark, found by its accessible name.
  const markedTabs = () =>
    [...document.querySelectorAll<HTMLElement>(".tab-strip .tab")]
      .filter((e) => within(e).queryByRole("img", { name: "Unsaved changes" }))
      .map((e) => e.firstElementChild!.textContent);
  const answer = async (label: string) => fireEvent.click(within(await screen.findByRole("alertdialog")).getByText(label));
  const shellCore = (extra: Record<string, (a: any) => unknown> = {}) =>
    core({
      "shell:window_close": () => null,
      "shell:window_guard_close": () => null,
      "shell:window_close_declined": () => null,
      sql_transaction: () => null,
      ...extra,
    });
  const typeSql = async (text: string) => {
    key("t");
    fireEvent.change(await screen.findByLabelText("sql"), { target: { value: text } });
  };

  it("asks before closing a tab with unsaved SQL or pending edits: Cancel keeps it, Discard and Save close it", async () => {
    const f = shellCore();
    await mount();
    await typeSql("SELECT 1");
    await waitFor(() => expect(f.called("shell:window_guard_close").at(-1)?.args).toEqual({ guard: true }));
    key("w");
    await answer("Cancel");
    expect(tabNames()).toEqual(["Query 1●×"]);
    key("w");
    await answer("Discard");
    await waitFor(() => expect(tabNames()).toEqual([]));
    await waitFor(() => expect(f.called("shell:window_guard_close").at(-1)?.args).toEqual({ guard: false }));

    // A table view with an edited cell: Save applies the edit, then the tab goes.
    fireEvent.doubleClick(screen.getByText("people"));
    fireEvent.doubleClick(await screen.findByText("Ada"));
    const viewer = await screen.findByRole("dialog");
    fireEvent.change(within(viewer).getByRole("textbox"), { target: { value: "Ada L" } });
    fireEvent.click(within(viewer).getByText("Apply"));
    await screen.findByText("Ada L");
    fireEvent.click(screen.getByLabelText("Close"));
    await answer("Save");
    await waitFor(() => expect(tabNames()).toEqual([]));
    expect(f.called("sql_transaction").map((c) => c.args.sqls)).toEqual([[`UPDATE "people" SET "name" = 'Ada L' WHERE "id" = 1;`]]);
  });

  it("marks the tabs with unsaved work until it is saved, discarded or applied", async () => {
    const f = shellCore({ create_query: () => "q-1" });
    await mount();
    await typeSql("SELECT 1");
    await waitFor(() => expect(markedTabs()).toEqual(["Query 1"]));
    fireEvent.change(screen.getByLabelText("sql"), { target: { value: "" } });
    await waitFor(() => expect(markedTabs()).toEqual([]));
    fireEvent.change(screen.getByLabelText("sql"), { target: { value: "SELECT 2" } });
    await waitFor(() => expect(markedTabs()).toEqual(["Query 1"]));
    fireEvent.click(screen.getByText("Save query"));
    await waitFor(() => expect(markedTabs()).toEqual([]));
    expect(f.called("create_query")).toHaveLength(1);

    fireEvent.doubleClick(screen.getByText("people"));
    fireEvent.doubleClick(await screen.findByText("Ada"));
    const viewer = await screen.findByRole("dialog");
    fireEvent.change(within(viewer).getByRole("textbox"), { target: { value: "Ada L" } });
    fireEvent.click(within(viewer).getByText("Apply"));
    await waitFor(() => expect(markedTabs()).toEqual(["▦ people"]));
    fireEvent.click(screen.getByText("Review 1 change"));
    fireEvent.click(await screen.findByText("Apply in one transaction"));
    await waitFor(() => expect(markedTabs()).toEqual([]));
  });

  it("on quitting, names the window's connection and says where Save puts each tab's work", async () => {
    const f = shellCore({ create_query: () => "q-1", update_query: () => null, query_content: () => "SELECT 'kept'" });
    f.handlers.query_list = () => [{ qid: "q-0", name: "Kept" }];
    await mount();
    // A saved query changed, a new editor, and a table view with an edit.
    await typeSql("SELECT 'new'");
    fireEvent.doubleClick(await screen.findByText("Kept"));
    const shown = () => document.querySelector<HTMLTextAreaElement>(".tab-body:not([hidden]) textarea");
    await waitFor(() => expect(shown()?.value).toBe("SELECT 'kept'"));
    fireEvent.change(shown()!, { target: { value: "SELECT 'kept', 2" } });
    fireEvent.doubleClick(screen.getByText("people"));
    fireEvent.doubleClick(await screen.findByText("Ada"));
    const viewer = await screen.findByRole("dialog");
    fireEvent.change(within(viewer).getByRole("textbox"), { target: { value: "Ada L" } });
    fireEvent.click(within(viewer).getByText("Apply"));
    await waitFor(() => expect(markedTabs()).toEqual(["Query 1", "Kept", "▦ people"]));

    f.client.dispatch("close-requested", { quit: true });
    const question = await screen.findByRole("alertdialog");
    expect(question.querySelector(".message-text")!.textContent).toBe(
      [
        "Before quitting: the “Notes” window has changes that are not saved yet, in: Query 1, Kept, people. Save them?",
        "",
        "On Save:",
        "• “Query 1”: its SQL is saved as the query “Query 1” in “Notes”",
        "• “Kept”: its SQL replaces the saved query “Kept” in “Notes”",
        "• “people”: its pending row changes are applied to the table",
      ].join("\n"),
    );
    await answer("Save");
    await waitFor(() => expect(f.called("shell:window_close")).toHaveLength(1));
    expect(f.called("update_query").map((c) => c.args)).toEqual([{ qid: "q-0", content: "SELECT 'kept', 2" }]);
    expect(f.called("create_query").map((c) => c.args)).toEqual([{ cid: "c-lite", name: "Query 1", content: "SELECT 'new'" }]);
    expect(f.called("sql_transaction")).toHaveLength(1);
  });

  it("closing the window names its connection; closing a tab does not need to", async () => {
    const f = shellCore();
    await mount();
    await typeSql("SELECT 1");
    f.client.dispatch("close-requested", null);
    const question = await screen.findByRole("alertdialog");
    expect(question.querySelector(".message-text")!.textContent).toMatch(
      /^The “Notes” window has changes that are not saved yet, in: Query 1\. Save them before closing it\?\n/,
    );
    await answer("Cancel");
    await waitFor(() => expect(f.called("shell:window_close_declined")).toHaveLength(1));
    key("w");
    const tabQuestion = await screen.findByRole("alertdialog");
    expect(tabQuestion.querySelector(".message-text")!.textContent).toMatch(
      /^“Query 1” has changes that are not saved yet\. Save them before closing\?\n/,
    );
    await answer("Discard");
    await waitFor(() => expect(tabNames()).toEqual([]));
  });

  it("applying a cell as it was shown is no change", async () => {
    await mount();
    fireEvent.doubleClick(screen.getByText("people"));
    fireEvent.doubleClick(await screen.findByText("Ada"));
    fireEvent.click(within(await screen.findByRole("dialog")).getByText("Apply"));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(screen.getByText("Review 0 changes").closest("button")!.disabled).toBe(true);
  });

  it("asks when the shell holds back the window's close, and keeps unsaved SQL for the next window", async () => {
    const f = shellCore();
    await mount();
    await typeSql("SELECT 'draft'");
    f.client.dispatch("close-requested", null);
    await answer("Cancel");
    expect(f.called("shell:window_close")).toEqual([]);
    // The shell hears that the window stays, so a quit waiting on it ends.
    await waitFor(() => expect(f.called("shell:window_close_declined")).toHaveLength(1));

    // The window goes without the question (the program quits): the SQL comes back with the next window.
    await waitFor(() => expect(localStorage.length).toBe(1));
    cleanup();
    await mount();
    expect(tabNames()).toEqual(["Query 1●×"]);
    expect(screen.getByLabelText<HTMLTextAreaElement>("sql").value).toBe("SELECT 'draft'");
    // Its number came back, not its text: the title follows the language.
    localStorage.setItem("language", "ja");
    act(() => reloadTranslation());
    expect(tabNames()).toEqual(["クエリ 1●×"]);
    localStorage.removeItem("language");
    act(() => reloadTranslation());

    // Discard on closing drops it for good.
    f.client.dispatch("close-requested", null);
    await answer("Discard");
    await waitFor(() => expect(f.called("shell:window_close")).toHaveLength(1));
    expect(localStorage.length).toBe(0);
  });
});

describe("test data", () => {
  afterEach(cleanup);

  it("opens from the table's menu, previews, and inserts in slices with progress", async () => {
    const inserted: number[] = [];
    const f = core({
      "shell:menu_popup": () => "testdata",
      sql_batch_insert_preview: ({ options }) => `-- Example\nINSERT INTO ${options.entry} …`,
      sql_batch_insert: ({ options }) => {
        inserted.push(options.count);
        return null;
      },
    });
    await mount();
    fireEvent.contextMenu(screen.getByText("people"));
    await waitFor(() => expect(document.querySelector(".testdata-preview")?.textContent).toBe('-- Example\nINSERT INTO "people" …'));
    const preview = f.called("sql_batch_insert_preview").at(-1)!.args.options;
    expect(preview.columns.map((c: { name: string }) => c.name)).toEqual(['"id"', '"name"']);
    expect(preview.columns[0].values[0].type).toBe("Null"); // the row id
    expect(preview.columns[1].values[0].type).toBe("RandomText");

    fireEvent.change(screen.getByLabelText("Rows", { exact: false }), { target: { value: "25000" } });
    fireEvent.click(screen.getByText("Insert"));
    await waitFor(() => expect(inserted).toEqual([10000, 10000, 5000]));
  });

  it("sends no row before the shell holds the window's close, which would otherwise end the page unasked", async () => {
    let holding = false;
    let hold: () => void = () => {};
    const sent: boolean[] = [];
    const f = core({
      "shell:menu_popup": () => "testdata",
      "shell:window_guard_close": ({ guard }) => (guard ? new Promise<null>((done) => (hold = () => done(null))) : null),
      sql_batch_insert_preview: () => "-- Example\n",
      sql_batch_insert: () => {
        sent.push(holding);
        return null;
      },
    });
    await mount();
    fireEvent.contextMenu(screen.getByText("people"));
    fireEvent.change(await screen.findByLabelText("Rows", { exact: false }), { target: { value: "25000" } });
    fireEvent.click(screen.getByText("Insert"));
    await waitFor(() => expect(f.called("shell:window_guard_close").at(-1)?.args).toEqual({ guard: true }));
    holding = true;
    act(() => hold());
    await waitFor(() => expect(f.called("shell:window_guard_close").at(-1)?.args).toEqual({ guard: false }));
    expect(sent).toEqual([true, true, true]);
  });

  it("asks before a close while an insert runs: kept, it goes on; stopped, it ends between slices and says what stayed", async () => {
    // Each slice waits until the test lets it end.
    const slices: (() => void)[] = [];
    const f = core({
      "shell:menu_popup": () => "testdata",
      "shell:window_close": () => null,
      "shell:window_guard_close": () => null,
      "shell:window_close_declined": () => null,
      sql_batch_insert_preview: () => "-- Example\n",
      sql_batch_insert: () => new Promise<null>((done) => slices.push(() => done(null))),
    });
    const answer = async (label: string) => fireEvent.click(within(await screen.findByRole("alertdialog")).getByText(label));
    const question = async () => (await screen.findByRole("alertdialog")).querySelector(".message-text")!.textContent;
    const endSlice = async (n: number) => {
      await waitFor(() => expect(slices).toHaveLength(n));
      act(() => slices[n - 1]());
    };
    await mount();
    fireEvent.contextMenu(screen.getByText("people"));
    fireEvent.change(await screen.findByLabelText("Rows", { exact: false }), { target: { value: "100000" } });
    fireEvent.click(screen.getByText("Insert"));
    await waitFor(() => expect(f.called("shell:window_guard_close").at(-1)?.args).toEqual({ guard: true }));
    await endSlice(1);
    await endSlice(2);
    await waitFor(() => expect(f.called("sql_batch_insert")).toHaveLength(3));

    act(() => f.client.dispatch("close-requested", null));
    expect(await question()).toBe(
      "The “Notes” window is still inserting test data into “people”: 20,000 rows so far. Closing the window stops " +
        "the insert; the rows already in stay in the table.",
    );
    // The count follows the insert while the question is open.
    await endSlice(3);
    await waitFor(async () => expect(await question()).toMatch(/inserting test data into “people”: 30,000 rows so far\./));
    await answer("Keep inserting");
    await waitFor(() => expect(f.called("shell:window_close_declined")).toHaveLength(1));
    await waitFor(() => expect(f.called("sql_batch_insert")).toHaveLength(4));
    fireEvent.click(screen.getByLabelText("Close"));
    expect(await question()).toMatch(/^Test data is still being inserted into “people”: 30,000 rows so far\./);
    await answer("Keep inserting");

    act(() => f.client.dispatch("close-requested", { quit: true }));
    expect(await question()).toMatch(/^Before quitting: the “Notes” window is still inserting test data into “people”: 30,000/);
    await answer("Stop and close");
    // The slice under way ends; none follows, and the window says what stayed before it closes.
    await endSlice(4);
    expect(await question()).toBe("40,000 rows were inserted into “people” and stay there.");
    expect(f.called("shell:window_close")).toEqual([]);
    await answer("OK");
    await waitFor(() => expect(f.called("shell:window_close")).toHaveLength(1));
    expect(f.called("sql_batch_insert")).toHaveLength(4);
  });

  it("an insert that failed is over: the error is shown once, and a close asks nothing about it", async () => {
    const f = core({
      "shell:menu_popup": () => "testdata",
      "shell:window_close": () => null,
      "shell:window_guard_close": () => null,
      sql_batch_insert_preview: () => "-- Example\n",
      sql_batch_insert: () => {
        if (f.called("sql_batch_insert").length === 2) throw new Error("disk full\nRows inserted before the failure: 40");
        return null;
      },
    });
    await mount();
    fireEvent.contextMenu(screen.getByText("people"));
    fireEvent.change(await screen.findByLabelText("Rows", { exact: false }), { target: { value: "25000" } });
    fireEvent.click(screen.getByText("Insert"));
    const error = await screen.findByRole("alertdialog");
    expect(error.querySelector(".message-text")!.textContent).toMatch(/^disk full\n\n10,040 rows/);
    fireEvent.click(within(error).getByText("OK"));
    await waitFor(() => expect(f.called("shell:window_guard_close").at(-1)?.args).toEqual({ guard: false }));
    act(() => f.client.dispatch("close-requested", null));
    await waitFor(() => expect(f.called("shell:window_close")).toHaveLength(1));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    expect(f.called("sql_batch_insert")).toHaveLength(2);
  });

  it("switching the database while an insert runs asks first: kept, the insert goes on in the database it began in", async () => {
    const orders = { ...other, config: { ...other.config, options: { ...other.config.options, database: "orders" } } };
    const slices: (() => void)[] = [];
    const f = core({
      "shell:menu_popup": () => "testdata",
      "shell:window_guard_close": () => null,
      connect: () => null,
      sql_select: ({ sql }) => {
        if (sql.includes("pg_namespace n ON")) return selectDoc([["invoices", "r"]]);
        if (sql.includes("pg_namespace")) return selectDoc([["public"]]);
        if (sql.includes("pg_database"))
          return selectDoc([
            ["archive", false],
            ["orders", true],
          ]);
        if (sql.includes("pg_attribute")) return selectDoc([["id", "integer", true, 1, null]]);
        return selectDoc([]);
      },
      sql_batch_insert_preview: () => "-- Example\n",
      sql_batch_insert: () => new Promise<null>((done) => slices.push(() => done(null))),
    });
    render(
      <>
        <DatabasePage record={orders} loadEditor={false} />
        <MessageBoxHost />
      </>,
    );
    fireEvent.contextMenu(await screen.findByText(/invoices/));
    fireEvent.change(await screen.findByLabelText("Rows", { exact: false }), { target: { value: "20000" } });
    fireEvent.click(screen.getByText("Insert"));
    await waitFor(() => expect(slices).toHaveLength(1));

    fireEvent.change(screen.getByLabelText<HTMLSelectElement>("Database"), { target: { value: "archive" } });
    const question = await screen.findByRole("alertdialog");
    expect(question.querySelector(".message-text")!.textContent).toMatch(/^Test data is still being inserted into “invoices”/);
    fireEvent.click(within(question).getByText("Keep inserting"));
    await waitFor(() => expect(screen.queryByRole("alertdialog")).toBeNull());
    expect(f.called("connect")).toHaveLength(1);
    act(() => slices[0]());
    await waitFor(() => expect(slices).toHaveLength(2));
    expect(f.called("sql_batch_insert")).toHaveLength(2);
  });

  it("offers no Insert on a read-only connection", async () => {
    core({ "shell:menu_popup": () => "testdata", sql_batch_insert_preview: () => "-- Example\n" });
    const readonly = { ...notes, config: { ...notes.config, options: { ...notes.config.options, readonly: true } } };
    await mount(readonly);
    fireEvent.contextMenu(screen.getByText("people"));
    await screen.findByText("Export…");
    expect(screen.queryByText("Insert")).toBeNull();
  });
});
