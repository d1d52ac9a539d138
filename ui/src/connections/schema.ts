// A settings record described as a table of fields in declaration order. One walker
// normalises any value to the exact form the core writes (every key, declaration order,
// null for absent), and one renderer draws the form; no kind has code of its own.

export type Field =
  | { key: string; t: "text"; init?: string; secret?: boolean; multiline?: boolean; file?: FileHint; label?: string }
  | {
      key: string;
      t: "optText";
      init?: string;
      secret?: boolean;
      multiline?: boolean;
      file?: FileHint;
      label?: string;
      placeholder?: string;
    }
  | { key: string; t: "port"; init?: number; label?: string; placeholder?: string }
  | { key: string; t: "bool"; init?: boolean; label?: string }
  | { key: string; t: "enum"; values: readonly string[]; init: string; label?: string }
  | { key: string; t: "record"; fields: readonly Field[]; optional?: boolean; label?: string }
  | {
      key: string;
      t: "union";
      variants: readonly Variant[];
      init: string;
      optional?: boolean;
      aliases?: Record<string, string>;
      label?: string;
    };

export interface Variant {
  name: string;
  fields: readonly Field[] | null; // null: a variant without data, written as {"type": name}
}

// Fields whose value is usually the text of a file the user picks.
export type FileHint = "pem" | "key" | "json";

export type Json = null | boolean | number | string | Json[] | { [k: string]: Json };
export type Obj = { [k: string]: Json };

const isObj = (v: unknown): v is Obj => typeof v === "object" && v !== null && !Array.isArray(v);

function normalizeField(f: Field, v: unknown): Json {
  switch (f.t) {
    case "text":
      return typeof v === "string" ? v : (f.init ?? "");
    case "optText":
      return typeof v === "string" ? v : null;
    case "port":
      return Number.isInteger(v) && (v as number) >= 0 && (v as number) <= 65535 ? (v as number) : null;
    case "bool":
      return typeof v === "boolean" ? v : (f.init ?? false);
    case "enum":
      return typeof v === "string" && f.values.includes(v) ? v : f.init;
    case "record":
      if (f.optional && !isObj(v)) return null;
      return normalizeRecord(f.fields, v);
    case "union": {
      const name = isObj(v) && typeof v.type === "string" ? (f.aliases?.[v.type] ?? v.type) : undefined;
      const variant = f.variants.find((x) => x.name === name);
      if (!variant) return f.optional ? null : makeVariant(f, f.init);
      if (!variant.fields) return { type: variant.name };
      return { type: variant.name, options: normalizeRecord(variant.fields, (v as Obj).options) };
    }
  }
}

export function normalizeRecord(fields: readonly Field[], v: unknown): Obj {
  const src = isObj(v) ? v : {};
  const out: Obj = {};
  for (const f of fields) out[f.key] = normalizeField(f, src[f.key]);
  return out;
}

// The value a new form starts from: `init` where given, else the field's empty value.
export function initialRecord(fields: readonly Field[]): Obj {
  const out: Obj = {};
  for (const f of fields) out[f.key] = initialField(f);
  return out;
}

function initialField(f: Field): Json {
  switch (f.t) {
    case "text":
      return f.init ?? "";
    case "optText":
      return f.init ?? null;
    case "port":
      return f.init ?? null;
    case "bool":
      return f.init ?? false;
    case "enum":
      return f.init;
    case "record":
      return f.optional ? null : initialRecord(f.fields);
    case "union":
      return f.optional ? null : makeVariant(f, f.init);
  }
}

export function makeVariant(f: Extract<Field, { t: "union" }>, name: string): Obj {
  const variant = f.variants.find((x) => x.name === name) ?? f.variants[0];
  return variant.fields ? { type: variant.name, options: initialRecord(variant.fields) } : { type: variant.name };
}

// Immutable update of the value at `path` (keys of nested records).
export function setPath(obj: Obj, path: readonly string[], value: Json): Obj {
  if (path.length === 0) return obj;
  const [head, ...rest] = path;
  const child = obj[head];
  return { ...obj, [head]: rest.length === 0 ? value : setPath(isObj(child) ? child : {}, rest, value) };
}
