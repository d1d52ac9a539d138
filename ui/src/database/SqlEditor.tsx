import { useEffect, useRef } from "react";
import { EV } from "../base/events";
import { readEditorFontOptions, type EditorFontOptions } from "../base/prefs";
import { bridge } from "../bridge/client";
import { monaco } from "./monaco";

export interface EditorHandle {
  text(): string;
  setText(s: string): void;
  selection(): string;
  cursor(): { line: number; column: number };
}

const fontOptions = (o: EditorFontOptions) => ({
  fontFamily: `"${o.family}", "JetBrainsMono", monospace`,
  fontSize: o.size,
  lineHeight: o.lineHeight,
  wordWrap: o.wordWrap,
});

const scheme = () => (window.matchMedia?.("(prefers-color-scheme: dark)").matches ? "vs-dark" : "vs");

// The Monaco editor with the font preferences, following the light or dark scheme live.
export function SqlEditor(p: {
  initial: string;
  onChange: (text: string) => void;
  onReady: (h: EditorHandle) => void;
  onRun: () => void;
  onRunAll: () => void;
}) {
  const host = useRef<HTMLDivElement>(null);
  const cb = useRef(p);
  cb.current = p;

  useEffect(() => {
    const ed = monaco.editor.create(host.current!, {
      value: p.initial,
      language: "sql",
      theme: scheme(),
      automaticLayout: true,
      minimap: { enabled: false },
      scrollBeyondLastLine: false,
      ...fontOptions(readEditorFontOptions()),
    });
    const model = ed.getModel()!;
    const sub = ed.onDidChangeModelContent(() => cb.current.onChange(model.getValue()));
    ed.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyCode.Enter, () => cb.current.onRun());
    ed.addCommand(monaco.KeyMod.CtrlCmd | monaco.KeyMod.Shift | monaco.KeyCode.Enter, () => cb.current.onRunAll());
    const offFont = bridge().listen(EV.refreshEditorFontOptions, () => ed.updateOptions(fontOptions(readEditorFontOptions())));
    const mq = window.matchMedia?.("(prefers-color-scheme: dark)");
    const onScheme = () => monaco.editor.setTheme(scheme());
    mq?.addEventListener("change", onScheme);
    cb.current.onReady({
      text: () => model.getValue(),
      setText: (s) => model.setValue(s),
      selection: () => {
        const s = ed.getSelection();
        return s && !s.isEmpty() ? model.getValueInRange(s) : "";
      },
      cursor: () => {
        const pos = ed.getPosition();
        return { line: pos?.lineNumber ?? 1, column: pos?.column ?? 1 };
      },
    });
    return () => {
      sub.dispose();
      offFont();
      mq?.removeEventListener("change", onScheme);
      ed.dispose();
    };
  }, []); // eslint-disable-line react-hooks/exhaustive-deps

  return <div className="sql-editor" ref={host} />;
}
