import { spawn, spawnSync, type ChildProcessWithoutNullStreams } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { createInterface } from "node:readline";
import type { ConnectionConfig } from "../src/bridge/types";
import { newConfig } from "../src/connections/kinds";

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

// psql and mariadb as the test servers' own clients, and the connection records that reach those servers.
export const psqlArgs = (database: string) => [
  "psql",
  "-X",
  "-q",
  "-v",
  "ON_ERROR_STOP=1",
  "-h",
  need("QX_PG_HOST"),
  "-p",
  need("QX_PG_PORT"),
  "-U",
  need("QX_PG_USER"),
  "-d",
  database,
];

export const mariadbArgs = () => [
  "mariadb",
  "--no-defaults",
  "-N",
  "-B",
  "-h",
  need("QX_MARIADB_HOST"),
  "-P",
  need("QX_MARIADB_PORT"),
  "-u",
  need("QX_MARIADB_USER"),
  `-p${need("QX_MARIADB_PASSWORD")}`,
];

export function serverConfig(kind: "PostgreSQL" | "MariaDB", options: Record<string, unknown>): ConnectionConfig {
  const c = newConfig(kind);
  const server =
    kind === "PostgreSQL"
      ? { host: need("QX_PG_HOST"), port: Number(need("QX_PG_PORT")), user: need("QX_PG_USER") }
      : {
          host: need("QX_MARIADB_HOST"),
          port: Number(need("QX_MARIADB_PORT")),
          user: need("QX_MARIADB_USER"),
          password: need("QX_MARIADB_PASSWORD"),
        };
  Object.assign(c.options, server, options);
  return c;
}

export function sqliteConfig(path: string): ConnectionConfig {
  const c = newConfig("SQLite");
  c.options.path = path;
  return c;
}
