import type { BridgeClient } from "../bridge/client";
import { t } from "../i18n";
import { anthropic } from "./anthropic";
import { gemini } from "./gemini";
import { ollama } from "./ollama";
import { openai } from "./openai";
import { ProviderError, providerErrorText, type HttpRequest, type ProviderApi, type ProviderConfig } from "./types";

export const PROVIDER_APIS: Record<string, ProviderApi> = {
  openai,
  anthropic,
  gemini,
  ollama,
  "openai-compatible": openai,
};

export function apiOf(kind: string): ProviderApi {
  const api = PROVIDER_APIS[kind];
  if (!api) throw new ProviderError(`Unknown provider kind: ${kind}`);
  return api;
}

// Reads a stored provider config; the key stays in it and goes only into request headers.
export function providerConfig(config: Record<string, unknown>): ProviderConfig {
  return {
    kind: typeof config.kind === "string" ? config.kind : "openai-compatible",
    baseUrl: typeof config.baseUrl === "string" ? config.baseUrl : "",
    apiKey: typeof config.apiKey === "string" ? config.apiKey : "",
  };
}

// Sends through the core's `fetch`; a status outside 2xx becomes the provider's own error text.
export async function send(b: BridgeClient, req: HttpRequest): Promise<string> {
  const reply = await b.invoke("fetch", { method: req.method, url: req.url, headers: req.headers, body: req.body ?? null });
  if (reply.status < 200 || reply.status >= 300) {
    const wait = retryWait(reply.retryAfter);
    const text = providerErrorText(reply.status, reply.body);
    throw new ProviderError(wait === null ? text : `${text}\n${t("ai.retryAfter", { seconds: wait })}`);
  }
  return reply.body;
}

// A Retry-After header's wait in whole seconds: a number of seconds, or a date still to come.
export function retryWait(header: string | undefined, now = Date.now()): number | null {
  if (header === undefined) return null;
  const v = header.trim();
  if (/^\d+$/.test(v)) return Number(v);
  const at = Date.parse(v);
  return Number.isNaN(at) || at <= now ? null : Math.ceil((at - now) / 1000);
}

export async function loadModels(b: BridgeClient, cfg: ProviderConfig) {
  const api = apiOf(cfg.kind);
  return api.readModels(await send(b, api.models(cfg)));
}
