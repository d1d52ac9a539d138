// A fake model provider speaking the four API shapes the assistant uses, each under its own prefix:
//   /openai/v1 (also the OpenAI-compatible kind), /anthropic, /gemini, /ollama
// It checks the key header of each shape, sends its replies in chunks with pauses (server-sent events or JSON
// lines when asked to stream), and picks its answer from the last user text:
//   "[tool]"  calls run_query once, then answers with what the tool gave back
//   "[429]"   rate limited (JSON), "[500]" a server error page (HTML)
//   "[evil]"  Markdown with a script tag, an image with onerror and a javascript: link
//   "[hold]"  held until POST /_release, then answered as anything else
//   "[big N]" an answer of N characters: numbered lines of Markdown, a word in bold on each
//   anything else: "You said: {text}" and a SQL block
// A wrong key answers 401 with the shape's JSON error. GET /_requests lists what was received; POST /_release
// lets the held replies go and answers {"released": N} once they have been sent (POST /_release?first: only the
// one held longest).
//
//   node fake-provider.mjs [--port N] [--key KEY]     prints "listening {port}" once ready
import fs from "node:fs";
import http from "node:http";
import { fileURLToPath } from "node:url";

export const MODELS = ["fake-small", "fake-large"];
export const TOOL_SQL = "SELECT count(*) AS n FROM t";

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

// Writes `text` in three pieces with pauses, so that a reader must wait for the whole body.
async function sendInPieces(res, status, type, text) {
  res.writeHead(status, { "Content-Type": type });
  const step = Math.max(1, Math.ceil(text.length / 3));
  for (let i = 0; i < text.length; i += step) {
    res.write(text.slice(i, i + step));
    await pause(20);
  }
  res.end();
}

async function sendEvents(res, type, events, sse) {
  res.writeHead(200, { "Content-Type": type });
  for (const e of events) {
    res.write(sse ? `${e.event ? `event: ${e.event}\n` : ""}data: ${JSON.stringify(e.data ?? e)}\n\n` : `${JSON.stringify(e)}\n`);
    await pause(20);
  }
  if (sse && type === "text/event-stream" && events.openaiDone) res.write("data: [DONE]\n\n");
  res.end();
}

// What to answer, from the conversation as plain texts.
function answer(lastUser, toolResult) {
  if (lastUser.includes("[tool]")) {
    if (toolResult === null) return { tool: { name: "run_query", args: { sql: TOOL_SQL } } };
    return { text: `The tool answered: ${toolResult}` };
  }
  if (lastUser.includes("[evil]"))
    return {
      text: 'Look: <script>window.__owned = 1</script> <img src="x" onerror="window.__owned = 2"> [click me](javascript:window.__owned=3) and [a site](https://example.com/)',
    };
  const big = /\[big (\d+)\]/.exec(lastUser);
  if (big) return { text: bigText(Number(big[1])) };
  return { text: `You said: ${lastUser}\n\n\`\`\`sql\nSELECT 1 AS one;\n\`\`\`` };
}

function bigText(size) {
  const lines = [];
  let length = 0;
  for (let i = 1; length < size; i++) {
    const line = `${i}. The **row ${i}** holds a value, and the next one another.\n`;
    lines.push(line);
    length += line.length;
  }
  return lines.join("").slice(0, size);
}

