import { useEffectEvent, useLayoutEffect, useRef, useState } from "react";
import type { KvKey } from "../../bridge/kv";
import { t } from "../../i18n";
import { ErrorText } from "../../components/ErrorText";
import type { KeyListState } from "./keyPages";
import { keyId, sameKey } from "./store";

export const KEY_ROW_HEIGHT = 24;
const OVERSCAN = 10;
// Before the list has been laid out (and in tests) it is taken to be this high.
const FALLBACK_HEIGHT = 600;

// Only the rows in view are in the document; scrolling near the end asks for the next keys.
export function KeyList(p: { list: KeyListState; selected: KvKey | null; onSelect: (k: KvKey) => void; onMore: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  const [view, setView] = useState({ top: 0, height: FALLBACK_HEIGHT });
  const measure = () => {
    const el = box.current;
    if (el) setView({ top: el.scrollTop, height: el.clientHeight || FALLBACK_HEIGHT });
  };
  useLayoutEffect(measure, []);
  const { keys } = p.list;
  const first = Math.max(0, Math.floor(view.top / KEY_ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(keys.length, Math.ceil((view.top + view.height) / KEY_ROW_HEIGHT) + OVERSCAN);

  // The end is in view (a short list, or scrolled down): fetch more while there are more.
  const nearEnd = last >= keys.length - OVERSCAN;
  const more = useEffectEvent(() => p.onMore());
  useLayoutEffect(() => {
    if (nearEnd && p.list.more && !p.list.loading && !p.list.error) more();
  }, [nearEnd, p.list.more, p.list.loading, p.list.error, keys.length]);

  return (
    <div className="kv-keys" ref={box} onScroll={measure} role="listbox" aria-label={t("kv.keys")}>
      <div style={{ height: keys.length * KEY_ROW_HEIGHT, position: "relative" }}>
        {keys.slice(first, last).map((k, i) => (
          <div
            key={keyId(k)}
            role="option"
            aria-selected={sameKey(k, p.selected)}
            className={`kv-key ${sameKey(k, p.selected) ? "on" : ""}`}
            style={{ top: (first + i) * KEY_ROW_HEIGHT, height: KEY_ROW_HEIGHT }}
            onClick={() => p.onSelect(k)}
            title={k.value}
          >
            {k.type === "bytes" && <span className="badge">hex</span>} {k.value}
          </div>
        ))}
      </div>
      {p.list.loading && (
        <p className="muted kv-keys-note">
          <span className="spinner" /> {t("kv.loadingKeys")}
        </p>
      )}
      {p.list.error && (
        <div className="kv-keys-note">
          <ErrorText text={p.list.error} />
          <button className="btn small" onClick={p.onMore}>
            {t("kv.retry")}
          </button>
        </div>
      )}
      {!p.list.loading && !p.list.error && keys.length === 0 && !p.list.more && <p className="muted kv-keys-note">{t("kv.noKeys")}</p>}
      {!p.list.loading && !p.list.error && p.list.more && keys.length > 0 && (
        <button className="btn ghost small kv-keys-note" onClick={p.onMore}>
          {t("kv.moreKeys")}
        </button>
      )}
    </div>
  );
}
