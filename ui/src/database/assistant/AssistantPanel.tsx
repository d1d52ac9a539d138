import { memo, useCallback, useEffect, useEffectEvent, useRef, useState } from "react";
import { bridge, errorText } from "../../bridge/client";
import { confirm } from "../../components/MessageBox";
import { noteText, t, type Note } from "../../i18n";
import type { TableInfo } from "../dialect/types";
import { ErrorText } from "../../components/ErrorText";
import { queryRows, readsOnly } from "../queryRows";
import type { ResultsApi } from "../results/client";
import { cellPlain } from "../results/format";
import type { Session } from "../session";
import { systemPrompt } from "./agents";
import { decide, readApprovals, writeApprovals, type Decision } from "./approvals";
import { readMessages, runTurn, Stopped } from "./conversation";
import { LongReply, Markdown, MARKDOWN_MAX } from "./Markdown";
import { apiOf, providerConfig, send } from "../../providers";
import type { ChatMessage, ToolCall } from "../../providers/types";
import { SqlBlock } from "./SqlBlock";
import { capResult, MAX_ROWS, sqlOf } from "./tools";
import { readChatConfig, useChatList, useChoices, type ChatConfig } from "./useChats";
import "./assistant.css";

type Approval = { call: ToolCall; decision: Extract<Decision, { kind: "ask" }>; answer: (a: "once" | "always" | "deny") => void };
// One question's turn. The bridge cannot cancel a command in flight, so a stopped turn's request runs on in
// the core; once `stopped`, whatever it answers or throws is dropped, never shown or saved.
type Turn = { stopped: boolean };

const SCHEMA_TABLES = 40;

