import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { MessageBoxHost } from "../src/components/MessageBox";
import { newConfig } from "../src/connections/kinds";
import { newOptions } from "../src/database/dashboard/config";
import { DatabasePage } from "../src/database/DatabasePage";
import { reloadTranslation, translate } from "../src/i18n";
import { queryDoc, selectDoc } from "../demo/encoder";
import { fakeBridge } from "./fakeBridge";

vi.mock("../src/database/SqlEditor", () => ({
  SqlEditor: (p: any) => <textarea aria-label="sql" defaultValue={p.initial} onChange={(e) => p.onChange(e.target.value)} />,
}));

const notes = { cid: "c-lite", name: "Notes", config: newConfig("SQLite") };
const KEY = "sk-page-key";

function core(extra: Record<string, (a: any) => unknown> = {}) {
  const stored = new Map<string, string>();
  return fakeBridge({
    connect: () => null,
    get_app_update_available: () => false,
    get_macos_titlebar_height: () => 32,
    "shell:window_set_title": () => null,
    get_storage: (a) => stored.get(`${a.cid}/${a.key}`) ?? "null",
    set_storage: (a) => void stored.set(`${a.cid}/${a.key}`, a.value),
    query_list: () => [],
    sql_select: ({ sql }) => {
      if (sql.includes("pragma_database_list")) return selectDoc([["main"]]);
      if (sql.includes("sqlite_master")) return selectDoc([["people", "table"]]);
      return selectDoc([]);
    },
    sql_query: ({ sql }) => {
      if (/count/i.test(sql)) return queryDoc([["n", "INTEGER"]], [[2]]);
      if (sql.startsWith("SELECT * FROM people"))
        return queryDoc(
          [
            ["id", "INTEGER"],
            ["name", "TEXT"],
          ],
          [
            [1, "Ada"],
            [2, "Grace"],
          ],
        );
      throw new Error(`unexpected query ${sql}`);
    },
    statement_readonly: ({ sql }) => /^select/i.test(sql),
    provider_list: () => [
      {
        id: 1,
        name: "Fake",
        config: { kind: "openai", baseUrl: "http://127.0.0.1:9/v1", apiKey: KEY },
        models: [{ id: "m1", name: "M1" }],
      },
    ],
    agent_list: () => [],
    chat_list: () => [{ id: 7, name: "", lastMessageAt: 0, lastAccessedAt: 0 }],
    get_chat_detail: () => ({ config: {}, messages: [] }),
    update_chat_messages: () => null,
    update_chat_name: () => null,
    ...extra,
  });
}

const openaiReply = (message: Record<string, unknown>) => ({ status: 200, body: JSON.stringify({ choices: [{ message }] }) });
// A reply held at the fake provider until the test lets it go.
type Held = { ok: (v: unknown) => void; fail: (e: Error) => void };

