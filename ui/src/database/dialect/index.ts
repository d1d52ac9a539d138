import { mysql } from "./mysql";
import { postgres } from "./postgres";
import { sqlite } from "./sqlite";
import type { Dialect } from "./types";

// Connection kinds by the engine family whose catalog and quoting they share.
const FAMILY: Record<string, Dialect> = {
  SQLite: sqlite,
  SQLCipher: sqlite,
  Turso: sqlite,
  Rqlite: sqlite,
  Kestrune: sqlite,
  "Cloudflare D1": sqlite,
  PostgreSQL: postgres,
  CockroachDB: postgres,
  QuestDB: postgres,
  MySQL: mysql,
  MariaDB: mysql,
  "Manticore Search": mysql,
};

export const dialectOf = (kind: string): Dialect | null => FAMILY[kind] ?? null;
export type { Dialect } from "./types";
