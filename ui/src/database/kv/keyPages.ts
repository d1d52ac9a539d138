import { errorText, type BridgeClient } from "../../bridge/client";
import type { KvCursor, KvKey } from "../../bridge/kv";
import { keyId } from "./store";

export interface KeyListState {
  keys: KvKey[];
  // More keys exist beyond those listed.
  more: boolean;
  loading: boolean;
  error: string | null;
}

// A Redis scan step may find no key while the scan goes on; one "more" follows the cursor until it has this many
// new keys, the listing ends, or this many requests were made (the user asks again for the next ones).
export const WANT = 100;
export const MAX_REQUESTS = 20;

// The keys of one namespace and search, page by page through the store's cursor. A new namespace or search
// starts over; replies to the old one are dropped.
export class KeyPager {
  private state: KeyListState = { keys: [], more: false, loading: false, error: null };
  private seen = new Set<string>();
  private cursor: KvCursor | null = null;
  private generation = 0;

  constructor(
    private b: BridgeClient,
    private onChange: (s: KeyListState) => void,
  ) {}

  private namespace = "";
  private search: string | null = null;

  get current(): KeyListState {
    return this.state;
  }

  private set(patch: Partial<KeyListState>) {
    this.state = { ...this.state, ...patch };
    this.onChange(this.state);
  }

  start(namespace: string, search: string | null): Promise<void> {
    this.generation++;
    this.namespace = namespace;
    this.search = search;
    this.cursor = null;
    this.seen = new Set();
    this.state = { keys: [], more: true, loading: false, error: null };
    return this.next();
  }

  // The next keys; nothing while a request is out or when the listing has ended.
  async next(): Promise<void> {
    if (this.state.loading || !this.state.more) return;
    const generation = this.generation;
    this.set({ loading: true, error: null });
    const found: KvKey[] = [];
    let more = true;
    try {
      for (let i = 0; i < MAX_REQUESTS && found.length < WANT && more; i++) {
        const page = await this.b.invoke("kv_keys", { namespace: this.namespace, cursor: this.cursor, search: this.search });
        if (generation !== this.generation) return;
        for (const k of page.keys) {
          // A scan may list a key twice.
          const id = keyId(k);
          if (this.seen.has(id)) continue;
          this.seen.add(id);
          found.push(k);
        }
        this.cursor = page.cursor;
        more = page.cursor !== null;
      }
      this.set({ keys: [...this.state.keys, ...found], more, loading: false });
    } catch (e) {
      if (generation === this.generation) this.set({ keys: [...this.state.keys, ...found], loading: false, error: errorText(e) });
    }
  }

  // A key written or deleted here shows at once, without listing again.
  added(k: KvKey) {
    if (this.seen.has(keyId(k))) return;
    this.seen.add(keyId(k));
    this.set({ keys: [k, ...this.state.keys] });
  }
  removed(k: KvKey) {
    this.seen.delete(keyId(k));
    this.set({ keys: this.state.keys.filter((x) => keyId(x) !== keyId(k)) });
  }
}
