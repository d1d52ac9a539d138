import type { KvKey, KvNamespace } from "../../bridge/kv";

// The three key-value kinds and what the page does differently for each.
export type StoreKind = "redis" | "s3" | "cloudflare";

const KINDS: Record<string, StoreKind> = { Redis: "redis", S3: "s3", "Cloudflare Workers KV": "cloudflare" };

export const storeKindOf = (connectionKind: string): StoreKind | null => KINDS[connectionKind] ?? null;

export const namespaceLabel = (kind: StoreKind, ns: KvNamespace): string => ns.title ?? (kind === "redis" ? `db${ns.id}` : ns.id);

// Redis searches by glob pattern: a text without any of its special characters finds the keys that contain it.
// S3 and Workers KV search by prefix, as typed.
export function searchArg(kind: StoreKind, text: string): string | null {
  if (text === "") return null;
  if (kind === "redis" && !/[*?[\\]/.test(text)) return `*${text}*`;
  return text;
}

export const keyId = (k: KvKey): string => `${k.type}:${k.value}`;
export const sameKey = (a: KvKey | null, b: KvKey | null): boolean => !!a && !!b && a.type === b.type && a.value === b.value;

// The last part of an object key, for a downloaded file's name.
export const baseName = (key: string): string =>
  key
    .split("/")
    .filter((x) => x !== "")
    .pop() ?? "download";
