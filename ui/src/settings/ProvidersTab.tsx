import { useState } from "react";
import { EV } from "../base/events";
import { bridge, errorText } from "../bridge/client";
import { testProvider } from "../providers/check";
import { loadModels } from "../providers";
import type { ProviderItem } from "../bridge/types";
import { t, type Key } from "../i18n";
import { Section } from "./layout";
import { MasterDetail, useRecordList, type RecordStore } from "./MasterDetail";

export const PROVIDER_KINDS = ["openai", "anthropic", "gemini", "ollama", "openai-compatible"] as const;
const DEFAULT_URL: Record<string, string> = {
  openai: "https://api.openai.com/v1",
  anthropic: "https://api.anthropic.com",
  gemini: "https://generativelanguage.googleapis.com",
  ollama: "http://127.0.0.1:11434",
  "openai-compatible": "",
};

interface Model {
  id: string;
  name: string;
}

interface Form {
  id: number | null;
  name: string;
  kind: string;
  baseUrl: string;
  apiKey: string;
  models: Model[];
}

const toForm = (p: ProviderItem): Form => ({
  id: p.id,
  name: p.name,
  kind: typeof p.config.kind === "string" ? p.config.kind : "openai-compatible",
  baseUrl: typeof p.config.baseUrl === "string" ? p.config.baseUrl : "",
  // The store seals the whole config at rest, so the key travels inside it.
  apiKey: typeof p.config.apiKey === "string" ? p.config.apiKey : "",
  models: (p.models as Model[])
    .filter((m) => m && typeof m.id === "string")
    .map((m) => ({ id: m.id, name: typeof m.name === "string" ? m.name : m.id })),
});

// A base URL is sent as typed: one with a space, or not http(s), fails every request made with it, so it is
// refused with a word rather than kept. Spaces around it are only trimmed.
function badBaseUrl(url: string): boolean {
  const u = url.trim();
  if (/\s/.test(u)) return true;
  try {
    const parsed = new URL(u);
    return parsed.protocol !== "http:" && parsed.protocol !== "https:";
  } catch {
    return true;
  }
}

// What the store keeps of a form: blank model rows are dropped.
const written = (f: Form) => ({
  name: f.name,
  config: { kind: f.kind, baseUrl: f.baseUrl.trim(), apiKey: f.apiKey },
  models: f.models.filter((m) => m.id.trim() !== ""),
});

const PROVIDERS: RecordStore<ProviderItem, Form> = {
  list: (b) => b.invoke("provider_list"),
  create: (b, f) => b.invoke("create_provider", written(f)),
  update: (b, id, f) => b.invoke("update_provider", { id, ...written(f) }),
  remove: (b, id) => b.invoke("delete_provider", { id }),
  toForm,
  event: EV.refreshAiModels,
  deleteTitle: "providers.deleteTitle",
};

