import { useEffect, useState } from "react";
import { bridge, errorText } from "../bridge/client";
import { t } from "../i18n";
import { clipboardUrl, fromUrlOption, UnknownSchemeError, type Imported } from "./url";

// The "Import from URL" panel: a URL field, filled from the clipboard when it holds a URL, turned into
// settings by decode_url and the table in url.ts.
export function UrlImport({ onImport, onCancel }: { onImport: (imported: Imported) => void; onCancel: () => void }) {
  const [text, setText] = useState("");
  const [error, setError] = useState<string | null>(null);

  useEffect(() => {
    let live = true;
    bridge()
      .clipboard.readText()
      .then((clip) => {
        if (live && clipboardUrl(clip)) setText((current) => current || clip.trim());
      })
      .catch(() => {});
    return () => {
      live = false;
    };
  }, []);

  const submit = async () => {
    try {
      const option = await bridge().invoke("decode_url", { url: text.trim() });
      onImport(fromUrlOption(option));
    } catch (e) {
      setError(e instanceof UnknownSchemeError ? t("urlImport.unknownScheme", { scheme: e.message }) : errorText(e));
    }
  };

  return (
    <form
      className="url-import"
      onSubmit={(e) => {
        e.preventDefault();
        void submit();
      }}
    >
      <h2>{t("urlImport.title")}</h2>
      <input
        className="input mono"
        aria-label={t("urlImport.title")}
        value={text}
        spellCheck={false}
        autoFocus
        onChange={(e) => {
          setText(e.target.value);
          setError(null);
        }}
      />
      <p className="muted small-text">{t("urlImport.hint")}</p>
      {error && <p className="error-text">{error}</p>}
      <div className="url-import-buttons">
        <button type="button" className="btn" onClick={onCancel}>
          {t("common.cancel")}
        </button>
        <button type="submit" className="btn primary" disabled={text.trim() === ""}>
          {t("urlImport.import")}
        </button>
      </div>
    </form>
  );
}
