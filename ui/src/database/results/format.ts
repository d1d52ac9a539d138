import type { BytesFormat } from "../../base/prefs";
import type { Transform } from "../../base/transformRules";
import { sizeText } from "../../components/sizeText";
import { utf8, type Cell } from "./decode";

export interface DisplayOptions {
  bytes: BytesFormat;
  groupNumbers: boolean;
  // The chosen language's tag: digits are grouped its way, not the web view's.
  locale?: string;
}

// Past 2^53 a double's digits are not its own, and below 1e-6 it is mostly zeros: both show as exponents.
const EXPONENT_ABOVE = 2 ** 53;
const EXPONENT_BELOW = 1e-6;

const groupers = new Map<string, Intl.NumberFormat>();
function grouper(locale: string | undefined): Intl.NumberFormat {
  const key = locale ?? "";
  let f = groupers.get(key);
  if (!f) {
    f = new Intl.NumberFormat(locale || "en", { maximumFractionDigits: 20 });
    groupers.set(key, f);
  }
  return f;
}

// The fewest significant digits that read back as the same single-precision value.
export function shortestFloat32(x: number): number {
  if (!Number.isFinite(x) || x === 0) return x;
  for (let p = 1; p < 9; p++) {
    const y = Number(x.toPrecision(p));
    if (Math.fround(y) === x) return y;
  }
  return x;
}

// A double's text: exponent form outside [1e-6, 2^53), else plain, grouped when asked.
export function numberText(x: number, o: DisplayOptions, float32 = false): string {
  const v = float32 ? shortestFloat32(x) : x;
  if (!Number.isFinite(v)) return String(v);
  const a = Math.abs(v);
  if (a >= EXPONENT_ABOVE || (a !== 0 && a < EXPONENT_BELOW)) return v.toExponential();
  return o.groupNumbers ? grouper(o.locale).format(v) : String(v);
}

export function formatBytes(b: Uint8Array, how: BytesFormat): string {
  if (how === "Hex") {
    let s = "0x";
    for (const x of b) s += x.toString(16).padStart(2, "0");
    return s;
  }
  if (how === "Binary") {
    const parts: string[] = [];
    for (const x of b) parts.push(x.toString(2).padStart(8, "0"));
    return parts.join(" ");
  }
  return sizeText(b.length);
}

// JSON text of a cell: BigInt and bytes have no JSON form of their own.
export function cellJson(c: Cell): unknown {
  if (typeof c === "bigint") return c.toString();
  if (c instanceof Uint8Array) return formatBytes(c, "Hex");
  if (Array.isArray(c)) return c.map(cellJson);
  if (c && typeof c === "object") return Object.fromEntries(Object.entries(c).map(([k, v]) => [k, cellJson(v)]));
  return c;
}

// The cell as the grid shows it; `float32` marks a single-precision column. Null is left to the caller,
// which draws it apart.
export function cellText(c: Cell, o: DisplayOptions, float32 = false): string {
  if (c === null) return "NULL";
  switch (typeof c) {
    case "string":
      return c;
    case "number":
      return numberText(c, o, float32);
    case "bigint":
      return o.groupNumbers ? grouper(o.locale).format(c) : c.toString();
    case "boolean":
      return c ? "true" : "false";
  }
  if (c instanceof Uint8Array) return formatBytes(c, o.bytes);
  return JSON.stringify(cellJson(c));
}

// Plain text of a cell for copying: never grouped, bytes in hex.
export function cellPlain(c: Cell): string {
  if (c === null) return "";
  if (typeof c === "string") return c;
  if (typeof c === "number" || typeof c === "bigint" || typeof c === "boolean") return String(c);
  if (c instanceof Uint8Array) return formatBytes(c, "Hex");
  return JSON.stringify(cellJson(c));
}

// Transforms run per visible cell: one coder each, not one per call.
const encoder = new TextEncoder();
const strictUtf8 = new TextDecoder("utf-8", { fatal: true });

function asText(c: Cell): string {
  return c instanceof Uint8Array ? utf8.decode(c) : cellPlain(c);
}

// A transform that does not apply to the value shows the value unchanged.
export function applyTransform(c: Cell, t: Transform): Cell {
  if (c === null) return c;
  try {
    switch (t) {
      case "unix-seconds":
      case "unix-milliseconds": {
        const n = Number(typeof c === "string" ? c.trim() : c);
        if (!Number.isFinite(n)) return c;
        const d = new Date(t === "unix-seconds" ? n * 1000 : n);
        return Number.isNaN(d.getTime()) ? c : d.toISOString();
      }
      case "json":
        return JSON.stringify(JSON.parse(asText(c)), null, 2);
      case "hex":
        return c instanceof Uint8Array ? formatBytes(c, "Hex") : formatBytes(encoder.encode(asText(c)), "Hex");
      case "base64-decode": {
        const bin = atob(asText(c).trim());
        const bytes = Uint8Array.from(bin, (ch) => ch.charCodeAt(0));
        return strictUtf8.decode(bytes);
      }
      case "url-decode":
        return decodeURIComponent(asText(c));
    }
  } catch {
    return c;
  }
  return c;
}
