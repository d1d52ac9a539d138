import { useState } from "react";
import type { RedisValue } from "../../bridge/kv";
import { t } from "../../i18n";
import { sizeText } from "../../components/sizeText";
import { InputError, redisInput } from "./inputs";
import type { ViewProps } from "./kvSession";
import { RedisValueEditor } from "./RedisValueEditor";

// A Redis key: its type, time to live and memory use, and its value in the editor of its type.
export function RedisView(p: ViewProps) {
  const read = p.details.value?.type === "redis" ? p.details.value.value : null;
  const info = p.details.redis;
  const [value, setValue] = useState<RedisValue | null>(read);
  const [ttl, setTtl] = useState(info?.ttl != null ? String(info.ttl) : "");
  const [refused, setRefused] = useState<string | null>(null);
  const ro = p.s.readonly;

  const save = () => {
    if (!value) return;
    try {
      setRefused(null);
      void p.save(redisInput(value, ttl, info?.memory_usage ?? 0), info?.digest);
    } catch (e) {
      if (!(e instanceof InputError)) throw e;
      setRefused(e.message);
    }
  };

  return (
    <div className="kv-redis">
      <div className="kv-info">
        <span className="badge kv-type">{info?.type ?? "?"}</span>
        <label>
          {t("kv.ttl")}{" "}
          <input
            className="input small kv-ttl"
            value={ttl}
            placeholder={t("kv.noExpiry")}
            readOnly={ro}
            onChange={(e) => setTtl(e.target.value)}
            aria-label={t("kv.ttl")}
          />
        </label>
        {info && <span className="muted">{t("kv.memory", { size: sizeText(info.memory_usage) })}</span>}
        <span className="grow" />
        {!ro && value && (
          <button className="btn small primary kv-save" onClick={save}>
            {t("kv.save")}
          </button>
        )}
      </div>
      {refused && <p className="error-text">{refused}</p>}
      {value ? <RedisValueEditor value={value} onChange={setValue} readonly={ro} /> : <p className="muted">{t("kv.noValue")}</p>}
    </div>
  );
}
