import type { CloudflareData, GenericValue, KvInput, RedisData, RedisValue } from "../../bridge/kv";
import { t } from "../../i18n";

// Input the page refuses before sending anything; its message is shown as it is.
export class InputError extends Error {}

const generic = (value: GenericValue): KvInput["value"] => ({ type: "generic", value });

// Seconds to live: empty keeps the key for ever; otherwise a whole number above 0.
export function parseTtl(text: string): number | null {
  const s = text.trim();
  if (s === "") return null;
  if (!/^\d+$/.test(s) || Number(s) < 1 || !Number.isSafeInteger(Number(s))) throw new InputError(t("kv.badTtl"));
  return Number(s);
}

export function redisInput(value: RedisValue, ttlText: string, memoryUsage = 0): KvInput {
  return {
    value: generic({ type: "redis", value }),
    redis: { ttl: parseTtl(ttlText), type: value.type, memory_usage: memoryUsage } satisfies RedisData,
  };
}

// Hex text ("0x" and pairs of digits, blanks ignored) to bytes.
export function parseHex(text: string): number[] {
  const s = text.replace(/\s+/g, "").replace(/^0x/i, "");
  if (s.length % 2 !== 0 || /[^0-9a-f]/i.test(s)) throw new InputError(t("kv.badHex"));
  const out: number[] = [];
  for (let i = 0; i < s.length; i += 2) out.push(parseInt(s.slice(i, i + 2), 16));
  return out;
}

export const hexOf = (bytes: number[]): string => "0x" + bytes.map((b) => b.toString(16).padStart(2, "0")).join("");

// A Workers KV value: text, or bytes typed as hex; the expiration in seconds since 1970 (empty for none) and
// the metadata as a JSON object (empty for none).
export function cloudflareInput(valueText: string, asBytes: boolean, expirationText: string, metadataText: string): KvInput {
  const exp = expirationText.trim();
  if (exp !== "" && (!/^\d+$/.test(exp) || !Number.isSafeInteger(Number(exp)))) throw new InputError(t("kv.badExpiration"));
  let metadata: CloudflareData["metadata"] = null;
  if (metadataText.trim() !== "") {
    let parsed: unknown;
    try {
      parsed = JSON.parse(metadataText);
    } catch {
      throw new InputError(t("kv.badMetadata"));
    }
    if (parsed === null || typeof parsed !== "object" || Array.isArray(parsed)) throw new InputError(t("kv.badMetadata"));
    metadata = parsed as Record<string, unknown>;
  }
  const value: GenericValue = asBytes ? { type: "bytes", value: parseHex(valueText) } : { type: "string", value: valueText };
  return { value: generic(value), cloudflare: { expiration: exp === "" ? null : Number(exp), metadata } };
}

// An S3 object from a local file, sent by the store as it reads it.
export const fileInput = (path: string): KvInput => ({ value: { type: "path", value: path } });

export const textInput = (text: string): KvInput => ({ value: generic({ type: "string", value: text }) });
