import type { BridgeClient } from "../../bridge/client";
import type { ToolCall } from "../../providers/types";
import { sqlOf } from "./tools";

// Per connection, under this storage key: the tools the user approved for good.
export const APPROVALS_KEY = "assistant:tool-approvals";

export type Decision =
  // Runs without asking: approved for good before.
  | { kind: "run" }
  // Asks; `forGood` says whether "Always allow" may be offered.
  | { kind: "ask"; forGood: boolean }
  | { kind: "refuse"; reason: "readonly-connection" | "empty" | "unknown-tool" };

// The rules: reading tools may be approved for good. A query may be approved for good only when
// `statement_readonly` accepts it; a writing one asks every time and is refused on a read-only connection.
export function decide(call: ToolCall, approved: ReadonlySet<string>, readsOnly: boolean, readonlyConnection: boolean): Decision {
  if (call.name === "list_tables" || call.name === "describe_table")
    return approved.has(call.name) ? { kind: "run" } : { kind: "ask", forGood: true };
  if (call.name !== "run_query") return { kind: "refuse", reason: "unknown-tool" };
  if (sqlOf(call).trim() === "") return { kind: "refuse", reason: "empty" };
  if (!readsOnly) return readonlyConnection ? { kind: "refuse", reason: "readonly-connection" } : { kind: "ask", forGood: false };
  return approved.has("run_query") ? { kind: "run" } : { kind: "ask", forGood: true };
}

export async function readApprovals(b: BridgeClient, cid: string): Promise<Set<string>> {
  try {
    const v = JSON.parse(await b.invoke("get_storage", { cid, key: APPROVALS_KEY }));
    return new Set(Array.isArray(v) ? v.filter((x): x is string => typeof x === "string") : []);
  } catch {
    return new Set();
  }
}

export async function writeApprovals(b: BridgeClient, cid: string, approved: ReadonlySet<string>): Promise<void> {
  if (approved.size === 0) await b.invoke("delete_storage", { cid, key: APPROVALS_KEY });
  else await b.invoke("set_storage", { cid, key: APPROVALS_KEY, value: JSON.stringify([...approved].sort()) });
}
