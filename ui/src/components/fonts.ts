import latin400 from "@fontsource/jetbrains-mono/files/jetbrains-mono-latin-400-normal.woff2?url";
import latin700 from "@fontsource/jetbrains-mono/files/jetbrains-mono-latin-700-normal.woff2?url";
import ext400 from "@fontsource/jetbrains-mono/files/jetbrains-mono-latin-ext-400-normal.woff2?url";
import ext700 from "@fontsource/jetbrains-mono/files/jetbrains-mono-latin-ext-700-normal.woff2?url";

const LATIN = "U+0000-00FF, U+0131, U+0152-0153, U+02BB-02BC, U+02C6, U+02DA, U+02DC, U+2000-206F, U+20AC, U+2122, U+2212, U+2215";
const LATIN_EXT =
  "U+0100-02AF, U+0304, U+0308, U+0329, U+1E00-1E9F, U+1EF2-1EFF, U+2020, U+20A0-20AB, U+20AD-20C0, U+2113, U+2C60-2C7F, U+A720-A7FF";

// The embedded editor font, registered under the name the "EditorFontFamily" preference uses.
export function registerEmbeddedFonts(): void {
  if (typeof FontFace === "undefined") return;
  const faces: [string, string, string][] = [
    [latin400, "400", LATIN],
    [latin700, "700", LATIN],
    [ext400, "400", LATIN_EXT],
    [ext700, "700", LATIN_EXT],
  ];
  for (const [url, weight, unicodeRange] of faces) {
    document.fonts.add(new FontFace("JetBrainsMono", `url(${url}) format("woff2")`, { weight, unicodeRange, display: "swap" }));
  }
}
