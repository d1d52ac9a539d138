import { useState } from "react";
import { errorText } from "../../bridge/client";
import type { KvInput, KvKey, RedisValue } from "../../bridge/kv";
import { confirm } from "../../components/MessageBox";
import { t } from "../../i18n";
import { ErrorText } from "../../components/ErrorText";
import { cloudflareInput, fileInput, InputError, redisInput } from "./inputs";
import type { KvSession } from "./kvSession";
import { emptyRedisValue, RedisValueEditor } from "./RedisValueEditor";
import { baseName } from "./store";

const REDIS_TYPES: RedisValue["type"][] = ["string", "list", "set", "zset", "hash", "stream", "json"];

// A new key: a Redis value of the chosen type with its time to live, a Workers KV text, or a local file
// uploaded as an S3 object. A key that exists already is replaced only when the user says so.
export function NewKey(p: { s: KvSession; prefix: string; onCreated: (k: KvKey) => void; onCancel: () => void }) {
  const [name, setName] = useState(p.s.kind === "redis" ? "" : p.prefix);
  const [redis, setRedis] = useState<RedisValue>(emptyRedisValue("string"));
  const [ttl, setTtl] = useState("");
  const [text, setText] = useState("");
  const [path, setPath] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const input = (): KvInput => {
    if (p.s.kind === "redis") return redisInput(redis, ttl);
    if (p.s.kind === "cloudflare") return cloudflareInput(text, false, "", "");
    if (!path) throw new InputError(t("kv.chooseFileFirst"));
    return fileInput(path);
  };
  const choose = async () => {
    const chosen = await p.s.b.dialog.openFile({ title: t("kv.upload") }).catch(() => null);
    if (!chosen) return;
    setPath(chosen);
    if (name === "" || name === p.prefix) setName(p.prefix + baseName(chosen));
  };
  const create = async () => {
    setError(null);
    if (name === "") return setError(t("kv.keyNameNeeded"));
    const key: KvKey = { type: "string", value: name };
    setBusy(true);
    try {
      const value = input();
      // Asked of the store: a value that cannot be read (bytes that are not text) is still there, and a
      // check that fails stops the create with its error.
      const exists = await p.s.exists(key);
      if (exists && !(await confirm(t("kv.replaceKey"), t("kv.replaceKeyText", { name }), t("kv.replace"), true))) return;
      await p.s.set(key, value);
      p.onCreated(key);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };

  return (
    <section className="kv-view kv-new">
      <div className="toolbar">
        <input
          className="input grow kv-new-name"
          aria-label={t("kv.keyName")}
          placeholder={t("kv.keyName")}
          value={name}
          onChange={(e) => setName(e.target.value)}
          autoFocus
        />
        {p.s.kind === "redis" && (
          <select
            className="select small kv-new-type"
            aria-label={t("kv.type")}
            value={redis.type}
            onChange={(e) => setRedis(emptyRedisValue(e.target.value as RedisValue["type"]))}
          >
            {REDIS_TYPES.map((x) => (
              <option key={x} value={x}>
                {x}
              </option>
            ))}
          </select>
        )}
        <button className="btn small" onClick={p.onCancel}>
          {t("common.cancel")}
        </button>
        <button className="btn small primary kv-create" disabled={busy} onClick={() => void create()}>
          {p.s.kind === "s3" ? t("kv.upload") : t("kv.create")}
        </button>
      </div>
      {error && <ErrorText text={error} className="kv-error" />}
      <div className="kv-view-body">
        {p.s.kind === "redis" && (
          <>
            <div className="kv-info">
              <label>
                {t("kv.ttl")}{" "}
                <input
                  className="input small kv-ttl"
                  aria-label={t("kv.ttl")}
                  value={ttl}
                  placeholder={t("kv.noExpiry")}
                  onChange={(e) => setTtl(e.target.value)}
                />
              </label>
            </div>
            <RedisValueEditor value={redis} onChange={setRedis} readonly={false} />
          </>
        )}
        {p.s.kind === "cloudflare" && (
          <textarea className="textarea mono kv-text" aria-label={t("kv.value")} value={text} onChange={(e) => setText(e.target.value)} />
        )}
        {p.s.kind === "s3" && (
          <div className="kv-info">
            <button className="btn small kv-choose-file" onClick={() => void choose()}>
              {t("kv.chooseFile")}
            </button>
            <span className="mono">{path ?? ""}</span>
          </div>
        )}
      </div>
    </section>
  );
}
