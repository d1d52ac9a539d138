import type { Transport } from "./transport";

const ORIGIN = "quarnetix://app";

async function post(path: string, body: string): Promise<Response> {
  return fetch(`${ORIGIN}/${path}`, { method: "POST", body });
}

declare global {
  interface Window {
    // Set by the program's web process extension: hands over a held large reply as one ArrayBuffer, or reads
    // it into a shared `into`, counting in `arrived` as the bytes come (then done gets `into`).
    __qxTakeReply?: (id: number, done: (bytes: ArrayBuffer | Uint8Array | null) => void, into?: Uint8Array, arrived?: Uint32Array) => void;
    // Also the extension's: a full collection of the page's heap once the page's current task ends.
    __qxReleaseMemory?: () => void;
  }
}

// Status 200 is success; 409 carries a trust question; any other status carries the command's error text.
export const transport: Transport = {
  async invoke(command, body) {
    const res = await post(`__invoke/${encodeURIComponent(command)}`, body);
    return { ok: res.status === 200, question: res.status === 409, body: await res.arrayBuffer() };
  },
  async piece(id, index) {
    const res = await post(`__piece/${id}/${index}`, "");
    return { ok: res.status === 200, body: await res.arrayBuffer() };
  },
  ...(typeof window !== "undefined" &&
    window.__qxTakeReply && {
      whole(id: number) {
        return new Promise<ArrayBuffer | null>((done) => window.__qxTakeReply!(id, (b) => done(b as ArrayBuffer | null)));
      },
      // Shared memory only where the engine offers it (the program enables it for its own pages).
      ...(typeof SharedArrayBuffer === "function" && {
        into(id: number, bytes: Uint8Array, arrived: Uint32Array) {
          return new Promise<boolean>((done) => window.__qxTakeReply!(id, (b) => done(b !== null), bytes, arrived));
        },
      }),
    }),
  async emit(name, body) {
    await post(`__emit/${encodeURIComponent(name)}`, body);
  },
};
