import { useSyncExternalStore } from "react";
import { readFormatTableNumber, readLanguage, type Language } from "../base/prefs";
import { de } from "./de";
import { en, type Key } from "./en";
import { frFR } from "./fr-FR";
import { ja } from "./ja";
import { zhCN } from "./zh-CN";

export type { Key };
export const DICTIONARIES: Record<Language, Record<Key, string>> = { en, de, "fr-FR": frFR, "zh-CN": zhCN, ja };

export const LANGUAGE_NAMES: Record<Language, string> = {
  en: "English",
  de: "Deutsch",
  "fr-FR": "Français",
  "zh-CN": "简体中文",
  ja: "日本語",
};

interface State {
  language: Language;
  formatTableNumber: boolean;
}

let state: State = { language: "en", formatTableNumber: true };
const subscribers = new Set<() => void>();

// Reads "language" and "formatTableNumber" again and redraws every text.
export function reloadTranslation(): void {
  state = { language: readLanguage(), formatTableNumber: readFormatTableNumber() };
  document.documentElement.lang = state.language;
  subscribers.forEach((fn) => fn());
}

export function translationState(): State {
  return state;
}

// The text of `key` in `language`, else in English.
function lookup(language: Language, key: string): string | undefined {
  return (DICTIONARIES[language] as Record<string, string>)[key] ?? (en as Record<string, string>)[key];
}

export function translate(language: Language, key: Key, vars?: Record<string, string | number>): string {
  let text = lookup(language, key)!;
  if (vars) for (const [k, v] of Object.entries(vars)) text = text.split(`{${k}}`).join(String(v));
  return text;
}

export function t(key: Key, vars?: Record<string, string | number>): string {
  return translate(state.language, key, vars);
}

// A count with its digits grouped the way the chosen language groups them ("1,000,000", "1.000.000").
export function countText(count: number | bigint): string {
  return new Intl.NumberFormat(state.language).format(count);
}

// A count's text: `one` for exactly one, else `many` with the count (shown grouped) in place of {count}.
export function tCount(one: Key, many: Key, count: number | bigint | string): string {
  const n = typeof count === "string" ? BigInt(count) : count;
  return n === 1 || n === 1n ? t(one) : t(many, { count: countText(n) });
}

// A message kept in state until it is drawn: a translation by its key, looked up at each drawing so that it
// follows a switch of language; a text from elsewhere (a server's error) as it is.
export type Note = { key: Key } | { text: string };

export function noteText(note: Note): string {
  return "key" in note ? t(note.key) : note.text;
}

// Field labels are looked up by name; names without a text show as they are.
export function tMaybe(key: string): string | undefined {
  return lookup(state.language, key);
}

function subscribe(fn: () => void): () => void {
  subscribers.add(fn);
  return () => subscribers.delete(fn);
}

export function useTranslation(): State {
  return useSyncExternalStore(subscribe, () => state);
}
