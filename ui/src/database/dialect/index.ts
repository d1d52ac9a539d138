import { bigquery } from "./bigquery";
import { clickhouse, databend } from "./clickhouse";
import { mysql } from "./mysql";
import { postgres } from "./postgres";
import { sqlite } from "./sqlite";
import { trino } from "./trino";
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
  ClickHouse: clickhouse,
  Databend: databend,
  BigQuery: bigquery,
  Trino: trino,
  Presto: trino,
};

export const dialectOf = (kind: string): Dialect | null => FAMILY[kind] ?? null;
export type { Dialect } from "./types";
