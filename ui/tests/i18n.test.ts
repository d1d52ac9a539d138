import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { DICTIONARIES } from "../src/i18n";
import { en } from "../src/i18n/en";

const placeholders = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

function sources(dir: string): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) return name === "i18n" ? [] : sources(path);
    return /\.tsx?$/.test(name) ? [path] : [];
  });
}

// Every t("key", {vars}) call in the pages, with the names of the values it passes.
const calls = sources(join(__dirname, "../src")).flatMap((path) =>
  [...readFileSync(path, "utf8").matchAll(/\bt\(\s*"([\w.]+)"\s*(?:,\s*\{([^}]*)\})?\s*\)/g)].map((m) => ({
    where: `${path.slice(path.indexOf("src/"))}: t("${m[1]}")`,
    key: m[1],
    vars: (m[2] ?? "")
      .split(",")
      .map((v) => v.split(":")[0].trim())
      // Only names: the rest of a value's expression (a string holding ", " say) is not one.
      .filter((v) => /^\w+$/.test(v))
      .sort(),
  })),
);

describe("translations", () => {
  it("English fills exactly the values that each call in the pages passes", () => {
    expect(calls.length).toBeGreaterThan(100);
    for (const c of calls) {
      const text = (en as Record<string, string>)[c.key];
      expect(text, c.where).toBeTypeOf("string");
      expect(text.trim(), c.where).not.toBe("");
      expect(placeholders(text), c.where).toEqual(c.vars);
    }
  });

  it.each(Object.keys(DICTIONARIES).filter((lang) => lang !== "en"))("%s has every English text with the same placeholders", (lang) => {
    const dict = DICTIONARIES[lang as keyof typeof DICTIONARIES] as Record<string, string>;
    expect(Object.keys(dict).sort()).toEqual(Object.keys(en).sort());
    for (const [k, v] of Object.entries(en)) {
      expect(dict[k].trim(), `${lang} ${k}`).not.toBe("");
      expect(placeholders(dict[k]), `${lang} ${k}`).toEqual(placeholders(v));
    }
  });
});
