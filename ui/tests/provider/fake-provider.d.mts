export const MODELS: string[];
export const TOOL_SQL: string;
export interface Received {
  kind: string;
  method: string;
  path: string;
  headers: Record<string, string | string[] | undefined>;
  body: string;
}
export function startFakeProvider(options?: { port?: number; key?: string }): Promise<{
  port: number;
  url: (kind: string) => string;
  received: Received[];
  close: () => Promise<void>;
}>;
