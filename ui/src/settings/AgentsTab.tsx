import { EV } from "../base/events";
import type { AgentItem } from "../bridge/types";
import { t } from "../i18n";
import { Section } from "./layout";
import { MasterDetail, useRecordList, type RecordStore } from "./MasterDetail";

type Form = { id: number | null; name: string; instructions: string };

const AGENTS: RecordStore<AgentItem, Form> = {
  list: (b) => b.invoke("agent_list"),
  create: (b, f) => b.invoke("create_agent", { name: f.name, instructions: f.instructions }),
  update: (b, id, f) => b.invoke("update_agent", { id, name: f.name, instructions: f.instructions }),
  remove: (b, id) => b.invoke("delete_agent", { id }),
  toForm: (a) => ({ ...a }),
  event: EV.refreshAgents,
  deleteTitle: "agents.deleteTitle",
};

export function AgentsTab() {
  const { list, form, setForm, current, save, remove } = useRecordList(AGENTS);
  return (
    <Section
      title={t("agents.title")}
      actions={
        <button className="btn small" onClick={() => setForm({ id: null, name: "", instructions: "" })}>
          + {t("agents.add")}
        </button>
      }
    >
      <MasterDetail
        items={list}
        selected={form?.id}
        onSelect={(a) => setForm(AGENTS.toForm(a))}
        empty={t("agents.none")}
        onDelete={current ? () => remove(current) : null}
        onSave={() => form && save(form)}
        form={
          form && (
            <>
              <label>{t("providers.name")}</label>
              <input className="input" value={form.name} onChange={(e) => setForm({ ...form, name: e.target.value })} />
              <label>{t("agents.instructions")}</label>
              <textarea
                className="textarea tall"
                value={form.instructions}
                onChange={(e) => setForm({ ...form, instructions: e.target.value })}
              />
            </>
          )
        }
      />
    </Section>
  );
}
