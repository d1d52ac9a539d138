// The assistant's own message model, which chats store, and what a provider module turns it into.

export interface ToolCall {
  id: string;
  name: string;
  args: Record<string, unknown>;
}

export type ChatMessage =
  | { role: "user"; content: string; context?: string[] }
  | { role: "assistant"; content: string; toolCalls?: ToolCall[] }
  | { role: "tool"; toolCallId: string; name: string; content: string };

export interface ToolSpec {
  name: string;
  description: string;
  // JSON Schema of the arguments object.
  parameters: Record<string, unknown>;
}

export interface ProviderConfig {
  kind: string;
  baseUrl: string;
  apiKey: string;
}

export interface HttpRequest {
  method: "GET" | "POST";
  url: string;
  headers: Record<string, string>;
  body?: string;
}

export interface Reply {
  text: string;
  toolCalls: ToolCall[];
}

export interface Model {
  id: string;
  name: string;
}

// One provider API: builds requests and reads their replies. Replies are read whole; a body that came as
// server-sent events or as JSON lines is read too, its pieces joined.
export interface ProviderApi {
  chat(cfg: ProviderConfig, model: string, system: string, messages: ChatMessage[], tools: ToolSpec[]): HttpRequest;
  readChat(body: string): Reply;
  models(cfg: ProviderConfig): HttpRequest;
  readModels(body: string): Model[];
}

export class ProviderError extends Error {}

export const trimSlash = (url: string) => url.replace(/\/+$/, "");

// The JSON texts of an SSE body's data lines ("[DONE]" left out), of a JSON-lines body's lines, or the
// body itself when it is one JSON value.
export function bodyEvents(body: string): unknown[] {
  const text = body.trim();
  if (text === "") throw new ProviderError("The provider answered an empty body");
  if (/^(data|event|id|:)/m.test(text) && !text.startsWith("{") && !text.startsWith("[")) {
    return text
      .split(/\r?\n/)
      .filter((l) => l.startsWith("data:"))
      .map((l) => l.slice(5).trim())
      .filter((d) => d !== "" && d !== "[DONE]")
      .map(parse);
  }
  try {
    return [JSON.parse(text)];
  } catch {
    const lines = text.split(/\r?\n/).filter((l) => l.trim() !== "");
    if (lines.length < 2) throw new ProviderError(`The provider's reply is not JSON: ${text.slice(0, 200)}`);
    return lines.map(parse);
  }
}

function parse(s: string): unknown {
  try {
    return JSON.parse(s);
  } catch {
    throw new ProviderError(`The provider's reply is not JSON: ${s.slice(0, 200)}`);
  }
}

export const asObject = (v: unknown): Record<string, any> => (v && typeof v === "object" && !Array.isArray(v) ? (v as any) : {});

// Tool arguments arrive as JSON text in some APIs; a text that is not an object becomes no arguments.
export function argsOf(v: unknown): Record<string, unknown> {
  if (typeof v === "string") {
    try {
      return asObject(JSON.parse(v));
    } catch {
      return {};
    }
  }
  return asObject(v);
}

// The provider's own words for a failed request: the message inside its JSON error, else the start of the body.
export function providerErrorText(status: number, body: string): string {
  let message = "";
  try {
    const j = asObject(JSON.parse(body));
    const e = j.error;
    message = typeof e === "string" ? e : typeof asObject(e).message === "string" ? asObject(e).message : "";
    if (!message && typeof j.message === "string") message = j.message;
  } catch {
    // not JSON: an HTML or text page
  }
  if (!message)
    message = body
      .replace(/<[^>]*>/g, " ")
      .replace(/\s+/g, " ")
      .trim()
      .slice(0, 300);
  return message ? `HTTP ${status}: ${message}` : `HTTP ${status}`;
}
