import { functionTools } from "./openai";
import { asObject, bodyEvents, trimSlash, type ChatMessage, type ProviderApi, type Reply, type ToolCall } from "./types";

const auth = (key: string): Record<string, string> => (key ? { Authorization: `Bearer ${key}` } : {});

export function ollamaMessages(system: string, messages: ChatMessage[]) {
  const out: Record<string, unknown>[] = system ? [{ role: "system", content: system }] : [];
  for (const m of messages) {
    if (m.role === "user") out.push({ role: "user", content: m.content });
    else if (m.role === "tool") out.push({ role: "tool", content: m.content, tool_name: m.name });
    else
      out.push({
        role: "assistant",
        content: m.content,
        ...(m.toolCalls?.length ? { tool_calls: m.toolCalls.map((c) => ({ function: { name: c.name, arguments: c.args } })) } : {}),
      });
  }
  return out;
}

export const ollama: ProviderApi = {
  chat: (cfg, model, system, messages, tools) => ({
    method: "POST",
    url: `${trimSlash(cfg.baseUrl)}/api/chat`,
    headers: { "Content-Type": "application/json", ...auth(cfg.apiKey) },
    body: JSON.stringify({
      model,
      messages: ollamaMessages(system, messages),
      ...functionTools(tools),
      stream: false,
    }),
  }),

  readChat(body): Reply {
    let text = "";
    const toolCalls: ToolCall[] = [];
    for (const raw of bodyEvents(body)) {
      const ev = asObject(raw);
      if (typeof ev.error === "string") throw new Error(ev.error);
      const m = asObject(ev.message);
      if (typeof m.content === "string") text += m.content;
      for (const c of (Array.isArray(m.tool_calls) ? m.tool_calls : []).map(asObject)) {
        const f = asObject(c.function);
        toolCalls.push({ id: String(c.id ?? `call_${toolCalls.length}`), name: String(f.name ?? ""), args: asObject(f.arguments) });
      }
    }
    return { text, toolCalls };
  },

  models: (cfg) => ({ method: "GET", url: `${trimSlash(cfg.baseUrl)}/api/tags`, headers: auth(cfg.apiKey) }),
  readModels: (body) =>
    (asObject(JSON.parse(body)).models ?? [])
      .map(asObject)
      .filter((m: any) => typeof m.name === "string")
      .map((m: any) => ({ id: m.name, name: m.name })),
};
