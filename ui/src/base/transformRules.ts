import { debounce } from "./debounce";
import { EV } from "./events";
import { isOneOf } from "./oneOf";
import type { BridgeClient } from "../bridge/client";

// Column transform rules: result columns whose name matches `column` (a name with "*"
// wildcards, case-insensitive) are shown through `transform`.
export const TRANSFORMS = ["unix-seconds", "unix-milliseconds", "json", "hex", "base64-decode", "url-decode"] as const;
export type Transform = (typeof TRANSFORMS)[number];

export interface TransformRule {
  column: string;
  transform: Transform;
  enabled: boolean;
}

export const STORAGE_KEY = "column-transform";
export const SAVE_DELAY_MS = 1000;

// Unreadable or foreign content reads as no rules, as the database page does.
export function parseRules(text: string): TransformRule[] {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return [];
  }
  if (!Array.isArray(v)) return [];
  return v.flatMap((r) =>
    r && typeof r.column === "string" && isOneOf(TRANSFORMS, r.transform)
      ? [{ column: r.column, transform: r.transform as Transform, enabled: r.enabled !== false }]
      : [],
  );
}

export async function loadRules(b: BridgeClient): Promise<TransformRule[]> {
  return parseRules(await b.invoke("get_storage", { cid: "", key: STORAGE_KEY }));
}

// Saves 1000 ms after the last change, then tells the other pages. No rules is the default
// and removes the entry.
export function rulesSaver(b: BridgeClient, onError: (e: unknown) => void) {
  return debounce(async (rules: TransformRule[]) => {
    try {
      if (rules.length === 0) await b.invoke("delete_storage", { cid: "", key: STORAGE_KEY });
      else await b.invoke("set_storage", { cid: "", key: STORAGE_KEY, value: JSON.stringify(rules) });
      await b.emit(EV.refreshTransformRules);
    } catch (e) {
      onError(e);
    }
  }, SAVE_DELAY_MS);
}

function wildcard(pattern: string): RegExp {
  const body = pattern
    .split("*")
    .map((s) => s.replace(/[.+?^${}()|[\]\\]/g, "\\$&"))
    .join(".*");
  return new RegExp(`^${body}$`, "i");
}

export function ruleFor(rules: readonly TransformRule[], column: string): TransformRule | undefined {
  return rules.find((r) => r.enabled && r.column !== "" && wildcard(r.column).test(column));
}
