import { asObject, bodyEvents, trimSlash, type ChatMessage, type ProviderApi, type Reply, type ToolCall } from "./types";

const VERSION = "2023-06-01";
const MAX_TOKENS = 4096;

const headers = (key: string): Record<string, string> => ({ "x-api-key": key, "anthropic-version": VERSION });

// Tool results go back as a user turn; consecutive ones share it, as the API wants turns to alternate.
export function anthropicMessages(messages: ChatMessage[]) {
  const out: { role: string; content: unknown[] }[] = [];
  const push = (role: string, block: unknown) => {
    const last = out[out.length - 1];
    if (last && last.role === role) last.content.push(block);
    else out.push({ role, content: [block] });
  };
  for (const m of messages) {
    if (m.role === "user") push("user", { type: "text", text: m.content });
    else if (m.role === "tool") push("user", { type: "tool_result", tool_use_id: m.toolCallId, content: m.content });
    else {
      if (m.content) push("assistant", { type: "text", text: m.content });
      for (const c of m.toolCalls ?? []) push("assistant", { type: "tool_use", id: c.id, name: c.name, input: c.args });
    }
  }
  return out;
}

export const anthropic: ProviderApi = {
  chat: (cfg, model, system, messages, tools) => ({
    method: "POST",
    url: `${trimSlash(cfg.baseUrl)}/v1/messages`,
    headers: { "Content-Type": "application/json", ...headers(cfg.apiKey) },
    body: JSON.stringify({
      model,
      max_tokens: MAX_TOKENS,
      ...(system ? { system } : {}),
      messages: anthropicMessages(messages),
      ...(tools.length ? { tools: tools.map((t) => ({ name: t.name, description: t.description, input_schema: t.parameters })) } : {}),
    }),
  }),

  readChat(body): Reply {
    let text = "";
    const calls: (ToolCall & { json: string })[] = [];
    const byIndex = new Map<number, ToolCall & { json: string }>();
    const block = (b: Record<string, any>, index?: number) => {
      if (b.type === "text" && typeof b.text === "string") text += b.text;
      if (b.type === "tool_use") {
        const c = { id: String(b.id ?? `call_${calls.length}`), name: String(b.name ?? ""), args: asObject(b.input), json: "" };
        calls.push(c);
        if (index !== undefined) byIndex.set(index, c);
      }
    };
    for (const raw of bodyEvents(body)) {
      const ev = asObject(raw);
      if (ev.type === "error") throw new Error(String(asObject(ev.error).message ?? "error"));
      if (ev.type === "message" || Array.isArray(ev.content)) (ev.content ?? []).forEach((b: unknown) => block(asObject(b)));
      else if (ev.type === "content_block_start") block(asObject(ev.content_block), ev.index);
      else if (ev.type === "content_block_delta") {
        const d = asObject(ev.delta);
        if (d.type === "text_delta" && typeof d.text === "string") text += d.text;
        if (d.type === "input_json_delta" && typeof d.partial_json === "string") {
          const c = byIndex.get(ev.index);
          if (c) c.json += d.partial_json;
        }
      }
    }
    return {
      text,
      toolCalls: calls.map(({ json, ...c }) => {
        if (json) {
          try {
            c.args = asObject(JSON.parse(json));
          } catch {
            c.args = {};
          }
        }
        return c;
      }),
    };
  },

  models: (cfg) => ({ method: "GET", url: `${trimSlash(cfg.baseUrl)}/v1/models`, headers: headers(cfg.apiKey) }),
  readModels: (body) =>
    (asObject(JSON.parse(body)).data ?? [])
      .map(asObject)
      .filter((m: any) => typeof m.id === "string")
      .map((m: any) => ({ id: m.id, name: typeof m.display_name === "string" ? m.display_name : m.id })),
};
