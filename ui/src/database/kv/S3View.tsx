import { useEffect, useMemo, useState } from "react";
import { errorText } from "../../bridge/client";
import type { GenericValue } from "../../bridge/kv";
import { t } from "../../i18n";
import { sizeText } from "../../components/sizeText";
import { fileInput, hexOf } from "./inputs";
import type { ViewProps } from "./kvSession";
import { baseName } from "./store";

const PREVIEW_BYTES = 4096;

// An S3 object: its information, a preview of small objects, download, and replacing it with a local file.
export function S3View(p: ViewProps & { onError: (text: string | null) => void }) {
  const info = p.details.s3;
  const [value, setValue] = useState<GenericValue | null>(p.details.value);
  const [busy, setBusy] = useState(false);
  const [downloaded, setDownloaded] = useState<string | null>(null);
  useEffect(() => setValue(p.details.value), [p.details]);

  const act = async (fn: () => Promise<unknown>) => {
    p.onError(null);
    setBusy(true);
    try {
      await fn();
    } catch (e) {
      p.onError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  const download = () =>
    act(async () => {
      setDownloaded(null);
      const path = await p.s.b.dialog.save({ title: t("kv.download"), defaultName: baseName(p.k.value) });
      if (!path) return;
      await p.s.download(p.k, path);
      setDownloaded(path);
    });
  const replace = () =>
    act(async () => {
      const path = await p.s.b.dialog.openFile({ title: t("kv.replace") });
      if (path) await p.save(fileInput(path));
    });
  const loadContent = () => act(async () => setValue(await p.s.content(p.k)));

  const raw = Object.entries(info?.raw ?? {}).filter(([, v]) => v !== null);
  return (
    <div className="kv-s3">
      <div className="kv-info">
        <span>{info?.content_length != null ? sizeText(info.content_length) : "—"}</span>
        <span className="muted">{info?.content_type ?? ""}</span>
        <span className="grow" />
        <button className="btn small kv-download" disabled={busy} onClick={() => void download()}>
          {t("kv.download")}
        </button>
        {!p.s.readonly && (
          <button className="btn small kv-replace" disabled={busy} onClick={() => void replace()}>
            {t("kv.replace")}
          </button>
        )}
      </div>
      {downloaded && <p className="ok-text kv-downloaded">{t("kv.downloaded", { path: downloaded })}</p>}
      <Preview value={value} type={info?.content_type ?? null} onLoad={busy ? null : () => void loadContent()} />
      {info && Object.keys(info.metadata).length > 0 && (
        <Table title={t("kv.metadata")} rows={Object.entries(info.metadata)} className="kv-user-metadata" />
      )}
      <Table title={t("kv.objectInfo")} rows={raw as [string, string][]} className="kv-object-info" />
    </div>
  );
}

function Table(p: { title: string; rows: [string, string][]; className: string }) {
  return (
    <table className={`kv-table ${p.className}`}>
      <caption>{p.title}</caption>
      <tbody>
        {p.rows.map(([k, v]) => (
          <tr key={k}>
            <th>{k}</th>
            <td className="mono">{v}</td>
          </tr>
        ))}
      </tbody>
    </table>
  );
}

// Text as it is, an image as a picture, other bytes as the hex of their start; a large object on demand.
function Preview(p: { value: GenericValue | null; type: string | null; onLoad: (() => void) | null }) {
  const bytes = p.value?.type === "bytes" ? p.value.value : null;
  const image = bytes && p.type?.startsWith("image/") ? p.type : null;
  const url = useMemo(
    () => (image && bytes ? URL.createObjectURL(new Blob([new Uint8Array(bytes)], { type: image })) : null),
    [image, bytes],
  );
  useEffect(() => () => void (url && URL.revokeObjectURL(url)), [url]);
  if (!p.value)
    return (
      <div className="kv-preview muted">
        {t("kv.noPreview")}{" "}
        {p.onLoad && (
          <button className="btn small kv-load-content" onClick={p.onLoad}>
            {t("kv.loadPreview")}
          </button>
        )}
      </div>
    );
  if (p.value.type === "string") return <pre className="kv-preview mono">{p.value.value}</pre>;
  if (url) return <img className="kv-preview" src={url} alt="" />;
  if (bytes)
    return (
      <pre className="kv-preview mono">
        {hexOf(bytes.slice(0, PREVIEW_BYTES))}
        {bytes.length > PREVIEW_BYTES ? " …" : ""}
      </pre>
    );
  return null;
}
