import { t } from "../i18n";
import { shownError } from "./serverError";

// An error that wraps and can be selected and copied, with the full server text behind "Details".
export function ErrorText({ text, className = "" }: { text: string; className?: string }) {
  const e = shownError(text);
  return (
    <div className={`error-block ${className}`}>
      <pre className="error-text">{e.summary}</pre>
      {e.details && (
        <details>
          <summary className="muted">{t("db.errorDetails")}</summary>
          <pre className="error-text muted">{e.details}</pre>
        </details>
      )}
    </div>
  );
}
