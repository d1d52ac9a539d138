import { useCallback, useEffect, useState } from "react";
import { EV } from "../base/events";
import { bridge } from "../bridge/client";
import type { ProviderItem } from "../bridge/types";
import { t, type Key } from "../i18n";
import { useAnnouncer } from "./announce";
import { Section } from "./layout";
import { attempt, confirmDelete } from "../components/MessageBox";
import { MasterDetail } from "./MasterDetail";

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

export function ProvidersTab() {
  const b = bridge();
  const announce = useAnnouncer(EV.refreshAiModels);
  const [list, setList] = useState<ProviderItem[]>([]);
  const [form, setForm] = useState<Form | null>(null);

  const refresh = useCallback(() => attempt(t("error.loadFailed"), async () => setList(await b.invoke("provider_list"))), [b]);
  useEffect(() => void refresh(), [refresh]);
  // The first record is shown at once so the tab never opens on an empty side.
  useEffect(() => {
    if (form === null && list.length > 0) setForm(toForm(list[0]));
  }, [list]); // eslint-disable-line react-hooks/exhaustive-deps

  const save = (f: Form) =>
    attempt(t("error.saveFailed"), async () => {
      const config = { kind: f.kind, baseUrl: f.baseUrl, apiKey: f.apiKey };
      const models = f.models.filter((m) => m.id.trim() !== "");
      let id = f.id;
      if (id === null) id = await b.invoke("create_provider", { name: f.name, config, models });
      else await b.invoke("update_provider", { id, name: f.name, config, models });
      setForm({ ...f, id });
      announce();
      await refresh();
    });

  const remove = async (p: ProviderItem) => {
    if (!(await confirmDelete(t("providers.deleteTitle"), p.name))) return;
    await attempt(t("error.deleteFailed"), async () => {
      await b.invoke("delete_provider", { id: p.id });
      if (form?.id === p.id) setForm(null);
      announce();
      await refresh();
    });
  };

  const set = (patch: Partial<Form>) => form && setForm({ ...form, ...patch });
  const current = list.find((p) => p.id === form?.id);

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
        onSelect={(p) => setForm(toForm(p))}
        detail={(p) => String(p.config.kind ?? "")}
        empty={t("providers.none")}
        onDelete={current ? () => remove(current) : null}
        onSave={() => form && save(form)}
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
                <button className="btn small" onClick={() => set({ models: [...form.models, { id: "", name: "" }] })}>
                  + {t("providers.addModel")}
                </button>
              </div>
            </>
          )
        }
      />
    </Section>
  );
}
