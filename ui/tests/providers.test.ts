// @vitest-environment node
// Each provider module against the fake provider over real HTTP: the request it builds is what the API
// shape expects (the fake checks the key header and reads the conversation back), and its reader makes the
// same reply of a whole body, a server-sent-events body and a JSON-lines body.
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { runTurn } from "../src/database/assistant/conversation";
import { apiOf, retryWait } from "../src/providers";
import { providerErrorText, type HttpRequest, type ProviderConfig } from "../src/providers/types";
import { startFakeProvider, TOOL_SQL } from "./provider/fake-provider.mjs";

const KEY = "sk-secret-123";
let fake: Awaited<ReturnType<typeof startFakeProvider>>;
beforeAll(async () => {
  fake = await startFakeProvider({ key: KEY });
});
afterAll(() => fake.close());

// What the core's `fetch` does: one request, the status and the whole body as text.
async function fetchWhole(req: HttpRequest) {
  const r = await fetch(req.url, { method: req.method, headers: req.headers, body: req.body });
  return { status: r.status, body: await r.text() };
}
async function ok(req: HttpRequest) {
  const r = await fetchWhole(req);
  if (r.status !== 200) throw new Error(providerErrorText(r.status, r.body));
  return r.body;
}

// The same request asking for a streamed body, as each API spells it.
function streamed(kind: string, req: HttpRequest): HttpRequest {
  if (kind === "gemini") return { ...req, url: req.url.replace(":generateContent", ":streamGenerateContent?alt=sse") };
  return { ...req, body: JSON.stringify({ ...JSON.parse(req.body!), stream: true }) };
}

const KINDS = ["openai", "openai-compatible", "anthropic", "gemini", "ollama"];

describe.each(KINDS)("the %s provider module", (kind) => {
  const cfg = (): ProviderConfig => ({ kind, baseUrl: fake.url(kind), apiKey: KEY });
  const api = apiOf(kind);
  const hello = () => api.chat(cfg(), "fake-small", "You are terse.", [{ role: "user", content: "hello there" }], []);

  it("lists the provider's models", async () => {
    const models = api.readModels(await ok(api.models(cfg())));
    expect(models.map((m) => m.id)).toEqual(["fake-small", "fake-large"]);
  });

  it("reads the same reply whole, as events and as lines", async () => {
    const want = "You said: hello there\n\n```sql\nSELECT 1 AS one;\n```";
    expect(api.readChat(await ok(hello()))).toEqual({ text: want, toolCalls: [] });
    expect(api.readChat(await ok(streamed(kind, hello())))).toEqual({ text: want, toolCalls: [] });
  });

  it("sends the key only in its header", async () => {
    const before = fake.received.length;
    await ok(hello());
    const got = fake.received.slice(before);
    expect(got).toHaveLength(1);
    expect(got[0].body).not.toContain(KEY);
    expect(got[0].path).not.toContain(KEY);
  });

  it("runs a tool call and gives the model its result", async () => {
    const asked: unknown[] = [];
    const done = await runTurn([{ role: "user", content: "count them [tool]" }], {
      api,
      cfg: cfg(),
      model: "fake-small",
      system: "",
      send: ok,
      tool: async (call) => {
        asked.push(call.args);
        return '{"columns":["n"],"rows":[[42]]}';
      },
      progress: () => {},
      stopped: () => false,
    });
    expect(asked).toEqual([{ sql: TOOL_SQL }]);
    expect(done.map((m) => m.role)).toEqual(["user", "assistant", "tool", "assistant"]);
    expect(done[3].content).toContain("42");
  });

  it("reads a streamed tool call", async () => {
    const req = api.chat(cfg(), "fake-small", "", [{ role: "user", content: "[tool]" }], []);
    const reply = api.readChat(await ok(streamed(kind, req)));
    expect(reply.toolCalls.map((c) => [c.name, c.args])).toEqual([["run_query", { sql: TOOL_SQL }]]);
  });

  it("turns failures into the provider's own words", async () => {
    const cases: [HttpRequest, string][] = [
      [api.chat({ ...cfg(), apiKey: "wrong" }, "fake-small", "", [{ role: "user", content: "hi" }], []), "HTTP 401: Invalid API key"],
      [api.chat(cfg(), "fake-small", "", [{ role: "user", content: "[429]" }], []), "HTTP 429: Rate limit reached, slow down"],
      [api.chat(cfg(), "fake-small", "", [{ role: "user", content: "[500]" }], []), "HTTP 500: 500 Internal Server Error"],
    ];
    for (const [req, text] of cases) {
      const r = await fetchWhole(req);
      expect(providerErrorText(r.status, r.body)).toBe(text);
    }
  });
});

it.each([
  ["7", 7],
  [" 120 ", 120],
  ["Thu, 01 Jan 2026 00:00:30 GMT", 30],
  ["Thu, 01 Jan 2026 00:00:00 GMT", null], // already past
  ["soon", null],
  [undefined, null],
])("a Retry-After of %j is a wait of %j seconds", (header, seconds) => {
  expect(retryWait(header, Date.parse("2026-01-01T00:00:00Z"))).toBe(seconds);
});

// The window tests run the fake as a program; a checkout reached through a symlink must still start it.
it("the fake provider starts as a program through a symlinked path", async () => {
  const dir = mkdtempSync(join(tmpdir(), "qx-fake-link-"));
  const link = join(dir, "ui");
  symlinkSync(join(__dirname, ".."), link);
  const child = spawn(process.execPath, [join(link, "tests", "provider", "fake-provider.mjs"), "--port", "0"]);
  try {
    const first = await new Promise<string>((resolve) => {
      let out = "";
      child.stdout.on("data", (chunk) => {
        out += String(chunk);
        if (out.includes("\n")) resolve(out.split("\n")[0]);
      });
      child.on("exit", (code) => resolve(`exited with ${code}, printing ${JSON.stringify(out)}`));
    });
    expect(first).toMatch(/^listening \d+$/);
  } finally {
    child.kill();
    rmSync(dir, { recursive: true, force: true });
  }
});
