// The JSON forms the key-value commands exchange with the pages.

import type { ResultBytes } from "./pieces";

export type KvKey = { type: "string" | "bytes"; value: string };
export type KvCursor = { type: "number"; value: number } | { type: "string"; value: string };
export interface KvNamespace {
  id: string;
  title: string | null;
}
export interface KvKeysPage {
  keys: KvKey[];
  cursor: KvCursor | null;
}

export interface RedisEntry {
  key: string;
  value: string;
}
export interface RedisZsetEntry {
  key: string;
  score: string;
}
export interface RedisStreamEntry {
  id: string;
  fields: RedisEntry[];
}
export type RedisValue =
  | { type: "string"; value: string }
  | { type: "list"; value: string[] }
  | { type: "set"; value: string[] }
  | { type: "zset"; value: RedisZsetEntry[] }
  | { type: "hash"; value: RedisEntry[] }
  | { type: "stream"; value: RedisStreamEntry[] }
  | { type: "json"; value: string };

export type GenericValue = { type: "string"; value: string } | { type: "bytes"; value: number[] } | { type: "redis"; value: RedisValue };

export interface RedisData {
  ttl: number | null;
  type: string;
  memory_usage: number;
  // kv_get's: the digest of the value read, handed back as kv_set's opened.
  digest?: string | null;
}
export interface S3Data {
  content_length: number | null;
  content_type: string | null;
  metadata: Record<string, string>;
  raw: Record<string, string | null>;
}
export interface CloudflareData {
  expiration: number | null;
  metadata: Record<string, unknown> | null;
}

export interface KvKeyDetails {
  value: GenericValue | null;
  cloudflare: CloudflareData | null;
  redis: RedisData | null;
  s3: S3Data | null;
}

export type InputValue = { type: "generic"; value: GenericValue } | { type: "path"; value: string };
export interface KvInput {
  value: InputValue;
  cloudflare?: CloudflareData | null;
  redis?: RedisData | null;
  s3?: S3Data | null;
}

export type RedisCommandReply =
  { type: "string"; value: string } | { type: "list"; value: string[] } | { type: "map"; value: RedisEntry[] };
export type KvCommandResult =
  | { type: "keys"; value: string[] }
  | { type: "get"; value: { key: KvKey; output: KvKeyDetails } }
  // reply: the number of the reply the core keeps, whose raw form kv_raw_reply gives when asked.
  | { type: "redisresponse"; value: { response: RedisCommandReply; reply: number } }
  | { type: "done" };

type At = { namespace: string; key: KvKey };

export interface KvCommands {
  kv_namespaces: { args: Record<string, never>; reply: KvNamespace[] };
  kv_keys: { args: { namespace: string; cursor?: KvCursor | null; search?: string | null }; reply: KvKeysPage };
  kv_get: { args: At; reply: KvKeyDetails };
  kv_exists: { args: At; reply: boolean };
  kv_get_content: { args: At; reply: GenericValue };
  kv_download_content: { args: At & { path: string }; reply: null };
  // opened: the digest kv_get gave with the Redis value the page read; the store then refuses to write over a
  // change made since.
  kv_set: { args: At & { value: KvInput; opened?: string | null }; reply: null };
  kv_delete: { args: At; reply: null };
  kv_run_command: { args: { namespace: string; command: string; readonly: boolean }; reply: KvCommandResult };
  // The structured text of a reply kv_run_command gave, as UTF-8 bytes; fails once the core no longer keeps it.
  kv_raw_reply: { args: { reply: number }; reply: ResultBytes };
  // Ends the window's kv_run_command in flight, which then fails with "Stopped."
  kv_stop_command: { args: Record<string, never>; reply: null };
}
