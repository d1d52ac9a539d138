import { render } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { APPROVALS_KEY, decide, readApprovals, writeApprovals } from "../src/database/assistant/approvals";
import { Markdown, safeLink } from "../src/database/assistant/Markdown";
import { capResult, MAX_BYTES } from "../src/database/assistant/tools";
import { fakeBridge } from "./fakeBridge";

const call = (name: string, args: Record<string, unknown> = {}) => ({ id: "c1", name, args });

describe("tool approvals", () => {
  it.each([
    // call, approved for good, statement reads only, read-only connection → decision
    ["list_tables", [], true, false, { kind: "ask", forGood: true }],
    ["list_tables", ["list_tables"], true, true, { kind: "run" }],
    ["describe_table", ["list_tables"], true, false, { kind: "ask", forGood: true }],
    ["run_query", [], true, false, { kind: "ask", forGood: true }],
    ["run_query", ["run_query"], true, true, { kind: "run" }],
    // A writing statement asks every time, even when queries were approved for good...
    ["run_query", ["run_query"], false, false, { kind: "ask", forGood: false }],
    // ...and a read-only connection refuses it outright.
    ["run_query", ["run_query"], false, true, { kind: "refuse", reason: "readonly-connection" }],
    ["drop_everything", ["drop_everything"], true, false, { kind: "refuse", reason: "unknown-tool" }],
  ] as const)("%s with %j approved, reads %s, read-only %s", (name, approved, reads, ro, want) => {
    const args = name === "run_query" ? { sql: "SELECT 1" } : { table: "t" };
    expect(decide(call(name, args), new Set(approved), reads, ro)).toEqual(want);
  });

  it("refuses an empty query", () => {
    expect(decide(call("run_query", { sql: "  " }), new Set(["run_query"]), true, false)).toEqual({ kind: "refuse", reason: "empty" });
  });

  it("keeps approvals per connection in storage", async () => {
    const stored = new Map<string, string>();
    const f = fakeBridge({
      get_storage: (a) => stored.get(`${a.cid}/${a.key}`) ?? "null",
      set_storage: (a) => void stored.set(`${a.cid}/${a.key}`, a.value),
      delete_storage: (a) => void stored.delete(`${a.cid}/${a.key}`),
    });
    expect([...(await readApprovals(f.client, "c1"))]).toEqual([]);
    await writeApprovals(f.client, "c1", new Set(["run_query", "list_tables"]));
    expect(stored.get(`c1/${APPROVALS_KEY}`)).toBe('["list_tables","run_query"]');
    expect([...(await readApprovals(f.client, "c2"))]).toEqual([]);
    await writeApprovals(f.client, "c1", new Set());
    expect(stored.has(`c1/${APPROVALS_KEY}`)).toBe(false);
    stored.set(`c1/${APPROVALS_KEY}`, "{not json");
    expect([...(await readApprovals(f.client, "c1"))]).toEqual([]);
  });
});

describe("results sent back to the model", () => {
  it("are cut at 100 rows and at 32 KB, saying so", () => {
    const rows = Array.from({ length: 250 }, (_, i) => [i, `row ${i}`]);
    const small = JSON.parse(capResult(["id", "name"], rows, 250));
    expect(small.rows).toHaveLength(100);
    expect(small.truncated).toBe("first 100 of 250 rows");

    const wide = Array.from({ length: 100 }, (_, i) => [i, "x".repeat(2000)]);
    const text = capResult(["id", "blob"], wide, 100);
    expect(new TextEncoder().encode(text).length).toBeLessThanOrEqual(MAX_BYTES);
    expect(JSON.parse(text).truncated).toMatch(/^first \d+ of 100 rows$/);

    expect(JSON.parse(capResult(["n"], [[1n]], 1))).toEqual({ columns: ["n"], rows: [["1"]] });
  });
});

describe("a model's reply on the page", () => {
  it("is inert: no script, no image fetched, no javascript: link", () => {
    const text =
      'Hi <script>window.__owned = 1</script> <img src="x" onerror="window.__owned = 2">\n\n' +
      "![pic](http://127.0.0.1:1/track.png) [click](javascript:window.__owned=3) [site](https://example.com/a)\n\n" +
      "```sql\nSELECT 1;\n```";
    const { container } = render(<Markdown text={text} sqlBlock={(sql) => <div className="sql-out">{sql}</div>} />);
    expect(container.querySelector("script")).toBeNull();
    expect(container.querySelector("img")).toBeNull();
    expect(container.querySelector("[onerror]")).toBeNull();
    const links = [...container.querySelectorAll("a")].map((a) => a.getAttribute("href"));
    expect(links).toEqual(["https://example.com/a"]);
    expect(container.textContent).toContain("click");
    expect(container.textContent).toContain("[pic]");
    expect(container.querySelector(".sql-out")?.textContent).toBe("SELECT 1;");
    expect((window as any).__owned).toBeUndefined();
  });

  it.each([
    ["https://example.com/", "https://example.com/"],
    ["http://x.test/a?b", "http://x.test/a?b"],
    ["javascript:alert(1)", null],
    ["JaVaScRiPt:alert(1)", null],
    ["data:text/html,<b>", null],
    ["quarnetix://app/settings.html", null],
    ["file:///etc/passwd", null],
    ["/relative", null],
  ])("link %s opens as %s", (href, want) => {
    expect(safeLink(href)).toBe(want);
  });
});
