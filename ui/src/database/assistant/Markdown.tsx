import { useState, type ReactNode } from "react";
import ReactMarkdown, { type Components } from "react-markdown";
import { bridge } from "../../bridge/client";
import { countText, t } from "../../i18n";

// Only web links open, in the system browser; anything else is shown as text.
export const safeLink = (href: string | undefined): string | null => {
  if (!href) return null;
  try {
    const u = new URL(href);
    return u.protocol === "http:" || u.protocol === "https:" ? u.href : null;
  } catch {
    return null;
  }
};

// A model's reply. It is outside input in a page that can call every command: raw HTML is never rendered
// (no raw plugin), images are never fetched (their alt text shows), links open outside the page.
export function Markdown(p: { text: string; sqlBlock: (sql: string) => ReactNode }) {
  const components: Components = {
    a: ({ href, children }) => {
      const url = safeLink(href);
      if (!url) return <span className="md-link-off">{children}</span>;
      return (
        <a
          href={url}
          onClick={(e) => {
            e.preventDefault();
            void bridge()
              .opener.openUrl(url)
              .catch(() => {});
          }}
        >
          {children}
        </a>
      );
    },
    img: ({ alt }) => (alt ? <span className="md-image">[{alt}]</span> : null),
    pre: ({ children }) => <>{children}</>,
    code: ({ className, children }) => {
      const text = String(children ?? "");
      const lang = /language-(\w+)/.exec(className ?? "")?.[1];
      const block = lang !== undefined || text.includes("\n");
      if (!block) return <code>{children}</code>;
      if (lang === "sql" || lang === "SQL") return <>{p.sqlBlock(text.replace(/\n$/, ""))}</>;
      return (
        <pre>
          <code>{text}</code>
        </pre>
      );
    },
  };
  return (
    <div className="md">
      <ReactMarkdown components={components} skipHtml>
        {p.text}
      </ReactMarkdown>
    </div>
  );
}

// Past this many characters a reply is not laid out as Markdown: parsing and drawing ten megabytes of it held
// the page for most of a minute. It shows as plain text, its head first and more on request.
export const MARKDOWN_MAX = 100_000;

export function LongReply({ text }: { text: string }) {
  const [shown, setShown] = useState(MARKDOWN_MAX);
  const end = Math.min(shown, text.length);
  return (
    <div className="md md-long">
      <pre className="md-long-text">{text.slice(0, end)}</pre>
      {end < text.length && (
        <div className="md-long-more muted">
          {t("ai.longReply", { shown: countText(end), total: countText(text.length) })}{" "}
          <button className="btn small" onClick={() => setShown((n) => n * 2)}>
            {t("ai.showMore")}
          </button>
        </div>
      )}
    </div>
  );
}
