import { useEffect, useEffectEvent, useRef, useState } from "react";
import { errorText } from "../../bridge/client";
import type { KvInput, KvKey, KvKeyDetails } from "../../bridge/kv";
import { confirmDelete } from "../../components/MessageBox";
import { t } from "../../i18n";
import { ErrorText } from "../../components/ErrorText";
import { CloudflareView } from "./CloudflareView";
import type { KvSession } from "./kvSession";
import { RedisView } from "./RedisView";
import { S3View } from "./S3View";
import { TextPlaceMemory, type TextPlace } from "./TextValue";

// `read` numbers the reads: each starts the editors again from what it read.
type Loaded = { s: "loading" } | { s: "ready"; details: KvKeyDetails; read: number } | { s: "failed"; error: string };

// One key: read with kv_get, shown and edited by the view of its store's kind, deleted after a question.
export function KeyView(p: { s: KvSession; k: KvKey; onDeleted: (k: KvKey) => void }) {
  const [loaded, setLoaded] = useState<Loaded>({ s: "loading" });
  const [error, setError] = useState<string | null>(null);
  const [saved, setSaved] = useState(false);
  // A value read again (after Save or Reload) opens where the one before was scrolled to; another key at its top.
  const place = useRef<TextPlace | null>(null);

  // Only the latest read is shown: a slow reply of the key picked before must not replace this one's.
  const reads = useRef(0);
  const load = async () => {
    const read = ++reads.current;
    setLoaded({ s: "loading" });
    let next: Loaded;
    try {
      next = { s: "ready", details: await p.s.get(p.k), read };
    } catch (e) {
      next = { s: "failed", error: errorText(e) };
    }
    if (read === reads.current) setLoaded(next);
  };
  const reread = useEffectEvent(load);
  useEffect(() => {
    // After the old value's box has noted its place: this runs after the effects of the views inside.
    place.current = null;
    setError(null);
    setSaved(false);
    void reread();
  }, [p.s, p.k]);

  // Failures stay in view until the next attempt; the key is read again after a write.
  const run = async (fn: () => Promise<unknown>) => {
    setError(null);
    setSaved(false);
    try {
      await fn();
      return true;
    } catch (e) {
      setError(errorText(e));
      return false;
    }
  };
  const save = async (input: KvInput, opened?: string | null) => {
    const ok = await run(() => p.s.set(p.k, input, opened));
    if (ok) {
      setSaved(true);
      await load();
    }
    return ok;
  };
  const remove = async () => {
    if (!(await confirmDelete(t("kv.deleteKey"), p.k.value))) return;
    if (await run(() => p.s.remove(p.k))) p.onDeleted(p.k);
  };

  return (
    <section className="kv-view">
      <div className="toolbar">
        <strong className="grow kv-key-name" title={p.k.value}>
          {p.k.value}
        </strong>
        <button className="btn small" onClick={() => void load()}>
          {t("kv.reload")}
        </button>
        {!p.s.readonly && (
          <button className="btn small danger kv-delete" onClick={() => void remove()}>
            {t("kv.delete")}
          </button>
        )}
      </div>
      {error && <ErrorText text={error} className="kv-error" />}
      {saved && <p className="ok-text kv-saved">{t("kv.saved")}</p>}
      {loaded.s === "loading" && (
        <p className="muted">
          <span className="spinner" />
        </p>
      )}
      {loaded.s === "failed" && <ErrorText text={loaded.error} className="kv-error" />}
      {loaded.s === "ready" && (
        <div className="kv-view-body">
          <TextPlaceMemory.Provider value={place}>
            {p.s.kind === "redis" && <RedisView key={loaded.read} s={p.s} k={p.k} details={loaded.details} save={save} />}
            {p.s.kind === "s3" && <S3View s={p.s} k={p.k} details={loaded.details} save={save} onError={setError} />}
            {p.s.kind === "cloudflare" && <CloudflareView key={loaded.read} s={p.s} k={p.k} details={loaded.details} save={save} />}
          </TextPlaceMemory.Provider>
        </div>
      )}
    </section>
  );
}
