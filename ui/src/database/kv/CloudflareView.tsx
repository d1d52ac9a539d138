import { useState } from "react";
import { t } from "../../i18n";
import { cloudflareInput, hexOf, InputError } from "./inputs";
import type { ViewProps } from "./kvSession";
import { TextValue } from "./TextValue";

const dateOf = (seconds: string): string | null => {
  const n = Number(seconds.trim());
  return seconds.trim() !== "" && Number.isFinite(n) ? new Date(n * 1000).toISOString() : null;
};

// A Workers KV key: its value (text, or bytes as hex), expiration and metadata.
export function CloudflareView(p: ViewProps) {
  const v = p.details.value;
  const asBytes = v?.type === "bytes";
  const [text, setText] = useState(v?.type === "string" ? v.value : v?.type === "bytes" ? hexOf(v.value) : "");
  const cf = p.details.cloudflare;
  const [expiration, setExpiration] = useState(cf?.expiration != null ? String(cf.expiration) : "");
  const [metadata, setMetadata] = useState(cf?.metadata ? JSON.stringify(cf.metadata, null, 2) : "");
  const [refused, setRefused] = useState<string | null>(null);
  const ro = p.s.readonly;

  const save = () => {
    try {
      setRefused(null);
      void p.save(cloudflareInput(text, asBytes, expiration, metadata));
    } catch (e) {
      if (!(e instanceof InputError)) throw e;
      setRefused(e.message);
    }
  };
  const when = dateOf(expiration);
  return (
    <div className="kv-cloudflare">
      <div className="kv-info">
        {asBytes && <span className="badge">{t("kv.bytesAsHex")}</span>}
        <label>
          {t("kv.expiration")}{" "}
          <input
            className="input small kv-expiration"
            aria-label={t("kv.expiration")}
            value={expiration}
            placeholder={t("kv.noExpiry")}
            readOnly={ro}
            onChange={(e) => setExpiration(e.target.value)}
          />
        </label>
        {when && <span className="muted">{when}</span>}
        <span className="grow" />
        {!ro && (
          <button className="btn small primary kv-save" onClick={save}>
            {t("kv.save")}
          </button>
        )}
      </div>
      {refused && <p className="error-text">{refused}</p>}
      <TextValue initial={text} label={t("kv.value")} readonly={ro} onChange={setText} />
      <label className="kv-label">{t("kv.metadata")}</label>
      <textarea
        className="textarea mono kv-metadata"
        aria-label={t("kv.metadata")}
        value={metadata}
        placeholder="{}"
        readOnly={ro}
        onChange={(e) => setMetadata(e.target.value)}
      />
    </div>
  );
}
