import type { ConnectionConfig, ConnectionItem, FileFilter } from "../bridge/types";

// The connection-list file of Export and Import.
export const LIST_FILE_VERSION = 1;
export const JSON_FILTER: FileFilter[] = [{ name: "JSON", extensions: ["json"] }];

export interface ListEntry {
  name: string;
  config: ConnectionConfig;
}

export const exportFileName = (nowMs: number): string => `Quarnetix-connections-${nowMs}`;

export function writeListFile(items: readonly ConnectionItem[]): string {
  const file = {
    version: LIST_FILE_VERSION,
    connections: items.map((c) => ({ name: c.name, config: c.config })),
  };
  return JSON.stringify(file, null, 2);
}

export class ListFileError extends Error {}
export const UNSUPPORTED_VERSION = "Unsupported file format version";

// Throws with the text the user sees. Entries are checked only for shape; the core judges
// each config when it is created.
export function readListFile(text: string): ListEntry[] {
  const doc: unknown = JSON.parse(text);
  if (typeof doc !== "object" || doc === null || Array.isArray(doc)) throw new ListFileError(UNSUPPORTED_VERSION);
  const { version, connections } = doc as { version?: unknown; connections?: unknown };
  if (version !== LIST_FILE_VERSION) throw new ListFileError(UNSUPPORTED_VERSION);
  if (!Array.isArray(connections)) throw new ListFileError('Invalid file: "connections" is not a list');
  return connections.map((c, i) => {
    if (typeof c !== "object" || c === null || typeof c.name !== "string" || typeof c.config !== "object" || c.config === null)
      throw new ListFileError(`Invalid file: entry ${i + 1} needs a "name" and a "config"`);
    return { name: c.name, config: c.config as ConnectionConfig };
  });
}

// Creates the entries in file order, one after the other, and stops at the first failure;
// entries created before it remain.
export async function importEntries(entries: readonly ListEntry[], create: (e: ListEntry) => Promise<unknown>): Promise<void> {
  for (const e of entries) await create(e);
}
