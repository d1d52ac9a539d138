import { useEffect, useState, type MouseEvent as ReactMouseEvent, type ReactNode } from "react";
import { readTitlebarHeight, setItem } from "../base/prefs";
import { bridge } from "../bridge/client";

// Controls inside the row keep their own clicks; the rest of it is the window's title bar.
const INTERACTIVE = "button, a, input, select, textarea, [role='button']";
const DRAG_THRESHOLD = 4;

// A press that moves past the threshold hands the window to the window manager; a double click
// maximises or restores it, as a native title bar does.
function dragWindow(e: ReactMouseEvent) {
  if (e.button !== 0 || (e.target as Element).closest(INTERACTIVE)) return;
  const x = e.screenX;
  const y = e.screenY;
  const onMove = (m: MouseEvent) => {
    if ((m.buttons & 1) === 0) return stop();
    if (Math.abs(m.screenX - x) + Math.abs(m.screenY - y) < DRAG_THRESHOLD) return;
    stop();
    bridge()
      .window.startDragging()
      .catch(() => {});
  };
  const stop = () => {
    window.removeEventListener("mousemove", onMove);
    window.removeEventListener("mouseup", stop);
  };
  window.addEventListener("mousemove", onMove);
  window.addEventListener("mouseup", stop);
}

function toggleMaximize(e: ReactMouseEvent) {
  if ((e.target as Element).closest(INTERACTIVE)) return;
  bridge()
    .window.toggleMaximize()
    .catch(() => {});
}

// The window's title bar, drawn by the page: the title and its action buttons, with the shell's
// menu and window buttons laid over its ends. Its height comes from storage at once and is
// corrected by the shell.
export function TitleRow({ title, actions }: { title: string; actions?: ReactNode }) {
  const [height, setHeight] = useState(readTitlebarHeight);

  useEffect(() => {
    let live = true;
    bridge()
      .invoke("get_macos_titlebar_height")
      .then((h) => {
        if (!live || typeof h !== "number") return;
        setHeight((cur) => {
          if (h !== cur) setItem("macos-titlebar-height", String(h));
          return h;
        });
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  useEffect(() => {
    document.title = title;
    bridge()
      .window.setTitle(title)
      .catch(() => {});
  }, [title]);

  return (
    <header
      className={actions ? "title-row with-actions" : "title-row"}
      data-qx-drag-region
      style={{ height, minHeight: height }}
      onMouseDown={dragWindow}
      onDoubleClick={toggleMaximize}
    >
      <div className="title-text">{title}</div>
      {actions && <div className="title-actions">{actions}</div>}
    </header>
  );
}
