import { useEffectEvent, useLayoutEffect, useRef, useState, type ReactNode } from "react";
import { bridge } from "../bridge/client";

// Every modal of the pages goes through here: it takes the focus when it opens, keeps Tab and the keys inside
// while it is open (the window's own shortcuts stand still meanwhile, the shell's accelerators too), closes on
// Escape as its safe answer, and gives the focus back to what opened it once it closes.

interface Layer {
  box: HTMLElement;
  cancel: () => void;
}

// The open modals, the one in front last.
const layers: Layer[] = [];

// Where the focus goes when what opened a modal is gone once it closes: the page's main pane.
let fallback: (() => void) | null = null;
export function setFocusFallback(fn: (() => void) | null): void {
  fallback = fn;
}

// True while a modal is open: the window's shortcuts then leave the keys to it.
export const modalOpen = (): boolean => layers.length > 0;

const FOCUSABLE =
  "a[href], button:not([disabled]), input:not([disabled]):not([type='hidden']), select:not([disabled]), " +
  "textarea:not([disabled]), [tabindex]:not([tabindex='-1'])";

function focusables(box: HTMLElement): HTMLElement[] {
  return Array.from(box.querySelectorAll<HTMLElement>(FOCUSABLE)).filter((e) => e.tabIndex >= 0 && !e.closest("[hidden]"));
}

// The element marked as the modal's default, else its first control, else the box itself.
function enter(box: HTMLElement) {
  const target = box.querySelector<HTMLElement>("[data-default]:not([disabled])") ?? focusables(box)[0] ?? box;
  target.focus();
}

// The shell holds its own accelerators (quit, the menu, settings) back while its page shows a modal.
function tellShell(modal: boolean) {
  try {
    bridge()
      .invoke("shell:window_modal", { modal })
      .catch(() => {});
  } catch {
    /* no bridge: a page test without one */
  }
}

// A key aimed behind the front modal (the focus fell out of it, or never got in) goes to it instead.
function keyBehind(e: KeyboardEvent) {
  const top = layers[layers.length - 1];
  if (!top || top.box.contains(e.target as Node)) return;
  e.preventDefault();
  e.stopImmediatePropagation();
  if (e.key === "Escape") top.cancel();
  else enter(top.box);
}

// The focus moved behind the front modal (a pane that took it when its rows came): back into the modal.
function focusBehind(e: FocusEvent) {
  const top = layers[layers.length - 1];
  if (!top || !(e.target instanceof Node) || top.box.contains(e.target)) return;
  // To the control it left, where it left one inside.
  const left = e.relatedTarget;
  if (left instanceof HTMLElement && top.box.contains(left)) left.focus();
  else enter(top.box);
}

if (typeof window !== "undefined") {
  // Registered as the page's scripts load, so before any window shortcut of the pages.
  window.addEventListener("keydown", keyBehind, true);
  document.addEventListener("focusin", focusBehind, true);
}

// Until the focus moves on, a return to an element that the closing action then removes (the tab it closed, the
// button it hid) passes the focus on to the page's main pane instead of the document's body.
let stopWatching: (() => void) | null = null;
function giveBack(to: Element | null) {
  stopWatching?.();
  const back = () => {
    if (layers.length > 0) return true;
    if (to instanceof HTMLElement && to !== document.body && to.isConnected) {
      to.focus();
      if (document.activeElement === to || to.contains(document.activeElement)) return false;
    }
    fallback?.();
    return true;
  };
  if (back() || !(to instanceof HTMLElement) || to === document.body) return;
  const observer = new MutationObserver(() => {
    if (to.isConnected && to.contains(document.activeElement)) return;
    stop();
    if (layers.length === 0 && (document.activeElement === null || document.activeElement === document.body)) fallback?.();
  });
  // A move of the focus, a key or a press ends the closing action's part.
  const stop = () => {
    observer.disconnect();
    document.removeEventListener("focusin", moved, true);
    window.removeEventListener("keydown", stop, true);
    window.removeEventListener("mousedown", stop, true);
    if (stopWatching === stop) stopWatching = null;
  };
  const moved = (e: FocusEvent) => {
    if (e.target !== to) stop();
  };
  observer.observe(document.body, { childList: true, subtree: true, attributes: true, attributeFilter: ["disabled", "hidden"] });
  document.addEventListener("focusin", moved, true);
  window.addEventListener("keydown", stop, true);
  window.addEventListener("mousedown", stop, true);
  stopWatching = stop;
}

// A modal box over the page. `onCancel` is its safe answer, given by Escape; a press on the backdrop gives
// `onBackdrop` where the modal has one. A control marked `data-default` takes the focus when it opens, and again
// when `focusKey` changes (the next question of a queue shown in the same box).
export function Modal(p: {
  className: string;
  role?: "dialog" | "alertdialog";
  label?: string;
  labelledBy?: string;
  onCancel: () => void;
  onBackdrop?: () => void;
  focusKey?: unknown;
  children: ReactNode;
}) {
  const box = useRef<HTMLDivElement>(null);
  // What had the focus as the modal was asked for, read before any control of the modal takes it.
  const [opener] = useState(() => document.activeElement);
  const cancel = useEffectEvent(() => p.onCancel());
  useLayoutEffect(() => {
    const layer: Layer = { box: box.current!, cancel };
    layers.push(layer);
    if (layers.length === 1) tellShell(true);
    if (!layer.box.contains(document.activeElement)) enter(layer.box);
    return () => {
      layers.splice(layers.indexOf(layer), 1);
      if (layers.length === 0) tellShell(false);
      // After the box has left the document, which drops the focus that was in it.
      queueMicrotask(() => giveBack(opener));
    };
  }, [opener]);
  useLayoutEffect(() => {
    if (p.focusKey !== undefined) enter(box.current!);
  }, [p.focusKey]);

  const onKeyDown = (e: React.KeyboardEvent<HTMLDivElement>) => {
    // Keys stay with the modal; one a control took for itself (Tab in a code editor, Escape closing a list
    // it opened) is left to it.
    e.stopPropagation();
    if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
    if (e.key === "Escape") {
      e.preventDefault();
      p.onCancel();
    } else if (e.key === "Tab") {
      e.preventDefault();
      const list = focusables(e.currentTarget);
      if (list.length === 0) return;
      const at = list.findIndex((x) => x === document.activeElement || x.contains(document.activeElement));
      const next = at < 0 ? (e.shiftKey ? list.length - 1 : 0) : (at + (e.shiftKey ? -1 : 1) + list.length) % list.length;
      list[next].focus();
    }
  };

  return (
    <div
      className="modal-backdrop"
      onKeyDown={onKeyDown}
      onMouseDown={(e) => {
        if (e.target === e.currentTarget && p.onBackdrop) p.onBackdrop();
      }}
    >
      <div
        ref={box}
        className={p.className}
        role={p.role ?? "dialog"}
        aria-modal="true"
        aria-label={p.label}
        aria-labelledby={p.labelledBy}
        tabIndex={-1}
      >
        {p.children}
      </div>
    </div>
  );
}
