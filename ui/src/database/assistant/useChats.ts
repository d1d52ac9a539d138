import { useCallback, useEffect, useState } from "react";
import { EV } from "../../base/events";
import type { BridgeClient } from "../../bridge/client";
import type { AgentItem, ChatListItem, ProviderItem } from "../../bridge/types";
import { BUILTIN_AGENTS } from "./agents";

// A chat's settings as the panel stores them with `update_chat_config`.
export interface ChatConfig {
  providerId: number | null;
  model: string;
  agentId: number | null;
}

export function readChatConfig(v: Record<string, unknown>): ChatConfig {
  return {
    providerId: typeof v.providerId === "number" ? v.providerId : null,
    model: typeof v.model === "string" ? v.model : "",
    agentId: typeof v.agentId === "number" ? v.agentId : null,
  };
}

// The providers and agents to choose from, fetched again when the settings window changes them.
export function useChoices(b: BridgeClient) {
  const [providers, setProviders] = useState<ProviderItem[]>([]);
  const [agents, setAgents] = useState<AgentItem[]>(BUILTIN_AGENTS);
  const loadProviders = useCallback(() => b.invoke("provider_list").then(setProviders, () => {}), [b]);
  const loadAgents = useCallback(
    () =>
      b.invoke("agent_list").then(
        (list) => setAgents([...BUILTIN_AGENTS, ...list]),
        () => {},
      ),
    [b],
  );
  useEffect(() => {
    void loadProviders();
    void loadAgents();
    const off1 = b.listen(EV.refreshAiModels, () => void loadProviders());
    const off2 = b.listen(EV.refreshAgents, () => void loadAgents());
    return () => {
      off1();
      off2();
    };
  }, [b, loadProviders, loadAgents]);
  return { providers, agents };
}

// The connection's chats, newest first.
export function useChatList(b: BridgeClient, cid: string) {
  const [chats, setChats] = useState<ChatListItem[]>([]);
  const reload = useCallback(async () => {
    const list = await b.invoke("chat_list", { cid });
    setChats(list);
    return list;
  }, [b, cid]);
  return { chats, reload };
}