const SHAPES = {
  openai: {
    keyOk: (req, key) => req.headers.authorization === `Bearer ${key}`,
    error: (status, message) => ({ error: { message, type: "invalid_request_error", code: status } }),
    models: () => ({ object: "list", data: MODELS.map((id) => ({ id, object: "model" })) }),
    chatPath: (p) => p === "/v1/chat/completions",
    read(body) {
      const msgs = body.messages ?? [];
      const users = msgs.filter((m) => m.role === "user");
      const tool = [...msgs].reverse().find((m) => m.role === "tool");
      const lastUserAt = msgs.lastIndexOf(users[users.length - 1]);
      return { lastUser: users.at(-1)?.content ?? "", toolResult: tool && msgs.indexOf(tool) > lastUserAt ? tool.content : null, stream: body.stream === true };
    },
    reply(a) {
      const message = a.tool
        ? { role: "assistant", content: null, tool_calls: [{ id: "call_1", type: "function", function: { name: a.tool.name, arguments: JSON.stringify(a.tool.args) } }] }
        : { role: "assistant", content: a.text };
      return { id: "chatcmpl-1", object: "chat.completion", choices: [{ index: 0, message, finish_reason: a.tool ? "tool_calls" : "stop" }] };
    },
    stream(a) {
      const events = a.tool
        ? [
            { choices: [{ index: 0, delta: { role: "assistant", tool_calls: [{ index: 0, id: "call_1", type: "function", function: { name: a.tool.name, arguments: "" } }] } }] },
            { choices: [{ index: 0, delta: { tool_calls: [{ index: 0, function: { arguments: JSON.stringify(a.tool.args).slice(0, 10) } }] } }] },
            { choices: [{ index: 0, delta: { tool_calls: [{ index: 0, function: { arguments: JSON.stringify(a.tool.args).slice(10) } }] } }] },
          ]
        : thirds(a.text).map((t) => ({ choices: [{ index: 0, delta: { content: t } }] }));
      events.openaiDone = true;
      return { type: "text/event-stream", events, sse: true };
    },
  },
  anthropic: {
    keyOk: (req, key) => req.headers["x-api-key"] === key && req.headers["anthropic-version"] === "2023-06-01",
    error: (status, message) => ({ type: "error", error: { type: status === 401 ? "authentication_error" : "rate_limit_error", message } }),
    models: () => ({ data: MODELS.map((id) => ({ id, type: "model", display_name: id.replace("fake-", "Fake ") })), has_more: false }),
    chatPath: (p) => p === "/v1/messages",
    read(body) {
      const msgs = body.messages ?? [];
      const last = msgs.at(-1);
      const blocks = Array.isArray(last?.content) ? last.content : [{ type: "text", text: String(last?.content ?? "") }];
      const toolBlock = blocks.find((b) => b.type === "tool_result");
      const userTexts = msgs.filter((m) => m.role === "user").flatMap((m) => (Array.isArray(m.content) ? m.content : [{ type: "text", text: m.content }]).filter((b) => b.type === "text"));
      return { lastUser: userTexts.at(-1)?.text ?? "", toolResult: toolBlock ? String(toolBlock.content) : null, stream: body.stream === true };
    },
    reply(a) {
      const content = a.tool ? [{ type: "tool_use", id: "toolu_1", name: a.tool.name, input: a.tool.args }] : [{ type: "text", text: a.text }];
      return { id: "msg_1", type: "message", role: "assistant", content, stop_reason: a.tool ? "tool_use" : "end_turn" };
    },
    stream(a) {
      const ev = (event, data) => ({ event, data: { type: event, ...data } });
      const body = a.tool
        ? [
            ev("content_block_start", { index: 0, content_block: { type: "tool_use", id: "toolu_1", name: a.tool.name, input: {} } }),
            ...thirds(JSON.stringify(a.tool.args)).map((p) => ev("content_block_delta", { index: 0, delta: { type: "input_json_delta", partial_json: p } })),
          ]
        : [
            ev("content_block_start", { index: 0, content_block: { type: "text", text: "" } }),
            ...thirds(a.text).map((t) => ev("content_block_delta", { index: 0, delta: { type: "text_delta", text: t } })),
          ];
      return { type: "text/event-stream", events: [ev("message_start", { message: { id: "msg_1", content: [] } }), ...body, ev("message_stop", {})], sse: true };
    },
  },
  gemini: {
    keyOk: (req, key) => req.headers["x-goog-api-key"] === key,
    error: (status, message) => ({ error: { code: status, message, status: status === 401 ? "UNAUTHENTICATED" : "RESOURCE_EXHAUSTED" } }),
    models: () => ({ models: MODELS.map((id) => ({ name: `models/${id}`, displayName: id.replace("fake-", "Fake ") })) }),
    chatPath: (p) => /^\/v1beta\/models\/[^/:]+:(generateContent|streamGenerateContent)$/.test(p),
    read(body, url) {
      const contents = body.contents ?? [];
      const last = contents.at(-1);
      const fr = (last?.parts ?? []).find((p) => p.functionResponse);
      const texts = contents.filter((c) => c.role === "user").flatMap((c) => c.parts.filter((p) => typeof p.text === "string"));
      return { lastUser: texts.at(-1)?.text ?? "", toolResult: fr ? JSON.stringify(fr.functionResponse.response) : null, stream: url.includes(":streamGenerateContent") };
    },
    reply(a) {
      const parts = a.tool ? [{ functionCall: { name: a.tool.name, args: a.tool.args } }] : [{ text: a.text }];
      return { candidates: [{ content: { role: "model", parts }, finishReason: "STOP" }] };
    },
    stream(a) {
      const events = a.tool ? [this.reply(a)] : thirds(a.text).map((t) => ({ candidates: [{ content: { role: "model", parts: [{ text: t }] } }] }));
      return { type: "text/event-stream", events, sse: true };
    },
  },
  ollama: {
    keyOk: (req, key) => req.headers.authorization === `Bearer ${key}`,
    error: (_status, message) => ({ error: message }),
    models: () => ({ models: MODELS.map((name) => ({ name, model: name, size: 1 })) }),
    chatPath: (p) => p === "/api/chat",
    read(body) {
      const msgs = body.messages ?? [];
      const lastUserAt = msgs.map((m) => m.role).lastIndexOf("user");
      const tool = msgs.slice(lastUserAt).find((m) => m.role === "tool");
      return { lastUser: msgs[lastUserAt]?.content ?? "", toolResult: tool ? tool.content : null, stream: body.stream !== false };
    },
    reply(a) {
      const message = a.tool ? { role: "assistant", content: "", tool_calls: [{ function: { name: a.tool.name, arguments: a.tool.args } }] } : { role: "assistant", content: a.text };
      return { model: MODELS[0], message, done: true };
    },
    stream(a) {
      const events = a.tool
        ? [this.reply(a)]
        : [...thirds(a.text).map((t) => ({ model: MODELS[0], message: { role: "assistant", content: t }, done: false })), { model: MODELS[0], message: { role: "assistant", content: "" }, done: true }];
      return { type: "application/x-ndjson", events, sse: false };
    },
  },
};