describe("the assistant panel", () => {
  it("asks before its query runs, sends the result back and saves the chat", async () => {
    const f = core({
      fetch: (a) => {
        const body = JSON.parse(a.body);
        const tool = body.messages.find((m: any) => m.role === "tool");
        if (!tool)
          return openaiReply({
            role: "assistant",
            content: null,
            tool_calls: [
              { id: "call_1", type: "function", function: { name: "run_query", arguments: '{"sql":"SELECT count(*) AS n FROM people"}' } },
            ],
          });
        return openaiReply({ role: "assistant", content: `Counted: ${tool.content}` });
      },
    });
    render(
      <>
        <DatabasePage record={notes} loadEditor={false} />
        <MessageBoxHost />
      </>,
    );
    await screen.findByText("people");
    fireEvent.keyDown(window, { key: "I", ctrlKey: true, shiftKey: true });
    const input = await screen.findByPlaceholderText("Ask about your data…");
    await screen.findByRole("option", { name: "M1" });
    fireEvent.change(input, { target: { value: "How many people?" } });
    fireEvent.click(screen.getByText("Send"));

    await screen.findByText("SELECT count(*) AS n FROM people");
    expect(f.called("sql_query")).toHaveLength(0);
    fireEvent.click(screen.getByText("Allow"));
    await screen.findByText(/Counted: .*"rows":\[\[2\]\]/);

    const saved = f.called("update_chat_messages").at(-1)!.args;
    expect(saved.id).toBe(7);
    expect(saved.messages.map((m: any) => m.role)).toEqual(["user", "assistant", "tool", "assistant"]);
    expect(f.called("update_chat_name")[0].args).toEqual({ id: 7, name: "How many people?" });
    for (const c of f.called("fetch")) {
      expect(c.args.headers.Authorization).toBe(`Bearer ${KEY}`);
      expect(c.args.body).not.toContain(KEY);
      expect(c.args.url).toBe("http://127.0.0.1:9/v1/chat/completions");
    }
    expect(JSON.stringify(saved)).not.toContain(KEY);
  });

  it("shows a reply too long to lay out as Markdown as plain text, its head first and more on request", async () => {
    const long = "**word** ".repeat(40_000) + "THE END";
    core({ fetch: () => openaiReply({ role: "assistant", content: long }) });
    render(<DatabasePage record={notes} loadEditor={false} />);
    await screen.findByText("people");
    fireEvent.click(screen.getByText(/Assistant/));
    const input = await screen.findByPlaceholderText("Ask about your data…");
    await screen.findByRole("option", { name: "M1" });
    fireEvent.change(input, { target: { value: "everything" } });
    fireEvent.click(screen.getByText("Send"));
    const text = await waitFor(
      () => {
        const e = document.querySelector<HTMLElement>(".ai-msg.assistant .md-long-text");
        if (!e) throw new Error("no plain text reply yet");
        return e;
      },
      { timeout: 10_000 },
    );
    expect(text.textContent).toBe(long.slice(0, 100_000));
    expect(document.querySelector(".ai-msg.assistant strong")).toBeNull();
    expect(screen.getByText(/100,000 of 360,007 characters shown as plain text/)).toBeTruthy();
    fireEvent.click(screen.getByText("Show more"));
    expect(text.textContent).toBe(long.slice(0, 200_000));
    fireEvent.click(screen.getByText("Show more"));
    expect(text.textContent).toBe(long);
    expect(screen.queryByText("Show more")).toBeNull();
  });

  it("shows the provider's own error and asks again on Retry", async () => {
    let n = 0;
    const f = core({
      fetch: () =>
        ++n === 1
          ? { status: 429, body: '{"error":{"message":"Slow down"}}', retryAfter: "7" }
          : openaiReply({ role: "assistant", content: "Fine now" }),
    });
    render(<DatabasePage record={notes} loadEditor={false} />);
    await screen.findByText("people");
    fireEvent.click(screen.getByText(/Assistant/));
    const input = await screen.findByPlaceholderText("Ask about your data…");
    await screen.findByRole("option", { name: "M1" });
    fireEvent.change(input, { target: { value: "hi" } });
    fireEvent.click(screen.getByText("Send"));
    // The wait the provider asked for is said with its words.
    await screen.findByText("HTTP 429: Slow down Try again in 7 s.");
    fireEvent.click(screen.getByText("Retry"));
    await screen.findByText("Fine now");
    expect(f.called("fetch")).toHaveLength(2);
  });

  // The first question's reply is held at the fake provider and let go either once the second has been
  // answered, or while the second is still waiting for its own reply, which must keep it busy.
  const settles = [
    ["answers", (release: Held) => release.ok(openaiReply({ role: "assistant", content: "Late answer" }))],
    ["fails", (release: Held) => release.fail(new Error("HTTP request failed: no reply within 300 s"))],
  ] as const;
  it.each(settles.flatMap(([how, settle]) => (["after", "before"] as const).map((when) => [how, when, settle] as const)))(
    "a stopped question that later %s, %s the second answer, changes neither the window nor the saved chat",
    async (_, when, settle) => {
      let stored: unknown[] = [];
      const held: Record<string, Held> = {};
      core({
        get_chat_detail: () => ({ config: {}, messages: stored }),
        update_chat_messages: (a) => void (stored = a.messages),
        fetch: (a) => {
          const asked = JSON.parse(a.body).messages.at(-1).content;
          if (asked === "Second?" && when === "after") return openaiReply({ role: "assistant", content: "Second answer" });
          return new Promise((ok, fail) => (held[asked] = { ok, fail }));
        },
      });
      render(<DatabasePage record={notes} loadEditor={false} />);
      await screen.findByText("people");
      fireEvent.click(screen.getByText(/Assistant/));
      const input = await screen.findByPlaceholderText("Ask about your data…");
      await screen.findByRole("option", { name: "M1" });
      fireEvent.change(input, { target: { value: "First?" } });
      fireEvent.click(screen.getByText("Send"));
      await waitFor(() => expect(held["First?"]).toBeDefined());
      fireEvent.click(screen.getByText("Stop"));
      fireEvent.change(input, { target: { value: "Second?" } });
      fireEvent.click(screen.getByText("Send"));
      if (when === "after") await screen.findByText("Second answer");
      else await waitFor(() => expect(held["Second?"]).toBeDefined());

      await act(async () => {
        settle(held["First?"]);
        await new Promise((r) => setTimeout(r, 50));
      });
      if (when === "before") {
        // The second question is still waiting: its Stop stays, and no second question can be sent.
        expect(screen.getByText("Stop")).toBeTruthy();
        expect(screen.queryByText("Send")).toBeNull();
        held["Second?"].ok(openaiReply({ role: "assistant", content: "Second answer" }));
        await screen.findByText("Second answer");
      }
      const shown = [...document.querySelectorAll(".ai-msg")].map((m) => m.textContent);
      expect(shown).toEqual(["First?", "Second?", "Second answer"]);
      expect(document.querySelector(".ai-error")).toBeNull();
      await waitFor(() => expect(screen.getByText("Send")).toBeTruthy());
      expect(stored.map((m: any) => m.content)).toEqual(["First?", "Second?", "Second answer"]);
    },
  );
});

