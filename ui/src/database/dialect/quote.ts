import { cellJson, formatBytes } from "../results/format";
import type { Cell } from "../results/decode";
import type { TableRef } from "./types";

// Doubling the quote character is the one escape every engine family accepts inside quoted names.
export const quoteWith = (q: string) => (name: string) => q + name.split(q).join(q + q) + q;

// `schema.name`, or the bare name where the table has no schema.
export const qualifiedWith = (ident: (name: string) => string) => (t: TableRef) =>
  t.schema ? `${ident(t.schema)}.${ident(t.name)}` : ident(t.name);

export const limitOffset = (limit: number, offset: number) => `LIMIT ${limit} OFFSET ${offset}`;

export interface LiteralStyle {
  // How an engine writes a byte string literal, from its hex digits.
  bytes(hex: string): string;
  // The engine reads a backslash in a string literal as an escape, so it is doubled.
  backslash: boolean;
  // A text holding a backslash, written where the engine's reading of it depends on a session mode.
  backslashText?(text: string): string;
  trueText: string;
  falseText: string;
  // A number that is not whole (or not finite) in its shortest text, as the engine reads it back exactly.
  fraction(text: string): string;
}

// A byte string literal's hex digits, from bytes or from the UTF-8 of a text.
export const hexOf = (v: Uint8Array | string) => formatBytes(typeof v === "string" ? new TextEncoder().encode(v) : v, "Hex").slice(2);

export function literal(v: Cell, s: LiteralStyle): string {
  if (v === null) return "NULL";
  switch (typeof v) {
    case "number":
      return Number.isInteger(v) ? String(v) : s.fraction(String(v));
    case "bigint":
      return v.toString();
    case "boolean":
      return v ? s.trueText : s.falseText;
    case "string": {
      if (s.backslashText && v.includes("\\")) return s.backslashText(v);
      let body = v.split("'").join("''");
      if (s.backslash) body = body.split("\\").join("\\\\");
      return `'${body}'`;
    }
  }
  if (v instanceof Uint8Array) return s.bytes(hexOf(v));
  return literal(JSON.stringify(cellJson(v)), s);
}
