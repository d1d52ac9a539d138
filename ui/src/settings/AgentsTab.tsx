import { useCallback, useEffect, useState } from "react";
import { EV } from "../base/events";
import { bridge } from "../bridge/client";
import type { AgentItem } from "../bridge/types";
import { t } from "../i18n";
import { useAnnouncer } from "./announce";
import { Section } from "./layout";
import { attempt, confirmDelete } from "../components/MessageBox";
import { MasterDetail } from "./MasterDetail";

type Form = { id: number | null; name: string; instructions: string };

export function AgentsTab() {
  const b = bridge();
  const announce = useAnnouncer(EV.refreshAgents);
  const [list, setList] = useState<AgentItem[]>([]);
  const [form, setForm] = useState<Form | null>(null);

  const refresh = useCallback(() => attempt(t("error.loadFailed"), async () => setList(await b.invoke("agent_list"))), [b]);
  useEffect(() => void refresh(), [refresh]);
  // The first record is shown at once so the tab never opens on an empty side.
  useEffect(() => {
    if (form === null && list.length > 0) setForm({ ...list[0] });
  }, [list]); // eslint-disable-line react-hooks/exhaustive-deps

  const save = (f: Form) =>
    attempt(t("error.saveFailed"), async () => {
      let id = f.id;
      if (id === null) id = await b.invoke("create_agent", { name: f.name, instructions: f.instructions });
      else await b.invoke("update_agent", { id, name: f.name, instructions: f.instructions });
      setForm({ ...f, id });
      announce();
      await refresh();
    });

  const remove = async (a: AgentItem) => {
    if (!(await confirmDelete(t("agents.deleteTitle"), a.name))) return;
    await attempt(t("error.deleteFailed"), async () => {
      await b.invoke("delete_agent", { id: a.id });
      if (form?.id === a.id) setForm(null);
      announce();
      await refresh();
    });
  };

  const current = list.find((a) => a.id === form?.id);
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
        onSelect={(a) => setForm({ ...a })}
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
