import { BYTES_COMMANDS, type Args, type CommandName, type ReplyOf } from "./commands";
import { announcement, piecedBytes, wholeBytes, type Announcement, type PiecedBytes } from "./pieces";
import type { Transport } from "./transport";
import { transport as defaultTransport } from "./transport-impl";
import type { ConnectionItem, FileFilter, MenuAnchor, MenuItem, UpdateInfo } from "./types";

// The element with the keyboard focus; in a composite widget (a grid) the item it marks as active.
function focusedElement(): Element | null {
  if (typeof document === "undefined") return null;
  const focused = document.activeElement;
  const active = focused?.getAttribute("aria-activedescendant");
  return (active && document.getElementById(active)) || focused;
}

// An element's box in the view's CSS pixels; none for the page itself.
function menuAnchor(e: Element | null): MenuAnchor | undefined {
  if (!e || e === document.body || e === document.documentElement) return undefined;
  const r = e.getBoundingClientRect();
  return { x: r.left, y: r.top, width: r.width, height: r.height };
}

// A failed command: `message` is exactly the core's error text.
export class BridgeError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "BridgeError";
  }
}

// A server's key or certificate that the user must decide on before a test or connect can go on.
export interface TrustQuestion {
  id: number;
  subject: "ssh" | "mssql";
  host: string;
  port: number;
  fingerprint: string;
  previous: string | null; // the recorded fingerprint when it has changed; null at first contact
  message: string;
}

export class TrustQuestionError extends BridgeError {
  constructor(readonly question: TrustQuestion) {
    super(question.message);
    this.name = "TrustQuestionError";
  }
}

// The text to show for anything thrown.
export const errorText = (e: unknown): string => (e instanceof Error ? e.message : String(e));

export type EventHandler = (payload: unknown) => void;

declare global {
  interface Window {
    __QX_EVENT__?: (name: string, payload: unknown) => void;
    __CONNECTION?: string;
    __DEFAULT_TAB?: string;
  }
}

const decoder = new TextDecoder();

export class BridgeClient {
  private listeners = new Map<string, Set<EventHandler>>();

  constructor(private transport: Transport) {}

  async invoke<C extends CommandName>(command: C, ...rest: {} extends Args<C> ? [Args<C>?] : [Args<C>]): Promise<ReplyOf<C>> {
    const args = rest[0] ?? {};
    let reply;
    try {
      reply = await this.transport.invoke(command, JSON.stringify(args));
    } catch (e) {
      throw new BridgeError(errorText(e));
    }
    if (!reply.ok) {
      const text = decoder.decode(reply.body);
      if (reply.question) throw new TrustQuestionError(JSON.parse(text) as TrustQuestion);
      throw new BridgeError(text);
    }
    const a = announcement(reply.body);
    if (BYTES_COMMANDS.has(command)) return (a ? this.held(a) : reply.body) as ReplyOf<C>;
    // A large JSON text is held too, and taken whole: the scheme carries it slowly.
    const text = decoder.decode(a ? await wholeBytes(this.held(a)) : reply.body);
    return (text === "" ? null : JSON.parse(text)) as ReplyOf<C>;
  }

  // A reply the shell holds: taken whole through the web process extension, or fetched in pieces.
  private held(a: Announcement): PiecedBytes {
    const whole = this.transport.whole?.bind(this.transport);
    const into = this.transport.into?.bind(this.transport);
    return piecedBytes(a, (id, index) => this.piece(id, index), whole && ((id) => whole(id).catch(() => null)), into);
  }

  private async piece(id: number, index: number): Promise<ArrayBuffer> {
    let reply;
    try {
      reply = await this.transport.piece(id, index);
    } catch (e) {
      throw new BridgeError(errorText(e));
    }
    if (!reply.ok) throw new BridgeError(decoder.decode(reply.body));
    return reply.body;
  }

  // Called by the shell (through window.__QX_EVENT__) for core events and relayed page events.
  dispatch(name: string, payload: unknown): void {
    for (const fn of [...(this.listeners.get(name) ?? [])]) {
      try {
        fn(payload);
      } catch (e) {
        console.error(`listener of "${name}" failed`, e);
      }
    }
  }

