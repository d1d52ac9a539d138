import { t } from "../i18n";
import { shownError } from "./serverError";

// An error that wraps and can be selected and copied, with the full server text behind "Details".
export function ErrorText({ text, className = "" }: { text: string; className?: string }) {
  const e = shownError(text);
  return (
    <div className={`error-block ${className}`}>
      {/* The line ends are in the text, not only in the layout: copied, or read as text, the summary, the
          label and the details stay apart ("…column.DetailsSeverity: ERROR" otherwise). They draw nothing. */}
      <pre className="error-text">{e.details ? `${e.summary}\n` : e.summary}</pre>
      {e.details && (
        <details>
          <summary className="muted">{`${t("db.errorDetails")}\n`}</summary>
          <pre className="error-text muted">{e.details}</pre>
        </details>
      )}
    </div>
  );
}
