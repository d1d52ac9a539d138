import type { ChatMessage, HttpRequest, ProviderApi, ProviderConfig, ToolCall } from "../../providers/types";
import { TOOLS } from "./tools";

// A model that keeps calling tools is stopped after this many rounds.
export const MAX_ROUNDS = 8;

export class Stopped extends Error {
  constructor() {
    super("stopped");
  }
}

export interface TurnDeps {
  api: ProviderApi;
  cfg: ProviderConfig;
  model: string;
  system: string;
  send: (req: HttpRequest) => Promise<string>;
  // Asks for approval and runs one tool call; answers what goes back to the model.
  tool: (call: ToolCall) => Promise<string>;
  // The conversation so far, after every step.
  progress: (messages: ChatMessage[]) => void;
  stopped: () => boolean;
}

// One turn after the user's message: ask the model, run the tools it calls, ask again with their results,
// until it answers without tools. A reply that arrives after Stop is dropped.
export async function runTurn(messages: ChatMessage[], d: TurnDeps): Promise<ChatMessage[]> {
  let list = messages;
  for (let round = 0; round < MAX_ROUNDS; round++) {
    const body = await d.send(d.api.chat(d.cfg, d.model, d.system, list, TOOLS));
    if (d.stopped()) throw new Stopped();
    const reply = d.api.readChat(body);
    list = [...list, { role: "assistant", content: reply.text, ...(reply.toolCalls.length ? { toolCalls: reply.toolCalls } : {}) }];
    d.progress(list);
    if (reply.toolCalls.length === 0) return list;
    for (const call of reply.toolCalls) {
      const content = await d.tool(call);
      if (d.stopped()) throw new Stopped();
      list = [...list, { role: "tool", toolCallId: call.id, name: call.name, content }];
      d.progress(list);
    }
  }
  return list;
}

// Stored messages come back from the store as plain JSON: keep what has the shape of a message.
export function readMessages(v: unknown): ChatMessage[] {
  if (!Array.isArray(v)) return [];
  return v.filter((m): m is ChatMessage => {
    if (!m || typeof m !== "object" || typeof (m as any).content !== "string") return false;
    const role = (m as any).role;
    return role === "user" || role === "assistant" || (role === "tool" && typeof (m as any).toolCallId === "string");
  });
}
