import {
  argsOf,
  asObject,
  bodyEvents,
  trimSlash,
  type ChatMessage,
  type ProviderApi,
  type Reply,
  type ToolCall,
  type ToolSpec,
} from "./types";

// Tools as the OpenAI and Ollama chat APIs both take them.
export const functionTools = (tools: ToolSpec[]) =>
  tools.length
    ? { tools: tools.map((t) => ({ type: "function", function: { name: t.name, description: t.description, parameters: t.parameters } })) }
    : {};

const auth = (key: string): Record<string, string> => (key ? { Authorization: `Bearer ${key}` } : {});

export function openaiMessages(system: string, messages: ChatMessage[]) {
  const out: Record<string, unknown>[] = system ? [{ role: "system", content: system }] : [];
  for (const m of messages) {
    if (m.role === "user") out.push({ role: "user", content: m.content });
    else if (m.role === "tool") out.push({ role: "tool", tool_call_id: m.toolCallId, content: m.content });
    else
      out.push({
        role: "assistant",
        content: m.content,
        ...(m.toolCalls?.length
          ? {
              tool_calls: m.toolCalls.map((c) => ({
                id: c.id,
                type: "function",
                function: { name: c.name, arguments: JSON.stringify(c.args) },
              })),
            }
          : {}),
      });
  }
  return out;
}

// Chat completions, as the OpenAI API and the servers compatible with it speak them.
export const openai: ProviderApi = {
  chat: (cfg, model, system, messages, tools) => ({
    method: "POST",
    url: `${trimSlash(cfg.baseUrl)}/chat/completions`,
    headers: { "Content-Type": "application/json", ...auth(cfg.apiKey) },
    body: JSON.stringify({
      model,
      messages: openaiMessages(system, messages),
      ...functionTools(tools),
      stream: false,
    }),
  }),

  readChat(body): Reply {
    let text = "";
    // Streamed tool calls come in pieces keyed by their index.
    const calls = new Map<number, { id: string; name: string; args: string }>();
    for (const ev of bodyEvents(body)) {
      const choice = asObject(asObject(ev).choices?.[0]);
      const part = asObject(choice.message ?? choice.delta);
      if (typeof part.content === "string") text += part.content;
      const list: unknown[] = Array.isArray(part.tool_calls) ? part.tool_calls : [];
      list.forEach((raw, i) => {
        const c = asObject(raw);
        const index = typeof c.index === "number" ? c.index : i;
        const cur = calls.get(index) ?? { id: "", name: "", args: "" };
        const fn = asObject(c.function);
        if (typeof c.id === "string") cur.id = c.id;
        if (typeof fn.name === "string") cur.name += fn.name;
        if (typeof fn.arguments === "string") cur.args += fn.arguments;
        else if (fn.arguments) cur.args = JSON.stringify(fn.arguments);
        calls.set(index, cur);
      });
    }
    const toolCalls: ToolCall[] = [...calls.values()].map((c, i) => ({ id: c.id || `call_${i}`, name: c.name, args: argsOf(c.args) }));
    return { text, toolCalls };
  },

  models: (cfg) => ({ method: "GET", url: `${trimSlash(cfg.baseUrl)}/models`, headers: auth(cfg.apiKey) }),
  readModels: (body) =>
    (asObject(JSON.parse(body)).data ?? [])
      .map(asObject)
      .filter((m: any) => typeof m.id === "string")
      .map((m: any) => ({ id: m.id, name: m.id })),
};