  listen(name: string, fn: EventHandler): () => void {
    let set = this.listeners.get(name);
    if (!set) this.listeners.set(name, (set = new Set()));
    set.add(fn);
    return () => {
      set.delete(fn);
    };
  }

  // Stops every listener the page registered; part of closing a page.
  unlistenAll(): void {
    this.listeners.clear();
  }

  // Emits to every window, the sender included.
  async emit(name: string, payload: unknown = null): Promise<void> {
    await this.transport.emit(name, JSON.stringify(payload));
  }

  readonly window = {
    show: () => this.invoke("shell:window_show"),
    setTitle: (title: string) => this.invoke("shell:window_set_title", { title }),
    close: () => this.invoke("shell:window_close"),
    // While guarded, a close request of the window arrives as the event "close-requested" instead.
    guardClose: (guard: boolean) => this.invoke("shell:window_guard_close", { guard }),
    // The answer to "close-requested" when the user kept the window: a quit waiting on it ends.
    closeDeclined: () => this.invoke("shell:window_close_declined"),
    startDragging: () => this.invoke("shell:window_start_dragging"),
    toggleMaximize: () => this.invoke("shell:window_toggle_maximize"),
    // Applies to every web view of the application.
    setZoom: (factor: number) => this.invoke("shell:set_zoom", { factor }),
  };

  readonly menu = {
    // The anchor, the focused element, is where a menu asked for from the keyboard opens (the shell opens one
    // asked for by the pointer at the pointer).
    popup: (items: MenuItem[]) => this.invoke("shell:menu_popup", { items, anchor: menuAnchor(focusedElement()) }),
  };

  readonly dialog = {
    openFile: async (opts: { title?: string; filters?: FileFilter[] } = {}): Promise<string | null> => {
      const r = await this.invoke("shell:dialog_open", { ...opts, multiple: false });
      return Array.isArray(r) ? (r[0] ?? null) : r;
    },
    save: (opts: { title?: string; defaultName?: string; filters?: FileFilter[] } = {}) =>
      this.invoke("shell:dialog_save", {
        title: opts.title,
        default_name: opts.defaultName,
        filters: opts.filters,
      }),
  };

  readonly fs = {
    readText: (path: string) => this.invoke("shell:file_read_text", { path }),
    writeText: (path: string, contents: string) => this.invoke("shell:file_write_text", { path, contents }),
  };

  readonly clipboard = {
    // The web view's own clipboard first; the shell's only when that is refused.
    writeText: async (text: string): Promise<void> => {
      try {
        await navigator.clipboard.writeText(text);
      } catch {
        await this.invoke("shell:clipboard_write_text", { text });
      }
    },
    readText: () => this.invoke("shell:clipboard_read_text"),
  };

  readonly opener = {
    openUrl: (url: string) => this.invoke("shell:open_url", { url }),
    revealPath: (path: string) => this.invoke("shell:reveal_path", { path }),
  };

  readonly app = { version: () => this.invoke("shell:app_version") };
  readonly process = { restart: () => this.invoke("shell:restart") };
  readonly updater = {
    check: (): Promise<UpdateInfo | null> => this.invoke("shell:update_check"),
    install: () => this.invoke("shell:update_install"),
  };

  // Window.__CONNECTION holds the JSON text of the window's record; absent or broken gives null.
  windowConnection(): ConnectionItem | null {
    try {
      const v = JSON.parse(window.__CONNECTION ?? "");
      return v && typeof v.cid === "string" && typeof v.name === "string" && v.config ? v : null;
    } catch {
      return null;
    }
  }
}

let current: BridgeClient | null = null;

// The page's one client; it also takes over window.__QX_EVENT__.
export function bridge(): BridgeClient {
  if (!current) setBridgeTransport(defaultTransport);
  return current!;
}

export function setBridgeTransport(t: Transport): BridgeClient {
  current = new BridgeClient(t);
  const c = current;
  window.__QX_EVENT__ = (name, payload) => c.dispatch(name, payload);
  return c;
}
