import { useCallback, useEffect, useState } from "react";
import { EV } from "../base/events";
import { bridge } from "../bridge/client";
import type { ProviderItem } from "../bridge/types";
import { confirm, showError } from "../components/MessageBox";
import { t, type Key } from "../i18n";
import { useAnnouncer } from "./announce";
import { Section } from "./layout";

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
  apiKey: string; // typed by the user in this showing; empty keeps the stored key
  models: Model[];
}

// API keys live in the keyring, never in the provider's stored config.
export const keyringUser = (id: number) => `provider:${id}`;

const toForm = (p: ProviderItem): Form => ({
  id: p.id,
  name: p.name,
  kind: typeof p.config.kind === "string" ? p.config.kind : "openai-compatible",
  baseUrl: typeof p.config.baseUrl === "string" ? p.config.baseUrl : "",
  apiKey: "",
  models: (p.models as Model[]).filter((m) => m && typeof m.id === "string").map((m) => ({ id: m.id, name: typeof m.name === "string" ? m.name : m.id })),
});

const errText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function ProvidersTab() {
  const b = bridge();
  const announce = useAnnouncer(EV.refreshAiModels);
  const [list, setList] = useState<ProviderItem[]>([]);
  const [form, setForm] = useState<Form | null>(null);

  const refresh = useCallback(() => b.invoke("provider_list").then(setList, (e) => showError(t("error.loadFailed"), errText(e))), [b]);
  useEffect(() => void refresh(), [refresh]);

  const save = async () => {
    if (!form) return;
    const config = { kind: form.kind, baseUrl: form.baseUrl };
    const models = form.models.filter((m) => m.id.trim() !== "");
    try {
      let id = form.id;
      if (id === null) id = await b.invoke("create_provider", { name: form.name, config, models });
      else await b.invoke("update_provider", { id, name: form.name, config, models });
      if (form.apiKey !== "") await b.invoke("set_password", { user: keyringUser(id), password: form.apiKey });
      setForm({ ...form, id, apiKey: "" });
      announce();
      await refresh();
    } catch (e) {
      await showError(t("error.saveFailed"), errText(e));
    }
  };

  const remove = async (p: ProviderItem) => {
    if (!(await confirm(t("providers.deleteTitle"), t("delete.text", { name: p.name }), t("menu.delete"), true))) return;
    try {
      await b.invoke("delete_provider", { id: p.id });
      await b.invoke("delete_password", { user: keyringUser(p.id) }).catch(() => {});
      if (form?.id === p.id) setForm(null);
      announce();
      await refresh();
    } catch (e) {
      await showError(t("error.deleteFailed"), errText(e));
    }
  };

  const set = (patch: Partial<Form>) => form && setForm({ ...form, ...patch });

  return (
    <Section
      title={t("providers.title")}
      actions={
        <button className="btn small" onClick={() => setForm({ id: null, name: "", kind: "openai", baseUrl: DEFAULT_URL.openai, apiKey: "", models: [] })}>
          + {t("providers.add")}
        </button>
      }
    >
      <div className="master-detail">
        <ul className="md-list">
          {list.map((p) => (
            <li key={p.id} className={form?.id === p.id ? "selected" : ""} onClick={() => setForm(toForm(p))}>
              <span className="md-name">{p.name || t("providers.unnamed")}</span>
              <span className="muted small-text">{String(p.config.kind ?? "")}</span>
            </li>
          ))}
          {list.length === 0 && <li className="md-empty muted">{t("providers.none")}</li>}
        </ul>
        {form && (
          <div className="md-form">
            <label>{t("providers.name")}</label>
            <input className="input" value={form.name} onChange={(e) => set({ name: e.target.value })} />
            <label>{t("providers.kind")}</label>
            <select className="select" value={form.kind} onChange={(e) => set({ kind: e.target.value, baseUrl: form.baseUrl === DEFAULT_URL[form.kind] ? DEFAULT_URL[e.target.value] : form.baseUrl })}>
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
              placeholder={form.id !== null ? t("providers.apiKeyKept") : ""}
              onChange={(e) => set({ apiKey: e.target.value })}
            />
            <label>{t("providers.models")}</label>
            <div className="models">
              {form.models.map((m, i) => (
                <div className="model-row" key={i}>
                  <input className="input mono" value={m.id} placeholder={t("providers.modelId")} onChange={(e) => set({ models: form.models.map((x, j) => (j === i ? { ...x, id: e.target.value } : x)) })} />
                  <input className="input" value={m.name} placeholder={t("providers.modelName")} onChange={(e) => set({ models: form.models.map((x, j) => (j === i ? { ...x, name: e.target.value } : x)) })} />
                  <button className="btn ghost icon" aria-label={t("common.remove")} onClick={() => set({ models: form.models.filter((_, j) => j !== i) })}>
                    ×
                  </button>
                </div>
              ))}
              <button className="btn small" onClick={() => set({ models: [...form.models, { id: "", name: "" }] })}>
                + {t("providers.addModel")}
              </button>
            </div>
            <span />
            <div className="md-actions">
              {form.id !== null && (
                <button className="btn ghost" onClick={() => remove(list.find((p) => p.id === form.id)!)}>
                  {t("menu.delete")}
                </button>
              )}
              <button className="btn primary" onClick={save}>
                {t("editor.save")}
              </button>
            </div>
          </div>
        )}
      </div>
    </Section>
  );
}
