// The few Node interfaces the tests use (Vitest runs them in Node); the project carries no Node type package.
declare module "node:fs" {
  export function readdirSync(path: string): string[];
  export function readFileSync(path: string, encoding: "utf8"): string;
  export function statSync(path: string): { isDirectory(): boolean };
  export function existsSync(path: string): boolean;
  export function mkdtempSync(prefix: string): string;
  export function rmSync(path: string, options: { recursive: boolean; force: boolean }): void;
  export function symlinkSync(target: string, path: string): void;
}
declare module "node:path" {
  export function join(...parts: string[]): string;
}
declare module "node:os" {
  export function tmpdir(): string;
}
declare module "node:child_process" {
  export function spawnSync(
    command: string,
    args: string[],
    options: { input: string; encoding: "utf8" },
  ): { stdout: string; stderr: string; status: number | null; error?: Error };
  export function spawn(
    command: string,
    args: string[],
  ): {
    stdout: { on(event: "data", listener: (chunk: unknown) => void): void };
    on(event: "exit", listener: (code: number | null) => void): void;
    kill(): boolean;
  };
}
declare const process: { env: Record<string, string | undefined>; execPath: string };
declare const __dirname: string;
