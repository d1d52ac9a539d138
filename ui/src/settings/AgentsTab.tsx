import { useCallback, useEffect, useState } from "react";
import { EV } from "../base/events";
import { bridge } from "../bridge/client";
import type { AgentItem } from "../bridge/types";
import { confirm, showError } from "../components/MessageBox";
import { t } from "../i18n";
import { useAnnouncer } from "./announce";
import { Section } from "./layout";

type Form = { id: number | null; name: string; instructions: string };
const errText = (e: unknown) => (e instanceof Error ? e.message : String(e));

export function AgentsTab() {
  const b = bridge();
  const announce = useAnnouncer(EV.refreshAgents);
  const [list, setList] = useState<AgentItem[]>([]);
  const [form, setForm] = useState<Form | null>(null);

  const refresh = useCallback(() => b.invoke("agent_list").then(setList, (e) => showError(t("error.loadFailed"), errText(e))), [b]);
  useEffect(() => void refresh(), [refresh]);

  const save = async () => {
    if (!form) return;
    try {
      let id = form.id;
      if (id === null) id = await b.invoke("create_agent", { name: form.name, instructions: form.instructions });
      else await b.invoke("update_agent", { id, name: form.name, instructions: form.instructions });
      setForm({ ...form, id });
      announce();
      await refresh();
    } catch (e) {
      await showError(t("error.saveFailed"), errText(e));
    }
  };

  const remove = async (a: AgentItem) => {
    if (!(await confirm(t("agents.deleteTitle"), t("delete.text", { name: a.name }), t("menu.delete"), true))) return;
    try {
      await b.invoke("delete_agent", { id: a.id });
      if (form?.id === a.id) setForm(null);
      announce();
      await refresh();
    } catch (e) {
      await showError(t("error.deleteFailed"), errText(e));
    }
  };

  return (
    <Section
      title={t("agents.title")}
      actions={
        <button className="btn small" onClick={() => setForm({ id: null, name: "", instructions: "" })}>
          + {t("agents.add")}
        </button>
      }
    >
      <div className="master-detail">
        <ul className="md-list">
          {list.map((a) => (
            <li key={a.id} className={form?.id === a.id ? "selected" : ""} onClick={() => setForm({ ...a })}>
              <span className="md-name">{a.name || t("providers.unnamed")}</span>
            </li>
          ))}
          {list.length === 0 && <li className="md-empty muted">{t("agents.none")}</li>}
        </ul>
        {form && (
          <div className="md-form">
            <label>{t("providers.name")}</label>
            <input className="input" value={form.name} onChange={(e) => setForm({ ...form, name: e.target.value })} />
            <label>{t("agents.instructions")}</label>
            <textarea className="textarea tall" value={form.instructions} onChange={(e) => setForm({ ...form, instructions: e.target.value })} />
            <span />
            <div className="md-actions">
              {form.id !== null && (
                <button className="btn ghost" onClick={() => remove(list.find((a) => a.id === form.id)!)}>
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