export function ProvidersTab() {
  const { list, form, setForm, current, save, remove } = useRecordList(PROVIDERS);

  const set = (patch: Partial<Form>) => form && setForm({ ...form, ...patch });
  // The outcome of "Load models" or "Test", for the form it was asked for.
  const [check, setCheck] = useState<{ busy: boolean; ok?: boolean; text?: string } | null>(null);

  const cfgOf = (f: Form) => ({ kind: f.kind, baseUrl: f.baseUrl.trim(), apiKey: f.apiKey });
  // Says why the form's URL cannot be used; false when it can.
  const refuseUrl = (f: Form) => {
    if (!badBaseUrl(f.baseUrl)) return false;
    setCheck({ busy: false, ok: false, text: t("providers.badUrl", { url: f.baseUrl }) });
    return true;
  };
  const load = async () => {
    if (!form || refuseUrl(form)) return;
    setCheck({ busy: true });
    try {
      const found = await loadModels(bridge(), cfgOf(form));
      // Models already listed keep their display names; new ones come after them.
      const known = new Set(form.models.map((m) => m.id));
      setForm({ ...form, models: [...form.models.filter((m) => m.id.trim() !== ""), ...found.filter((m) => !known.has(m.id))] });
      setCheck({ busy: false, ok: true, text: t("providers.loaded", { count: found.length }) });
    } catch (e) {
      setCheck({ busy: false, ok: false, text: errorText(e) });
    }
  };
  const test = async () => {
    if (!form || refuseUrl(form)) return;
    setCheck({ busy: true });
    try {
      await testProvider(bridge(), cfgOf(form), form.models.find((m) => m.id.trim() !== "")?.id ?? null);
      setCheck({ busy: false, ok: true, text: t("providers.testOk") });
    } catch (e) {
      setCheck({ busy: false, ok: false, text: errorText(e) });
    }
  };

  return (
    <Section
      title={t("providers.title")}
      actions={
        <button
          className="btn small"
          onClick={() => setForm({ id: null, name: "", kind: "openai", baseUrl: DEFAULT_URL.openai, apiKey: "", models: [] })}
        >
          + {t("providers.add")}
        </button>
      }
    >
      <MasterDetail
        items={list}
        selected={form?.id}
        onSelect={(p) => {
          setCheck(null);
          setForm(toForm(p));
        }}
        detail={(p) => String(p.config.kind ?? "")}
        empty={t("providers.none")}
        onDelete={current ? () => remove(current) : null}
        onSave={() => form && !refuseUrl(form) && save(form)}
        form={
          form && (
            <>
              <label>{t("providers.name")}</label>
              <input className="input" value={form.name} onChange={(e) => set({ name: e.target.value })} />
              <label>{t("providers.kind")}</label>
              <select
                className="select"
                value={form.kind}
                onChange={(e) =>
                  set({
                    kind: e.target.value,
                    baseUrl: form.baseUrl === DEFAULT_URL[form.kind] ? DEFAULT_URL[e.target.value] : form.baseUrl,
                  })
                }
              >
                {PROVIDER_KINDS.map((k) => (
                  <option key={k} value={k}>
                    {t(`provider.${k}` as Key)}
                  </option>
                ))}
              </select>
              <label>{t("providers.baseUrl")}</label>
              <input className="input mono" value={form.baseUrl} spellCheck={false} onChange={(e) => set({ baseUrl: e.target.value })} />
              <label>{t("providers.apiKey")}</label>
              <input
                className="input"
                type="password"
                value={form.apiKey}
                autoComplete="off"
                onChange={(e) => set({ apiKey: e.target.value })}
              />
              <label>{t("providers.models")}</label>
              <div className="models">
                {form.models.map((m, i) => (
                  <div className="model-row" key={i}>
                    <input
                      className="input mono"
                      value={m.id}
                      placeholder={t("providers.modelId")}
                      onChange={(e) => set({ models: form.models.map((x, j) => (j === i ? { ...x, id: e.target.value } : x)) })}
                    />
                    <input
                      className="input"
                      value={m.name}
                      placeholder={t("providers.modelName")}
                      onChange={(e) => set({ models: form.models.map((x, j) => (j === i ? { ...x, name: e.target.value } : x)) })}
                    />
                    <button
                      className="btn ghost icon"
                      aria-label={t("common.remove")}
                      onClick={() => set({ models: form.models.filter((_, j) => j !== i) })}
                    >
                      ×
                    </button>
                  </div>
                ))}
                <div className="model-actions">
                  <button className="btn small" onClick={() => set({ models: [...form.models, { id: "", name: "" }] })}>
                    + {t("providers.addModel")}
                  </button>
                  <button className="btn small provider-load" disabled={check?.busy} onClick={() => void load()}>
                    {t("providers.loadModels")}
                  </button>
                  <button className="btn small provider-test" disabled={check?.busy} onClick={() => void test()}>
                    {t("providers.test")}
                  </button>
                  {check?.busy && <span className="spinner" />}
                </div>
                {check && !check.busy && (
                  <div className={`provider-check ${check.ok ? "ok" : "error-text"}`} role="status">
                    {check.text}
                  </div>
                )}
              </div>
            </>
          )
        }
      />
    </Section>
  );
}
