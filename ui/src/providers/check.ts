import type { BridgeClient } from "../bridge/client";
import { apiOf, send } from "./index";
import type { ProviderConfig } from "./types";

// "Test" in settings: a one-word question to the given model, or the model list when none is named yet.
// Resolves when the provider answered sensibly; throws its error text otherwise.
export async function testProvider(b: BridgeClient, cfg: ProviderConfig, model: string | null): Promise<void> {
  const api = apiOf(cfg.kind);
  if (model === null) {
    api.readModels(await send(b, api.models(cfg)));
    return;
  }
  api.readChat(await send(b, api.chat(cfg, model, "", [{ role: "user", content: "Reply with the word OK." }], [])));
}
