import { useEffect, useState, useSyncExternalStore } from "react";
import { errorText } from "../bridge/client";
import { t } from "../i18n";
import { Modal } from "./Modal";

// Message boxes are drawn by the page, never by the native dialog facility.
export interface MessageSpec {
  title: string;
  text: string;
  // Read again while the box is open, for a text that tells of work going on (rows inserted so far).
  liveText?: () => string;
  kind?: "info" | "warning" | "error";
  buttons?: { id: string; label: string; primary?: boolean; danger?: boolean }[];
}

interface Open extends MessageSpec {
  resolve: (id: string | null) => void;
  seq: number;
}

// A box that shows while a key is held down takes nothing from that press: not its repeats, its keypress or its
// release. The key that asked the question (Enter in a field, on a header) would otherwise answer it at once,
// since the box's default button has the focus before the press is over.
let shown: Open | undefined;
const held = new Set<string>();
let stale = new Set<string>();
const keyOf = (e: KeyboardEvent) => e.code || e.key;
function keyGuard(e: KeyboardEvent) {
  const key = keyOf(e);
  if (shown && stale.has(key)) {
    e.preventDefault();
    e.stopImmediatePropagation();
  }
  if (e.type === "keydown") held.add(key);
  else if (e.type === "keyup") {
    held.delete(key);
    stale.delete(key);
  }
}
if (typeof window !== "undefined") {
  for (const type of ["keydown", "keypress", "keyup"]) window.addEventListener(type, keyGuard as EventListener, true);
  // A key released while the window was not focused sends no keyup here.
  window.addEventListener("blur", () => {
    held.clear();
    stale.clear();
  });
}

const LIVE_TEXT_MS = 250;

let queue: Open[] = [];
let seq = 0;
const subs = new Set<() => void>();
const notify = () => {
  if (queue[0] !== shown) {
    shown = queue[0];
    stale = new Set(held);
  }
  subs.forEach((fn) => fn());
};

export function showMessage(spec: MessageSpec): Promise<string | null> {
  return new Promise((resolve) => {
    queue = [...queue, { ...spec, resolve, seq: ++seq }];
    notify();
  });
}

export const showError = (title: string, text: string) =>
  showMessage({ title, text, kind: "error", buttons: [{ id: "ok", label: t("common.ok"), primary: true }] });

export async function confirm(title: string, text: string, action: string, danger = false): Promise<boolean> {
  const r = await showMessage({
    title,
    text,
    kind: "warning",
    buttons: [
      { id: "cancel", label: t("common.cancel") },
      { id: "ok", label: action, primary: !danger, danger },
    ],
  });
  return r === "ok";
}

export const confirmDelete = (title: string, name: string) => confirm(title, t("delete.text", { name }), t("menu.delete"), true);

// Runs a change; a failure shows `title` with the error's text and answers false.
export async function attempt(title: string, fn: () => Promise<unknown>): Promise<boolean> {
  try {
    await fn();
    return true;
  } catch (e) {
    await showError(title, errorText(e));
    return false;
  }
}

// Answers every open box with no choice; used when the page goes away.
export function dismissAllMessages(): void {
  const open = queue;
  held.clear();
  queue = [];
  notify();
  open.forEach((m) => m.resolve(null));
}

function close(id: string | null) {
  const [top, ...rest] = queue;
  if (!top) return;
  queue = rest;
  notify();
  top.resolve(id);
}

export function MessageBoxHost() {
  const current = useSyncExternalStore(
    (fn) => {
      subs.add(fn);
      return () => subs.delete(fn);
    },
    () => queue[0],
  );
  const [, redraw] = useState(0);
  useEffect(() => {
    if (!current?.liveText) return;
    const timer = setInterval(() => redraw((n) => n + 1), LIVE_TEXT_MS);
    return () => clearInterval(timer);
  }, [current]);
  if (!current) return null;
  const buttons = current.buttons ?? [{ id: "ok", label: t("common.ok"), primary: true }];
  // Enter gives the safe answer: the primary button unless it destroys, else the first that does not.
  const safe = buttons.find((b) => b.primary && !b.danger) ?? buttons.find((b) => !b.danger);
  return (
    <Modal
      focusKey={current.seq}
      className={`message-box ${current.kind ?? "info"}`}
      role="alertdialog"
      labelledBy="mb-title"
      onCancel={() => close(null)}
    >
      <div className="message-icon" aria-hidden>
        {current.kind === "error" ? "!" : current.kind === "warning" ? "!" : "i"}
      </div>
      <div className="message-body">
        <h2 id="mb-title">{current.title}</h2>
        <p className="message-text">{current.liveText ? current.liveText() : current.text}</p>
        <div className="message-buttons">
          {buttons.map((b) => (
            <button
              key={b.id}
              data-default={b === safe ? "" : undefined}
              className={b.danger ? "btn danger" : b.primary ? "btn primary" : "btn"}
              onClick={() => close(b.id)}
            >
              {b.label}
            </button>
          ))}
        </div>
      </div>
    </Modal>
  );
}