describe("the dashboard", () => {
  const table = { name: "People", source: "SELECT * FROM people", interval: 20, options: { type: "table", config: {} } };
  const writer = { name: "Cleanup", source: "DELETE FROM people", interval: 5, options: { type: "table", config: {} } };

  it("shows its widgets' results, never runs a writing source by itself, and saves edits", async () => {
    const f = core({
      widget_list: () => [
        { wid: "w1", width: 400, height: 300, x: 0, y: 0, config: table },
        { wid: "w2", width: 400, height: 300, x: 420, y: 0, config: writer },
      ],
      update_widget_config: () => null,
    });
    render(<DatabasePage record={notes} loadEditor={false} />);
    await screen.findByText("people");
    fireEvent.click(screen.getAllByText("Dashboard")[0]);
    await screen.findByText("Grace");
    await screen.findByText("This SQL may change data: it runs only when you refresh it.");
    expect(f.called("sql_query").map((c) => c.args.sql)).toEqual(["SELECT * FROM people"]);

    fireEvent.click(document.querySelector("[data-wid='w1'] .widget-edit")!);
    const name = (await screen.findByRole("dialog")).querySelector(".we-name") as HTMLInputElement;
    fireEvent.change(name, { target: { value: "Everyone" } });
    fireEvent.change(document.querySelector(".we-interval")!, { target: { value: "5" } });
    await act(async () => fireEvent.click(screen.getByText("Save")));
    await waitFor(() => expect(f.called("update_widget_config")).toHaveLength(1));
    expect(JSON.stringify(f.called("update_widget_config")[0].args)).toBe(
      '{"wid":"w1","config":{"name":"Everyone","source":"SELECT * FROM people","interval":5,"options":{"type":"table","config":{}}}}',
    );
    await screen.findByText("Everyone");
  });
});

