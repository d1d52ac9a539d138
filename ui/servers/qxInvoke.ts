import { spawn, spawnSync, type ChildProcessWithoutNullStreams } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";

// The real command router without a window: one qx-invoke process, one reply line per command, so the page's
// statements reach the servers through the same core a window uses.
export class QxInvoke {
  private proc: ChildProcessWithoutNullStreams;
  private data: string;
  private waiting: ((line: string) => void)[] = [];

  constructor(tool: string) {
    this.data = mkdtempSync(join(tmpdir(), "qx-roundtrip-"));
    this.proc = spawn(tool, ["--data", join(this.data, "data")]);
    createInterface({ input: this.proc.stdout }).on("line", (line) => this.waiting.shift()?.(line));
  }

  // The reply's JSON value or bytes; an error reply throws its text.
  call(command: string, args: unknown): Promise<unknown> {
    return new Promise((resolve, reject) => {
      this.waiting.push((line) => {
        const space = line.indexOf(" ");
        const [kind, rest] = [line.slice(0, space), line.slice(space + 1)];
        if (kind === "ok") resolve(JSON.parse(rest));
        else if (kind === "bytes") resolve(Uint8Array.from(Buffer.from(rest, "hex")));
        else reject(new Error(`${command}: ${JSON.parse(rest)}`));
      });
      this.proc.stdin.write(`${command} ${JSON.stringify(args)}\n`);
    });
  }

  close(): void {
    this.proc.stdin.end();
    rmSync(this.data, { recursive: true, force: true });
  }
}

// A server's own command-line client; its output is what the check compares, byte for byte.
// Output bytes are kept one char each (latin1), so no byte is lost to decoding.
export function client(argv: string[], input?: string): string {
  const done = spawnSync(argv[0], argv.slice(1), { input: input === undefined ? undefined : Buffer.from(input, "utf8") });
  if (done.status !== 0) throw new Error(`${argv[0]}: ${done.stderr?.toString() || done.error}`);
  return done.stdout.toString("latin1");
}

export function need(name: string): string {
  const v = process.env[name];
  if (!v) throw new Error(`${name} is not set: run under testing/servers.sh with QX_INVOKE naming the tool`);
  return v;
}
