import { useEffect, useState, type ReactNode } from "react";
import { readTitlebarHeight, setItem } from "../base/prefs";
import { bridge } from "../bridge/client";

// The row beneath the hidden native title bar: a drag region with the page's title and
// its action buttons. Its height comes from storage at once and is corrected by the shell.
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
    <header className={actions ? "title-row with-actions" : "title-row"} data-qx-drag-region style={{ height, minHeight: height }}>
      <div className="title-text">{title}</div>
      {actions && <div className="title-actions">{actions}</div>}
    </header>
  );
}
