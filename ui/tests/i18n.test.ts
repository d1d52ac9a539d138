import { describe, expect, it } from "vitest";
import { DICTIONARIES } from "../src/i18n";
import { en } from "../src/i18n/en";

const placeholders = (s: string) => [...s.matchAll(/\{(\w+)\}/g)].map((m) => m[1]).sort();

describe("translations", () => {
  it.each(Object.keys(DICTIONARIES))("%s has every text with the same placeholders", (lang) => {
    const dict = DICTIONARIES[lang as keyof typeof DICTIONARIES] as Record<string, string>;
    expect(Object.keys(dict).sort()).toEqual(Object.keys(en).sort());
    for (const [k, v] of Object.entries(en)) {
      expect(dict[k].trim(), `${lang} ${k}`).not.toBe("");
      expect(placeholders(dict[k]), `${lang} ${k}`).toEqual(placeholders(v));
    }
  });
});
