import type { BridgeClient } from "../../bridge/client";
import type { KvInput, KvKey, KvKeyDetails } from "../../bridge/kv";
import type { StoreKind } from "./store";

// The window's key-value store in one namespace: every command the page sends goes through here.
export class KvSession {
  constructor(
    readonly b: BridgeClient,
    readonly kind: StoreKind,
    readonly readonly: boolean,
    readonly namespace: string,
  ) {}

  get = (key: KvKey) => this.b.invoke("kv_get", { namespace: this.namespace, key });
  exists = (key: KvKey) => this.b.invoke("kv_exists", { namespace: this.namespace, key });
  content = (key: KvKey) => this.b.invoke("kv_get_content", { namespace: this.namespace, key });
  set = (key: KvKey, value: KvInput, opened?: string | null) =>
    this.b.invoke("kv_set", opened ? { namespace: this.namespace, key, value, opened } : { namespace: this.namespace, key, value });
  remove = (key: KvKey) => this.b.invoke("kv_delete", { namespace: this.namespace, key });
  download = (key: KvKey, path: string) => this.b.invoke("kv_download_content", { namespace: this.namespace, key, path });
  // The store refuses writing commands itself when the connection is read-only; the flag says so too.
  run = (command: string) => this.b.invoke("kv_run_command", { namespace: this.namespace, command, readonly: this.readonly });
  // The structured text of a reply run() gave, made only when asked.
  rawReply = (reply: number) => this.b.invoke("kv_raw_reply", { reply });
  // Ends the command run() is waiting for (a blocking one may wait for ever).
  stop = () => this.b.invoke("kv_stop_command", {});
}

// What the views of each kind get: the key's details and a way to write it.
export interface ViewProps {
  s: KvSession;
  k: KvKey;
  details: KvKeyDetails;
  // opened: the digest of the Redis value the view was given, so that a change made elsewhere since is not
  // written over.
  save: (input: KvInput, opened?: string | null) => Promise<boolean>;
}
