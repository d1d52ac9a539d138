import { setBridgeTransport, type BridgeClient, type TrustQuestion } from "../src/bridge/client";
import { ARRIVED } from "../src/bridge/pieces";
import type { Transport } from "../src/bridge/transport";

type Handler = (args: any) => unknown;

// Thrown by a handler: the command fails with this trust question, as the core's reply carries one.
export class Asks {
  constructor(readonly question: TrustQuestion) {}
}

// A fake core: commands answer from `handlers` (a thrown Error becomes the error reply, a thrown Asks a trust
// question),
// emitted events are recorded and relayed back to the page like the shell does. Byte replies of at least
// `pieces.from` bytes are held and announced as the shell does, and their pieces served last one first; with
// `pieces.whole` they can also be taken whole, as the program's web process extension hands them over, and with
// `pieces.shared` read into shared memory `pieces.shared` bytes per task, as the extension reads its pipe. JSON
// replies of at least `pieces.json` bytes are held and announced the same way.
export function fakeBridge(
  handlers: Record<string, Handler> = {},
  pieces: { from: number; size: number; whole?: boolean; shared?: number; json?: number } = { from: Infinity, size: 4 },
) {
  const heldReplies = new Map<number, Uint8Array>();
  let nextHeld = 1;
  const calls: { command: string; args: any }[] = [];
  const emitted: { name: string; payload: unknown }[] = [];
  const enc = new TextEncoder();
  let client: BridgeClient;
  // Keeps a reply and answers its announcement.
  const hold = (bytes: Uint8Array) => {
    const id = nextHeld++;
    heldReplies.set(id, bytes);
    const text = JSON.stringify({ id, size: bytes.byteLength, piece: pieces.size });
    return new Uint8Array([0xff, ...enc.encode(text)]).buffer as ArrayBuffer;
  };
  const transport: Transport = {
    async invoke(command, body) {
      const args = JSON.parse(body);
      calls.push({ command, args });
      const h = handlers[command];
      if (!h) return { ok: false, body: enc.encode(`unknown command ${command}`).buffer as ArrayBuffer };
      try {
        const v = await h(args);
        if (v instanceof ArrayBuffer && v.byteLength >= pieces.from) return { ok: true, body: hold(new Uint8Array(v)) };
        if (v instanceof ArrayBuffer) return { ok: true, body: v };
        const text = enc.encode(JSON.stringify(v ?? null));
        // A large JSON text is held like bytes, from the shell's bound for JSON on.
        if (text.length >= (pieces.json ?? Infinity)) return { ok: true, body: hold(text) };
        return { ok: true, body: text.buffer as ArrayBuffer };
      } catch (e) {
        if (e instanceof Asks) return { ok: false, question: true, body: enc.encode(JSON.stringify(e.question)).buffer as ArrayBuffer };
        return { ok: false, body: enc.encode((e as Error).message).buffer as ArrayBuffer };
      }
    },
    async piece(id, index) {
      const bytes = heldReplies.get(id);
      if (!bytes) return { ok: false, body: enc.encode("no such reply piece").buffer as ArrayBuffer };
      const count = Math.ceil(bytes.length / pieces.size);
      await new Promise((r) => setTimeout(r, (count - index) * 2));
      return { ok: true, body: bytes.slice(index * pieces.size, (index + 1) * pieces.size).buffer as ArrayBuffer };
    },
    ...(pieces.whole && {
      async whole(id: number) {
        const bytes = heldReplies.get(id);
        heldReplies.delete(id);
        return bytes ? (bytes.slice().buffer as ArrayBuffer) : null;
      },
    }),
    ...(pieces.shared && {
      async into(id: number, into: Uint8Array, arrived: Uint32Array) {
        const bytes = heldReplies.get(id);
        heldReplies.delete(id);
        if (!bytes || bytes.length !== into.length) return false;
        for (let at = 0; at < bytes.length; at += pieces.shared!) {
          into.set(bytes.subarray(at, at + pieces.shared!), at);
          Atomics.store(arrived, 0, Math.min(at + pieces.shared!, bytes.length));
          await new Promise((r) => setTimeout(r, 1));
        }
        Atomics.store(arrived, 1, ARRIVED);
        return true;
      },
    }),
    async emit(name, body) {
      const payload = JSON.parse(body);
      emitted.push({ name, payload });
      client.dispatch(name, payload);
    },
  };
  client = setBridgeTransport(transport);
  const called = (command: string) => calls.filter((c) => c.command === command);
  return { client, calls, emitted, called, handlers };
}
