import { StrictMode, type ReactNode } from "react";
import { createRoot, type Root } from "react-dom/client";
import { readZoom, setItem, stepZoom, ZOOM_STEP } from "../base/prefs";
import { EV } from "../base/events";
import { bridge } from "../bridge/client";
import { reloadTranslation, t } from "../i18n";
import { registerEmbeddedFonts } from "./fonts";
import { MessageBoxHost } from "./MessageBox";
import { modalOpen } from "./Modal";
import "./theme.css";

let root: Root | null = null;
let closing = false;

// Unmounts the page, stops its listeners, then lets the window go.
export async function closePage(): Promise<void> {
  if (closing) return;
  closing = true;
  root?.unmount();
  root = null;
  bridge().unlistenAll();
  await bridge()
    .window.close()
    .catch(() => {});
  // Once asked, the shell closes the window; a later call (a close it refused) asks again.
  closing = false;
}

const MENU_KEYS = [
  "about",
  "settings",
  "quit",
  "edit",
  "undo",
  "redo",
  "cut",
  "copy",
  "paste",
  "selectAll",
  "view",
  "fullscreen",
  "window",
  "minimize",
  "maximize",
] as const;

// The shell's menu bar in the chosen language: sent at the start of every page and after every change of language.
export function syncAppMenu(): Promise<void> {
  const texts = Object.fromEntries(MENU_KEYS.map((k) => [k, t(`appMenu.${k}`)]));
  return bridge()
    .invoke("shell:set_menu_texts", { texts })
    .then(
      () => {},
      () => {},
    );
}

// Ctrl stands in for the Command key of the shortcuts.
export function installWindowShortcuts(): void {
  window.addEventListener("keydown", (e) => {
    if (modalOpen() || !e.ctrlKey || e.shiftKey || e.altKey) return;
    const k = e.key.toLowerCase();
    if (k === "w") {
      e.preventDefault();
      void closePage();
    } else if (k === "n") {
      e.preventDefault();
      bridge()
        .invoke("show_connections_window")
        .catch(() => {});
    }
  });
}

export const ZOOM_CHANGED = "qx-zoom-changed";

// The zoom of every window, as the settings' zoom buttons set it; kept in "zoom".
export function setZoom(percent: number): void {
  bridge()
    .window.setZoom(percent / 100)
    .catch(() => {});
  setItem("zoom", String(percent));
  window.dispatchEvent(new Event(ZOOM_CHANGED));
}

// Ctrl+= (or Ctrl++) and Ctrl+- step the zoom, Ctrl+0 resets it; taken before an editor sees them.
export function installZoomShortcuts(): void {
  window.addEventListener(
    "keydown",
    (e) => {
      if (!e.ctrlKey || e.altKey || e.metaKey) return;
      const next =
        e.key === "=" || e.key === "+"
          ? stepZoom(readZoom(), ZOOM_STEP)
          : e.key === "-"
            ? stepZoom(readZoom(), -ZOOM_STEP)
            : e.key === "0"
              ? 100
              : null;
      if (next === null) return;
      e.preventDefault();
      e.stopPropagation();
      setZoom(next);
    },
    true,
  );
}

export interface StartOptions {
  shortcuts: boolean;
}

// The start of every page, in its fixed order.
export function startPage(content: ReactNode, opts: StartOptions): void {
  const b = bridge();
  b.listen(EV.refreshTranslation, () => {
    reloadTranslation();
    void syncAppMenu();
  });
  // The event can arrive before another window's storage write reaches this page's process;
  // the storage event comes once it has.
  window.addEventListener("storage", (e) => {
    if (e.key === null || e.key === "language" || e.key === "formatTableNumber") {
      reloadTranslation();
      void syncAppMenu();
    }
  });
  reloadTranslation();

  const zoom = readZoom();
  if (zoom !== 100) b.window.setZoom(zoom / 100).catch(() => {});

  b.window.show().catch(() => {});
  void syncAppMenu();

  const stop = (e: Event) => e.preventDefault();
  document.addEventListener("contextmenu", stop);
  document.addEventListener("dragover", stop);
  document.addEventListener("drop", stop);

  if (opts.shortcuts) installWindowShortcuts();
  installZoomShortcuts();

  registerEmbeddedFonts();
  root = createRoot(document.getElementById("root")!);
  root.render(
    <StrictMode>
      {content}
      <MessageBoxHost />
    </StrictMode>,
  );
}
