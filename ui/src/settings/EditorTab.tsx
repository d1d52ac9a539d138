import { useEffect, useRef, useState } from "react";
import { EV } from "../base/events";
import {
  clamp,
  DEFAULT_EDITOR_FONT,
  EDITOR_FONT_SIZE,
  EDITOR_LINE_HEIGHT,
  readEditorFontOptions,
  setItem,
  type Range,
} from "../base/prefs";
import { bridge } from "../bridge/client";
import { t } from "../i18n";
import { Row, Section } from "./layout";

const SEPARATOR = "\u2014";

export function EditorTab() {
  const b = bridge();
  const [opts, setOpts] = useState(readEditorFontOptions);
  const [families, setFamilies] = useState<string[]>([]);

  useEffect(() => {
    b.invoke("font_families").then(setFamilies, () => {});
    return b.listen(EV.refreshEditorFontOptions, () => setOpts(readEditorFontOptions()));
  }, [b]);

  const store = (key: string, value: string) => {
    setItem(key, value);
    setOpts(readEditorFontOptions());
    b.emit(EV.refreshEditorFontOptions).catch(() => {});
  };

  const numberField = (key: string, value: number, range: Range) => (
    <NumberField value={value} range={range} onCommit={(n) => store(key, String(n))} />
  );

  return (
    <>
      <Section title={t("editor.font")}>
        <Row label={t("editor.fontFamily")}>
          <select
            className="select"
            value={opts.family}
            onChange={(e) => e.target.value !== SEPARATOR && store("EditorFontFamily", e.target.value)}
          >
            <option value={DEFAULT_EDITOR_FONT}>{DEFAULT_EDITOR_FONT}</option>
            {families.length > 0 && (
              <option disabled value={SEPARATOR}>
                ──────────
              </option>
            )}
            {!families.includes(opts.family) && opts.family !== DEFAULT_EDITOR_FONT && <option value={opts.family}>{opts.family}</option>}
            {families.map((f, i) => (
              <option key={`${f}-${i}`} value={f}>
                {f}
              </option>
            ))}
          </select>
        </Row>
        <Row label={t("editor.fontSize")}>{numberField("EditorFontSize", opts.size, EDITOR_FONT_SIZE)}</Row>
        <Row label={t("editor.lineHeight")}>{numberField("EditorLineHeight", opts.lineHeight, EDITOR_LINE_HEIGHT)}</Row>
        <Row label={t("editor.wordWrap")}>
          <label className="check">
            <input
              type="checkbox"
              checked={opts.wordWrap === "on"}
              onChange={(e) => store("EditorWordWrap", e.target.checked ? "on" : "off")}
            />
            {t("editor.wordWrapHint")}
          </label>
        </Row>
      </Section>
      <Section title={t("editor.preview")}>
        <pre
          className="font-preview"
          style={{
            fontFamily: `"${opts.family}", var(--mono)`,
            fontSize: opts.size,
            lineHeight: `${opts.lineHeight}px`,
            whiteSpace: opts.wordWrap === "on" ? "pre-wrap" : "pre",
          }}
        >
          {
            "SELECT id, name, created_at\nFROM customers\nWHERE country = 'DE' AND created_at >= now() - interval '30 days'\nORDER BY created_at DESC\nLIMIT 100;"
          }
        </pre>
      </Section>
    </>
  );
}

// A typed size is only a draft until it is committed (Enter, leaving the field): clamping each keystroke would turn
// the "1" of "14" into the minimum before the "4" arrives. An out-of-range value is clamped then, and said so.
function NumberField({ value, range, onCommit }: { value: number; range: Range; onCommit: (n: number) => void }) {
  const [draft, setDraft] = useState<string | null>(null);
  const [note, setNote] = useState("");
  const pending = useRef<{ draft: string | null; commit: () => void }>({ draft: null, commit: () => {} });

  const commit = () => {
    const text = pending.current.draft;
    if (text === null) return;
    pending.current.draft = null;
    setDraft(null);
    const n = parseInt(text, 10);
    if (Number.isNaN(n)) return setNote("");
    const kept = clamp(n, range);
    setNote(kept === n ? "" : t("editor.outOfRange", { value: n, min: range.min, max: range.max, kept }));
    onCommit(kept);
  };
  pending.current.commit = commit;

  // A window closed with the field still focused sees no blur.
  useEffect(() => {
    const flush = () => pending.current.commit();
    window.addEventListener("pagehide", flush);
    return () => {
      window.removeEventListener("pagehide", flush);
      flush();
    };
  }, []);

  return (
    <>
      <input
        className="input narrow"
        type="number"
        min={range.min}
        max={range.max}
        value={draft ?? value}
        onChange={(e) => {
          pending.current.draft = e.target.value;
          setDraft(e.target.value);
        }}
        onKeyDown={(e) => e.key === "Enter" && commit()}
        onBlur={commit}
      />
      {note && (
        <div className="muted hint" role="status">
          {note}
        </div>
      )}
    </>
  );
}
