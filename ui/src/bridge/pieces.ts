// Large byte replies: the shell answers them with a short announcement and holds the bytes, which the page then
// takes whole from the program's web process extension (one pipe, read straight into one buffer) or, without
// it, fetches as pieces in parallel (WebKit carries several mid-sized responses faster than one large one).

// What `sql_query` and `sql_select` answer: the bytes, or the way to fetch them.
export type ResultBytes = ArrayBuffer | PiecedBytes;

export interface PiecedBytes {
  readonly size: number;
  readonly pieceSize: number;
  // Hands on the bytes as they arrive: a reply taken whole in slices from its start, else every piece fetched
  // at once (not copied); resolves when all came.
  fetch(onPiece: (offset: number, bytes: ArrayBuffer) => void): Promise<void>;
  // Where the engine shares memory with workers: starts reading the reply into `into` (instead of fetch(); a
  // reply is taken once) and returns at once, the bytes still coming; settles once they all came or failed.
  share?(into: SharedBytes): Promise<void>;
}

// A reply read into memory the page and the results worker both see, no copy made: `bytes` (over a
// SharedArrayBuffer of the reply's size) fills from its start while arrived[0] (over another) counts what has
// come; arrived[1] turns ARRIVED or FAILED at the end.
export interface SharedBytes {
  bytes: Uint8Array;
  arrived: Uint32Array;
}

export const sharedBytes = (size: number): SharedBytes => ({
  bytes: new Uint8Array(new SharedArrayBuffer(size)),
  arrived: new Uint32Array(new SharedArrayBuffer(8)),
});
export const ARRIVED = 1;
export const FAILED = 2;

// The first byte of an announcement; no reply of the compact encoding starts with it.
export const ANNOUNCEMENT = 0xff;

export type Announcement = { id: number; size: number; piece: number };

export function announcement(body: ArrayBuffer): Announcement | null {
  const head = new Uint8Array(body, 0, Math.min(body.byteLength, 1));
  if (head[0] !== ANNOUNCEMENT) return null;
  const v = JSON.parse(new TextDecoder().decode(new Uint8Array(body, 1)));
  return typeof v?.id === "number" && typeof v.size === "number" && v.piece > 0 ? v : null;
}

// A reply taken whole is handed on in slices of this size, one per task: the engine will not transfer the
// buffer the extension filled, so each slice is a copy, small enough to keep every task of the page short.
export const HANDED_SLICE = 1 << 20;

const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

export function piecedBytes(
  a: Announcement,
  fetchPiece: (id: number, index: number) => Promise<ArrayBuffer>,
  takeWhole?: (id: number) => Promise<ArrayBuffer | null>,
  takeInto?: (id: number, bytes: Uint8Array, arrived: Uint32Array) => Promise<boolean>,
): PiecedBytes {
  return {
    size: a.size,
    pieceSize: takeWhole ? HANDED_SLICE : a.piece,
    // The counts are 32-bit.
    ...(takeInto &&
      a.size < 2 ** 32 && {
        share(into: SharedBytes) {
          const failed = () => void Atomics.store(into.arrived, 1, FAILED);
          if (into.bytes.length !== a.size) return Promise.resolve(failed());
          return takeInto(a.id, into.bytes, into.arrived).then((ok) => void (ok || failed()), failed);
        },
      }),
    async fetch(onPiece) {
      if (takeWhole) {
        const whole = await takeWhole(a.id);
        if (!whole) throw new Error("the reply could not be handed over");
        if (whole.byteLength !== a.size) throw new Error(`reply has ${whole.byteLength} bytes, not ${a.size}`);
        for (let at = 0; at < a.size; at += HANDED_SLICE) {
          onPiece(at, whole.slice(at, at + HANDED_SLICE));
          await nextTask();
        }
        return;
      }
      const count = Math.ceil(a.size / a.piece);
      await Promise.all(
        Array.from({ length: count }, async (_, i) => {
          const bytes = await fetchPiece(a.id, i);
          const want = Math.min(a.piece, a.size - i * a.piece);
          if (bytes.byteLength !== want) throw new Error(`reply piece ${i} has ${bytes.byteLength} bytes, not ${want}`);
          onPiece(i * a.piece, bytes);
        }),
      );
    },
  };
}

// The whole reply in one buffer, for the callers that read it on the page (catalog queries, large JSON texts).
export async function wholeBytes(r: ResultBytes): Promise<ArrayBuffer> {
  if (r instanceof ArrayBuffer) return r;
  const out = new Uint8Array(r.size);
  await r.fetch((offset, bytes) => out.set(new Uint8Array(bytes), offset));
  return out.buffer;
}
