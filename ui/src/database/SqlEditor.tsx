import { useEffect, useRef } from "react";
import { EV } from "../base/events";
import { readEditorFontOptions, type EditorFontOptions } from "../base/prefs";
import { bridge } from "../bridge/client";
import { t } from "../i18n";
import type { monaco as Monaco } from "./monaco";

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

// Monaco is megabytes of script: loaded on the first editor, so the window and its tree do not wait for it.
let loading: Promise<typeof Monaco> | null = null;
const loadMonaco = () => (loading ??= import("./monaco").then((m) => m.monaco));

// The Monaco editor with the font preferences, following the light or dark scheme live.
export function SqlEditor(p: {
  initial: string;
  autoFocus?: boolean;
  onChange: (text: string) => void;
  onReady: (h: EditorHandle) => void;
  onRun: () => void;
  onRunAll: () => void;
}) {
  const host = useRef<HTMLDivElement>(null);
  const cb = useRef(p);
  cb.current = p;

  useEffect(() => {
    let dispose: (() => void) | null = null;
    let gone = false;
    void loadMonaco().then((monaco) => {
      if (!gone && host.current) dispose = mount(monaco, host.current);
    });
    return () => {
      gone = true;
      dispose?.();
    };
  }, []);

  const mount = (monaco: typeof Monaco, el: HTMLDivElement) => {
    const ed = monaco.editor.create(el, {
      value: cb.current.initial,
      language: "sql",
      theme: scheme(),
      automaticLayout: true,
      minimap: { enabled: false },
      scrollBeyondLastLine: false,
      ...fontOptions(readEditorFontOptions()),
    });
    const model = ed.getModel()!;
    const sub = ed.onDidChangeModelContent(() => cb.current.onChange(model.getValue()));
    // Actions, not `addCommand`: a command's key is bound for the whole page, so the last editor made would
    // take Ctrl+Enter from every other tab; an action's key holds only while its own editor has the focus.
    const runs = [
      ed.addAction({
        id: "qx.run",
        label: t("db.run"),
        keybindings: [monaco.KeyMod.CtrlCmd | monaco.KeyCode.Enter],
        run: () => cb.current.onRun(),
      }),
      ed.addAction({
        id: "qx.runAll",
        label: t("db.runAll"),
        keybindings: [monaco.KeyMod.CtrlCmd | monaco.KeyMod.Shift | monaco.KeyCode.Enter],
        run: () => cb.current.onRunAll(),
      }),
    ];
    const offFont = bridge().listen(EV.refreshEditorFontOptions, () => ed.updateOptions(fontOptions(readEditorFontOptions())));
    const mq = window.matchMedia?.("(prefers-color-scheme: dark)");
    const onScheme = () => monaco.editor.setTheme(scheme());
    mq?.addEventListener("change", onScheme);
    // Monaco comes a moment after the tab: typing meanwhile stays where it was.
    if (cb.current.autoFocus) ed.focus();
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
      runs.forEach((r) => r.dispose());
      offFont();
      mq?.removeEventListener("change", onScheme);
      ed.dispose();
    };
  };

  return <div className="sql-editor" ref={host} />;
}
