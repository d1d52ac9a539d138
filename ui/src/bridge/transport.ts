// The road between a page and the core. Only the bridge client uses it.
export interface Reply {
  ok: boolean;
  // A failure that is a trust question (the body is its JSON) rather than an error text.
  question?: boolean;
  body: ArrayBuffer;
}

export interface Transport {
  invoke(command: string, body: string): Promise<Reply>;
  // One piece of a large reply the shell holds (see pieces.ts).
  piece(id: number, index: number): Promise<Reply>;
  // The whole of a large reply in one buffer, where the program's web process extension is there to hand it
  // over (null: the shell holds no such reply).
  whole?(id: number): Promise<ArrayBuffer | null>;
  // The same, read into `bytes` (over a SharedArrayBuffer of the reply's size) as the bytes come: arrived[0]
  // counts them, arrived[1] is ARRIVED or FAILED at the end (pieces.ts). False: the shell holds no such reply.
  into?(id: number, bytes: Uint8Array, arrived: Uint32Array): Promise<boolean>;
  emit(name: string, body: string): Promise<void>;
}
