// The road between a page and the core. Only the bridge client uses it.
export interface Reply {
  ok: boolean;
  body: ArrayBuffer;
}

export interface Transport {
  invoke(command: string, body: string): Promise<Reply>;
  // One piece of a large reply the shell holds (see pieces.ts).
  piece(id: number, index: number): Promise<Reply>;
  // The whole of a large reply in one buffer, where the program's web process extension is there to hand it
  // over (null: the shell holds no such reply).
  whole?(id: number): Promise<ArrayBuffer | null>;
  emit(name: string, body: string): Promise<void>;
}
