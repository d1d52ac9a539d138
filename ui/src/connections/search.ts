import { debounce } from "../base/debounce";
import type { ConnectionItem } from "../bridge/types";
import { describeConfig } from "./kinds";

export const SEARCH_DELAY_MS = 200;

// Sends the search text to the shell 200 ms after the last keystroke; an empty text at once.
export function searchSender(send: (value: string) => void) {
  const later = debounce(send, SEARCH_DELAY_MS);
  const push = (value: string) => {
    if (value === "") {
      later.cancel();
      send("");
    } else later(value);
  };
  push.cancel = later.cancel;
  return push;
}

export function filterConnections(items: readonly ConnectionItem[], text: string): ConnectionItem[] {
  const q = text.trim().toLowerCase();
  if (!q) return [...items];
  return items.filter((c) => [c.name, c.config.type, describeConfig(c.config)].some((s) => s.toLowerCase().includes(q)));
}

// Moves the item `from` to the place of `to` and answers the new order of cids.
export function reorder(cids: readonly string[], from: string, to: string): string[] {
  const out = cids.filter((c) => c !== from);
  const at = out.indexOf(to);
  if (at < 0 || from === to) return [...cids];
  const fromIdx = cids.indexOf(from);
  const toIdx = cids.indexOf(to);
  out.splice(fromIdx < toIdx ? at + 1 : at, 0, from);
  return out;
}
