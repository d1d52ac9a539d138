import { isOneOf } from "./oneOf";

// Page preferences kept in the shared web storage of all windows. Every reader clamps or
// falls back to the default, so a hand-edited or stale value never breaks a page.

export const LANGUAGES = ["en", "de", "fr-FR", "zh-CN", "ja"] as const;
export type Language = (typeof LANGUAGES)[number];

export const BYTES_FORMATS = ["Bytes size", "Hex", "Binary"] as const;
export type BytesFormat = (typeof BYTES_FORMATS)[number];

export const DEFAULT_EDITOR_FONT = "JetBrainsMono";
export const ZOOM_MIN = 80;
export const ZOOM_MAX = 200;
export const ZOOM_STEP = 10;

const SYSTEM_LANGUAGE: Record<string, Language> = {
  en: "en",
  "en-us": "en",
  de: "de",
  "de-de": "de",
  fr: "fr-FR",
  "fr-fr": "fr-FR",
  "zh-cn": "zh-CN",
  ja: "ja",
  "ja-jp": "ja",
};

function storage(): Storage | null {
  try {
    return window.localStorage;
  } catch {
    return null;
  }
}

export function getItem(key: string): string | null {
  return storage()?.getItem(key) ?? null;
}

export function setItem(key: string, value: string): void {
  storage()?.setItem(key, value);
}

// A whole number as parseInt reads it ("12px" is 12); NaN when there is none.
function wholeNumber(text: string | null): number {
  return text === null ? NaN : parseInt(text, 10);
}

export interface Range {
  min: number;
  max: number;
}

export const EDITOR_FONT_SIZE: Range = { min: 10, max: 26 };
export const EDITOR_LINE_HEIGHT: Range = { min: 14, max: 50 };

export const clamp = (n: number, r: Range): number => Math.min(r.max, Math.max(r.min, n));

function clampInt(text: string | null, r: Range, fallback: number): number {
  const n = wholeNumber(text);
  return Number.isNaN(n) ? fallback : clamp(n, r);
}

function rangeOrDefault(text: string | null, min: number, max: number, fallback: number): number {
  const n = wholeNumber(text);
  return Number.isNaN(n) || n < min || n > max ? fallback : n;
}

export function systemLanguage(preferred: readonly string[]): Language {
  for (const tag of preferred) {
    const hit = SYSTEM_LANGUAGE[tag.toLowerCase()];
    if (hit) return hit;
  }
  return "en";
}

export function readLanguage(): Language {
  const v = getItem("language");
  if (isOneOf(LANGUAGES, v)) return v;
  return systemLanguage(typeof navigator !== "undefined" ? (navigator.languages ?? []) : []);
}

export const readFormatTableNumber = (): boolean => getItem("formatTableNumber") !== "0";

// Out of range or unreadable means 100, not the nearest bound.
export const readZoom = (): number => rangeOrDefault(getItem("zoom"), ZOOM_MIN, ZOOM_MAX, 100);

export const stepZoom = (zoom: number, delta: number): number => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, zoom + delta));

export const readTitlebarHeight = (): number => clampInt(getItem("macos-titlebar-height"), { min: 16, max: 64 }, 32);

export interface EditorFontOptions {
  family: string;
  size: number;
  lineHeight: number;
  wordWrap: "on" | "off";
}

export function readEditorFontOptions(): EditorFontOptions {
  return {
    family: getItem("EditorFontFamily") || DEFAULT_EDITOR_FONT,
    size: clampInt(getItem("EditorFontSize"), EDITOR_FONT_SIZE, 13),
    lineHeight: clampInt(getItem("EditorLineHeight"), EDITOR_LINE_HEIGHT, 22),
    wordWrap: getItem("EditorWordWrap") === "off" ? "off" : "on",
  };
}

export function readBytesFormat(): BytesFormat {
  const v = getItem("BytesFormat");
  return isOneOf(BYTES_FORMATS, v) ? v : "Bytes size";
}