function thirds(text) {
  const n = Math.max(1, Math.ceil(text.length / 3));
  const out = [];
  for (let i = 0; i < text.length; i += n) out.push(text.slice(i, i + n));
  return out.length ? out : [""];
}

export function startFakeProvider({ port = 0, key = "test-key" } = {}) {
  const received = [];
  // Each held reply: `go` lets it be sent, `sent` resolves once it has been.
  const held = [];
  const server = http.createServer(async (req, res) => {
    let raw = "";
    for await (const piece of req) raw += piece;
    const url = req.url ?? "/";
    if (url === "/_requests") return sendInPieces(res, 200, "application/json", JSON.stringify(received));
    if ((url === "/_release" || url === "/_release?first") && req.method === "POST") {
      const going = held.splice(0, url === "/_release" ? held.length : 1);
      going.forEach((h) => h.go());
      await Promise.all(going.map((h) => h.sent));
      return sendInPieces(res, 200, "application/json", JSON.stringify({ released: going.length }));
    }
    const m = /^\/(openai|anthropic|gemini|ollama)(\/[^?]*)/.exec(url);
    const shape = m && SHAPES[m[1]];
    if (!shape) return sendInPieces(res, 404, "text/plain", "no such path");
    received.push({ kind: m[1], method: req.method, path: m[2], headers: req.headers, body: raw });
    if (!shape.keyOk(req, key)) return sendInPieces(res, 401, "application/json", JSON.stringify(shape.error(401, "Invalid API key")));
    const path = m[2];
    const isModels = req.method === "GET" && (path === "/v1/models" || path === "/v1beta/models" || path === "/api/tags");
    if (isModels) return sendInPieces(res, 200, "application/json", JSON.stringify(shape.models()));
    if (req.method !== "POST" || !shape.chatPath(path)) return sendInPieces(res, 404, "application/json", JSON.stringify(shape.error(404, "Not found")));
    let body;
    try {
      body = JSON.parse(raw);
    } catch {
      return sendInPieces(res, 400, "application/json", JSON.stringify(shape.error(400, "Body is not JSON")));
    }
    const seen = shape.read(body, url);
    if (seen.lastUser.includes("[429]")) return sendInPieces(res, 429, "application/json", JSON.stringify(shape.error(429, "Rate limit reached, slow down")));
    if (seen.lastUser.includes("[500]"))
      return sendInPieces(res, 500, "text/html", "<html><head><title>500</title></head><body><h1>Internal Server Error</h1></body></html>");
    const a = answer(seen.lastUser, seen.toolResult);
    let sent = () => {};
    if (seen.lastUser.includes("[hold]")) await new Promise((go) => held.push({ go, sent: new Promise((r) => (sent = r)) }));
    const s = seen.stream ? shape.stream(a) : null;
    await (s ? sendEvents(res, s.type, s.events, s.sse) : sendInPieces(res, 200, "application/json", JSON.stringify(shape.reply(a))));
    sent();
  });
  return new Promise((resolve) => {
    server.listen(port, "127.0.0.1", () => {
      const bound = server.address().port;
      resolve({
        port: bound,
        url: (kind) => `http://127.0.0.1:${bound}/${kind === "openai" || kind === "openai-compatible" ? "openai/v1" : kind}`,
        received,
        close: () => new Promise((r) => server.close(() => r())),
      });
    });
  });
}

// Run as a program, not imported. Node resolves links in the module's own URL but not in argv[1], so both
// sides are compared resolved: a checkout reached through a symlink still starts the server.
const resolved = (file) => {
  try {
    return fs.realpathSync(file);
  } catch {
    return null;
  }
};
const main = process.argv[1] ? resolved(process.argv[1]) : null;
if (main !== null && main === resolved(fileURLToPath(import.meta.url))) {
  const arg = (name, fallback) => {
    const i = process.argv.indexOf(name);
    return i > 0 ? process.argv[i + 1] : fallback;
  };
  const f = await startFakeProvider({ port: Number(arg("--port", "0")), key: arg("--key", "test-key") });
  console.log(`listening ${f.port}`);
}