describe("a chart widget", () => {
  const chart = (name: string, source: string) => ({ name, source, interval: 20, options: newOptions("composed") });
  const numbers = (n: number) =>
    queryDoc(
      [
        ["id", "INTEGER"],
        ["m", "INTEGER"],
      ],
      Array.from({ length: n }, (_, i) => [i + 1, (i + 1) % 7]),
    );

  it("says when it charts fewer rows than the result holds, with both numbers", async () => {
    core({
      widget_list: () => [
        { wid: "big", width: 400, height: 300, x: 0, y: 0, config: chart("Big", "SELECT id, mod(id, 7) FROM big ORDER BY id") },
        { wid: "whole", width: 400, height: 300, x: 420, y: 0, config: chart("Whole", "SELECT id, mod(id, 7) FROM whole") },
        { wid: "one-over", width: 400, height: 300, x: 840, y: 0, config: chart("One over", "SELECT id, mod(id, 7) FROM over") },
      ],
      sql_query: ({ sql }) => numbers(sql.includes("big") ? 100_000 : sql.includes("over") ? 10_001 : 10_000),
    });
    render(<DatabasePage record={notes} loadEditor={false} />);
    await screen.findByText("people");
    fireEvent.click(document.querySelector(".open-dashboard")!);
    await screen.findByText("Charting the first 10,000 of 100,000 rows");
    // The result that fits is charted whole, with no notice.
    await waitFor(() => expect(document.querySelector("[data-wid='whole'] .chart-box")).not.toBeNull());
    const notices = () => [...document.querySelectorAll(".chart-cut")].map((e) => e.closest("[data-wid]")!.getAttribute("data-wid"));
    await screen.findByText("Charting the first 10,000 of 10,001 rows");
    expect(notices().sort()).toEqual(["big", "one-over"]);
  });
});

describe("a switch of language", () => {
  afterEach(() => {
    localStorage.removeItem("language");
    reloadTranslation();
  });

  it("redraws the tabs' and the window's titles and the dashboard's widgets at once", async () => {
    const blank = { name: "Blank", source: " ", interval: 20, options: { type: "table", config: {} } };
    const people = { name: "People", source: "SELECT * FROM people", interval: 20, options: { type: "table", config: {} } };
    const f = core({
      widget_list: () => [
        { wid: "w1", width: 400, height: 300, x: 0, y: 0, config: people },
        { wid: "w2", width: 400, height: 300, x: 420, y: 0, config: blank },
      ],
    });
    render(<DatabasePage record={notes} loadEditor={false} />);
    await screen.findByText("people");
    fireEvent.click(document.querySelector(".open-dashboard")!);
    await screen.findByText("Grace");
    await screen.findByText("The SQL of a widget cannot be empty.");
    fireEvent.keyDown(window, { key: "t", ctrlKey: true });
    await screen.findByText("Query 1");

    const tabs = () => [...document.querySelectorAll(".tab-strip .tab > span:first-child")].map((x) => x.textContent);
    const windowTitle = () => f.called("shell:window_set_title").at(-1)!.args.title;
    const widget = (wid: string) => document.querySelector(`[data-wid='${wid}']`)!.textContent;
    for (const language of ["fr-FR", "de", "ja", "zh-CN", "en"] as const) {
      localStorage.setItem("language", language);
      act(() => reloadTranslation());
      const query = translate(language, "db.queryN", { n: 1 });
      expect(tabs()).toEqual([`◫ ${translate(language, "db.dashboard")}`, query]);
      await waitFor(() => expect(windowTitle()).toBe(`${query} — Notes`));
      expect(widget("w1")).toContain(translate(language, "db.rows", { count: 2 }));
      expect(widget("w2")).toContain(translate(language, "dash.blank"));
    }
    // Nothing was run again: the widgets redrew what they had.
    expect(f.called("sql_query")).toHaveLength(1);
  });
});