// The assistant beside the tabs: the connection's chats, each with its provider, model and agent.
export function AssistantPanel(p: {
  session: Session;
  api: ResultsApi;
  tables: TableInfo[];
  onInsert: (sql: string) => void;
  onClose: () => void;
}) {
  const { session, api } = p;
  const b = bridge();
  const cid = session.record.cid;
  const { providers, agents } = useChoices(b);
  const { chats, reload } = useChatList(b, cid);
  const [chatId, setChatId] = useState<number | null>(null);
  const [config, setConfig] = useState<ChatConfig>({ providerId: null, model: "", agentId: null });
  const [messages, setMessages] = useState<ChatMessage[]>([]);
  const [input, setInput] = useState("");
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<Note | null>(null);
  const [schema, setSchema] = useState<string | null>(null);
  const [approval, setApproval] = useState<Approval | null>(null);
  const running = useRef<Turn | null>(null);
  const approved = useRef<Set<string>>(new Set());
  const list = useRef<HTMLDivElement>(null);

  // Ends the running turn: a later question, or another chat, is not overwritten by its late answer.
  const endTurn = () => {
    if (running.current) running.current.stopped = true;
    running.current = null;
    approval?.answer("deny");
    setBusy(false);
  };

  const open = async (id: number) => {
    endTurn();
    const detail = await b.invoke("get_chat_detail", { id });
    setChatId(id);
    setConfig(readChatConfig(detail.config));
    setMessages(readMessages(detail.messages));
    setError(null);
  };

  // The panel opens on the latest chat, a new one when there is none.
  const start = useEffectEvent(async () => {
    approved.current = await readApprovals(b, cid);
    try {
      let all = await reload();
      if (all.length === 0) {
        await b.invoke("create_chat", { cid });
        all = await reload();
      }
      await open(all[0].id);
    } catch (e) {
      setError({ text: errorText(e) });
    }
  });
  useEffect(() => void start(), []);

  useEffect(() => {
    list.current?.scrollTo?.({ top: list.current.scrollHeight });
  }, [messages, approval, busy]);

  const provider = providers.find((x) => x.id === config.providerId) ?? providers[0];
  const models = (provider?.models ?? []) as { id: string; name: string }[];
  const model = config.model || models[0]?.id || "";
  const agent = agents.find((a) => a.id === config.agentId);

  const saveConfig = (c: ChatConfig) => {
    setConfig(c);
    if (chatId !== null)
      void b.invoke("update_chat_config", { id: chatId, config: { ...c } }).catch((e) => setError({ text: errorText(e) }));
  };

  const newChat = async () => {
    const id = await b.invoke("create_chat", { cid });
    await reload();
    await open(id);
  };
  const [renaming, setRenaming] = useState<string | null>(null);
  const renameChat = async (name: string) => {
    setRenaming(null);
    if (chatId === null) return;
    await b.invoke("update_chat_name", { id: chatId, name });
    await reload();
  };
  const deleteChat = async () => {
    if (chatId === null || !(await confirm(t("ai.deleteChat"), t("ai.deleteChatText"), t("menu.delete"), true))) return;
    await b.invoke("delete_chat", { id: chatId });
    let all = await reload();
    if (all.length === 0) {
      await b.invoke("create_chat", { cid });
      all = await reload();
    }
    await open(all[0].id);
  };
  const clearAll = async () => {
    if (!(await confirm(t("ai.clearAll"), t("ai.clearAllText"), t("ai.clearAll"), true))) return;
    const fresh = await b.invoke("delete_all_chats", { cid });
    await reload();
    await open(fresh.id);
  };

  const addSchema = async () => {
    const d = session.dialect;
    if (!d) return;
    const lines = await Promise.all(
      p.tables.slice(0, SCHEMA_TABLES).map(async (tb) => {
        const cols = await d.columns(session.select, tb).catch(() => []);
        return `${d.qualified(tb)} (${cols.map((c) => `${c.name} ${c.type}`).join(", ")})`;
      }),
    );
    setSchema(lines.join("\n"));
  };

  // Runs one approved tool call; what it answers goes back to the model.
  const runTool = async (call: ToolCall): Promise<string> => {
    const d = session.dialect;
    if (call.name === "list_tables") return JSON.stringify(p.tables.map((x) => (x.schema ? `${x.schema}.${x.name}` : x.name)));
    if (call.name === "describe_table") {
      const name = String(call.args.table ?? "");
      const tb = p.tables.find((x) => x.name === name || `${x.schema}.${x.name}` === name) ?? { schema: null, name };
      if (!d) return "This connection has no catalog browser.";
      return JSON.stringify(await d.columns(session.select, tb));
    }
    const r = await queryRows(session, api, sqlOf(call), MAX_ROWS);
    return capResult(
      r.columns.map((c) => c.name),
      r.rows.map((row) => row.map((c) => (typeof c === "number" || typeof c === "boolean" || c === null ? c : cellPlain(c)))),
      r.total,
    );
  };

  const tool = async (call: ToolCall): Promise<string> => {
    const reads = call.name === "run_query" ? await readsOnly(session, sqlOf(call)) : true;
    const decision = decide(call, approved.current, reads, session.readonly);
    if (decision.kind === "refuse")
      return decision.reason === "readonly-connection"
        ? "Refused: the connection is read-only and this statement writes."
        : `Refused: ${decision.reason}.`;
    if (decision.kind === "ask") {
      const answer = await new Promise<"once" | "always" | "deny">((resolve) => setApproval({ call, decision, answer: resolve }));
      setApproval(null);
      if (answer === "deny") return "The user did not allow this.";
      if (answer === "always" && decision.forGood) {
        approved.current = new Set([...approved.current, call.name]);
        void writeApprovals(b, cid, approved.current).catch(() => {});
      }
    }
    try {
      return await runTool(call);
    } catch (e) {
      return `Error: ${errorText(e)}`;
    }
  };

  const turn = async (history: ChatMessage[]) => {
    if (!provider) return setError({ key: "ai.noProvider" });
    if (!model) return setError({ key: "ai.noModel" });
    const id = chatId;
    const run: Turn = { stopped: false };
    running.current = run;
    setBusy(true);
    setError(null);
    const save = (msgs: ChatMessage[]) => id !== null && b.invoke("update_chat_messages", { id, messages: msgs }).catch(() => {});
    try {
      const cfg = providerConfig(provider.config);
      const done = await runTurn(history, {
        api: apiOf(cfg.kind),
        cfg,
        model,
        system: systemPrompt(agent, { dialect: session.kind, schema }),
        send: (req) => send(b, req),
        tool,
        progress: (msgs) => !run.stopped && setMessages(msgs),
        stopped: () => run.stopped,
      });
      if (run.stopped) return;
      setMessages(done);
      await save(done);
    } catch (e) {
      if (!run.stopped && !(e instanceof Stopped)) setError({ text: errorText(e) });
    } finally {
      if (running.current === run) {
        running.current = null;
        setBusy(false);
      }
    }
  };

  const ask = async () => {
    const text = input.trim();
    if (!text || busy || chatId === null) return;
    const context = [session.kind, ...(schema ? [t("ai.schema")] : [])];
    const history: ChatMessage[] = [...messages, { role: "user", content: text, context }];
    setInput("");
    setMessages(history);
    await b.invoke("update_chat_messages", { id: chatId, messages: history }).catch(() => {});
    if (!chats.find((c) => c.id === chatId)?.name) {
      await b.invoke("update_chat_name", { id: chatId, name: text.slice(0, 60) }).catch(() => {});
      void reload();
    }
    await turn(history);
  };

  // Retry: the conversation up to the last question, asked again.
  const retry = () => {
    const last = messages.map((m) => m.role).lastIndexOf("user");
    if (last < 0) return;
    const history = messages.slice(0, last + 1);
    setMessages(history);
    void turn(history);
  };

  const menu = async () => {
    const id = await b.menu
      .popup([
        { id: "rename", label: t("ai.rename") },
        { id: "delete", label: t("ai.deleteChat") },
        { id: "clear", label: t("ai.clearAll") },
        { id: "sep", label: "", separator: true },
        { id: "providers", label: t("ai.manageModels") },
        { id: "agents", label: t("ai.manageAgents") },
      ])
      .catch(() => null);
    if (id === "rename") setRenaming(chats.find((c) => c.id === chatId)?.name ?? "");
    if (id === "delete") await deleteChat();
    if (id === "clear") await clearAll();
    if (id === "providers" || id === "agents") void b.invoke("show_settings_window", { tab: id }).catch(() => {});
  };

  // Stable, so that a message drawn once is not drawn again (a long reply's Markdown) at every key typed.
  const onInsert = useRef(p.onInsert);
  onInsert.current = p.onInsert;
  const sqlBlock = useCallback(
    (sql: string) => <SqlBlock sql={sql} session={session} api={api} onInsert={(s) => onInsert.current(s)} />,
    [session, api],
  );

  return (
    <aside className="assistant">
      <div className="ai-head">
        {renaming !== null ? (
          <input
            className="input small ai-rename"
            autoFocus
            value={renaming}
            onChange={(e) => setRenaming(e.target.value)}
            onBlur={() => setRenaming(null)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void renameChat(renaming).catch((x) => setError({ text: errorText(x) }));
              if (e.key === "Escape") setRenaming(null);
            }}
          />
        ) : (
          <select
            className="select small ai-chats"
            value={chatId ?? ""}
            onChange={(e) => void open(Number(e.target.value)).catch((x) => setError({ text: errorText(x) }))}
          >
            {chats.map((c) => (
              <option key={c.id} value={c.id}>
                {c.name || t("ai.newChat")}
              </option>
            ))}
          </select>
        )}
        <button
          className="btn ghost small"
          title={t("ai.newChat")}
          onClick={() => void newChat().catch((e) => setError({ text: errorText(e) }))}
        >
          +
        </button>
        <button
          className="btn ghost small ai-menu"
          aria-label={t("ai.menu")}
          onClick={() => void menu().catch((e) => setError({ text: errorText(e) }))}
        >
          ⋯
        </button>
        <button className="btn ghost small" aria-label={t("db.close")} onClick={p.onClose}>
          ×
        </button>
      </div>
      <div className="ai-settings">
        <select
          className="select small ai-provider"
          value={provider?.id ?? ""}
          onChange={(e) => saveConfig({ ...config, providerId: Number(e.target.value), model: "" })}
        >
          {providers.length === 0 && <option value="">{t("ai.noProvider")}</option>}
          {providers.map((x) => (
            <option key={x.id} value={x.id}>
              {x.name || t("providers.unnamed")}
            </option>
          ))}
        </select>
        <select
          className="select small ai-model"
          value={model}
          onChange={(e) => saveConfig({ ...config, providerId: provider?.id ?? null, model: e.target.value })}
        >
          {models.map((m) => (
            <option key={m.id} value={m.id}>
              {m.name || m.id}
            </option>
          ))}
        </select>
        <select
          className="select small ai-agent"
          value={agent?.id ?? agents[0]?.id}
          onChange={(e) => saveConfig({ ...config, agentId: Number(e.target.value) })}
        >
          {agents.map((a) => (
            <option key={a.id} value={a.id}>
              {a.name}
            </option>
          ))}
        </select>
      </div>
      <div className="ai-messages" ref={list}>
        {messages.map((m, i) => (
          <Message key={i} m={m} sqlBlock={sqlBlock} />
        ))}
        {approval && (
          <div className="ai-approval">
            <div>{t("ai.toolAsks", { tool: approval.call.name })}</div>
            {approval.call.name === "run_query" ? (
              <pre className="mono">{sqlOf(approval.call)}</pre>
            ) : (
              <pre className="mono">{JSON.stringify(approval.call.args)}</pre>
            )}
            <div className="ai-sql-actions">
              <button className="btn primary small ai-allow" onClick={() => approval.answer("once")}>
                {t("ai.allowOnce")}
              </button>
              {approval.decision.forGood && (
                <button className="btn small ai-always" onClick={() => approval.answer("always")}>
                  {t("ai.allowAlways")}
                </button>
              )}
              <button className="btn ghost small ai-deny" onClick={() => approval.answer("deny")}>
                {t("ai.deny")}
              </button>
            </div>
          </div>
        )}
        {busy && !approval && (
          <div className="ai-working muted">
            <span className="spinner" /> {t("ai.working")}
          </div>
        )}
        {error && (
          <div className="ai-error">
            <ErrorText text={noteText(error)} />
            <button className="btn small" onClick={retry}>
              {t("ai.retry")}
            </button>
          </div>
        )}
      </div>
      <div className="ai-chips">
        <span className="chip">{session.kind}</span>
        {schema ? (
          <span className="chip">
            {t("ai.schema")}
            <button className="chip-x" aria-label={t("common.remove")} onClick={() => setSchema(null)}>
              ×
            </button>
          </span>
        ) : (
          session.dialect && (
            <button className="btn ghost small" onClick={() => void addSchema()}>
              + {t("ai.schema")}
            </button>
          )
        )}
      </div>
      <div className="ai-input">
        <textarea
          className="input"
          value={input}
          placeholder={t("ai.placeholder")}
          onChange={(e) => setInput(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey) {
              e.preventDefault();
              void ask();
            }
          }}
        />
        {busy ? (
          <button className="btn small ai-stop" onClick={endTurn}>
            {t("ai.stop")}
          </button>
        ) : (
          <button className="btn primary small ai-send" disabled={!input.trim()} onClick={() => void ask()}>
            {t("ai.send")}
          </button>
        )}
      </div>
    </aside>
  );
}

const Message = memo(function Message({ m, sqlBlock }: { m: ChatMessage; sqlBlock: (sql: string) => React.ReactNode }) {
  if (m.role === "user")
    return (
      <div className="ai-msg user">
        <div className="ai-bubble">{m.content}</div>
      </div>
    );
  if (m.role === "tool")
    return (
      <details className="ai-msg tool muted">
        <summary>{t("ai.toolResult", { tool: m.name })}</summary>
        <pre className="mono">{m.content}</pre>
      </details>
    );
  return (
    <div className="ai-msg assistant">
      {m.content && (m.content.length > MARKDOWN_MAX ? <LongReply text={m.content} /> : <Markdown text={m.content} sqlBlock={sqlBlock} />)}
      {m.toolCalls?.map((c) => (
        <div key={c.id} className="ai-call muted">
          ⚙ {c.name} {c.name === "run_query" ? sqlOf(c) : JSON.stringify(c.args)}
        </div>
      ))}
    </div>
  );
});
