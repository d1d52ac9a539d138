import { asObject, bodyEvents, trimSlash, type ChatMessage, type ProviderApi, type Reply, type ToolCall } from "./types";

const headers = (key: string): Record<string, string> => ({ "x-goog-api-key": key });

export function geminiContents(messages: ChatMessage[]) {
  const out: { role: string; parts: unknown[] }[] = [];
  const push = (role: string, part: unknown) => {
    const last = out[out.length - 1];
    if (last && last.role === role) last.parts.push(part);
    else out.push({ role, parts: [part] });
  };
  for (const m of messages) {
    if (m.role === "user") push("user", { text: m.content });
    else if (m.role === "tool") push("user", { functionResponse: { name: m.name, response: { content: m.content } } });
    else {
      if (m.content) push("model", { text: m.content });
      for (const c of m.toolCalls ?? []) push("model", { functionCall: { name: c.name, args: c.args } });
    }
  }
  return out;
}

// Model names are "models/{id}" in lists; the id alone goes into the request path.
const modelPath = (model: string) => (model.startsWith("models/") ? model : `models/${model}`);

export const gemini: ProviderApi = {
  chat: (cfg, model, system, messages, tools) => ({
    method: "POST",
    url: `${trimSlash(cfg.baseUrl)}/v1beta/${modelPath(model)}:generateContent`,
    headers: { "Content-Type": "application/json", ...headers(cfg.apiKey) },
    body: JSON.stringify({
      ...(system ? { systemInstruction: { parts: [{ text: system }] } } : {}),
      contents: geminiContents(messages),
      ...(tools.length
        ? { tools: [{ functionDeclarations: tools.map((t) => ({ name: t.name, description: t.description, parameters: t.parameters })) }] }
        : {}),
    }),
  }),

  readChat(body): Reply {
    let text = "";
    const toolCalls: ToolCall[] = [];
    for (const raw of bodyEvents(body)) {
      for (const ev of Array.isArray(raw) ? raw : [raw]) {
        const parts: unknown[] = asObject(asObject(asObject(ev).candidates?.[0]).content).parts ?? [];
        for (const p of parts.map(asObject)) {
          if (typeof p.text === "string") text += p.text;
          if (p.functionCall) {
            const f = asObject(p.functionCall);
            toolCalls.push({ id: String(f.id ?? `call_${toolCalls.length}`), name: String(f.name ?? ""), args: asObject(f.args) });
          }
        }
      }
    }
    return { text, toolCalls };
  },

  models: (cfg) => ({ method: "GET", url: `${trimSlash(cfg.baseUrl)}/v1beta/models`, headers: headers(cfg.apiKey) }),
  readModels: (body) =>
    (asObject(JSON.parse(body)).models ?? [])
      .map(asObject)
      .filter((m: any) => typeof m.name === "string")
      .map((m: any) => {
        const id = m.name.replace(/^models\//, "");
        return { id, name: typeof m.displayName === "string" ? m.displayName : id };
      }),
};
