import { beforeEach, describe, expect, it } from "vitest";
import { readEditorFontOptions, readLanguage, readTitlebarHeight, readZoom, stepZoom, systemLanguage } from "../src/base/prefs";

beforeEach(() => localStorage.clear());

describe("preferences read from web storage", () => {
  it.each([
    [null, 100],
    ["120", 120],
    ["80", 80],
    ["200", 200],
    ["300", 100],
    ["79", 100],
    ["abc", 100],
    ["", 100],
  ])("zoom %j reads as %d", (stored, want) => {
    if (stored !== null) localStorage.setItem("zoom", stored);
    expect(readZoom()).toBe(want);
  });

  it.each([
    [null, 32],
    ["10", 16],
    ["100", 64],
    ["x", 32],
    ["40", 40],
  ])("title bar height %j reads as %d", (stored, want) => {
    if (stored !== null) localStorage.setItem("macos-titlebar-height", stored);
    expect(readTitlebarHeight()).toBe(want);
  });

  it("zoom steps stop at 80 and 200", () => {
    expect(stepZoom(90, -10)).toBe(80);
    expect(stepZoom(80, -10)).toBe(80);
    expect(stepZoom(200, 10)).toBe(200);
  });

  it("editor font options clamp and default", () => {
    expect(readEditorFontOptions()).toEqual({ family: "JetBrainsMono", size: 13, lineHeight: 22, wordWrap: "on" });
    localStorage.setItem("EditorFontSize", "40");
    localStorage.setItem("EditorLineHeight", "3");
    localStorage.setItem("EditorWordWrap", "off");
    localStorage.setItem("EditorFontFamily", "Fira Code");
    expect(readEditorFontOptions()).toEqual({ family: "Fira Code", size: 26, lineHeight: 14, wordWrap: "off" });
  });

  it("a stored language wins; anything else falls back to the system's first mapped language", () => {
    localStorage.setItem("language", "ja");
    expect(readLanguage()).toBe("ja");
    expect(systemLanguage(["pt-BR", "FR-fr", "de"])).toBe("fr-FR");
    expect(systemLanguage(["zh-CN"])).toBe("zh-CN");
    expect(systemLanguage(["zh-TW", "es"])).toBe("en");
    expect(systemLanguage(["EN-US"])).toBe("en");
  });
});
