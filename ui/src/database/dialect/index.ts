import { bigquery } from "./bigquery";
import { clickhouse, databend } from "./clickhouse";
import { databricks } from "./databricks";
import { duckdb } from "./duckdb";
import { mysql } from "./mysql";
import { postgres } from "./postgres";
import { analyticsEngine, r2sql } from "./services";
import { sqlite } from "./sqlite";
import { sqlserver } from "./sqlserver";
import { trino } from "./trino";
import type { SqlKind } from "../../bridge/types";
import type { Dialect } from "./types";

// Connection kinds by the engine family whose catalog and quoting they share; keyed by every SQL kind, so the
// type check names a kind left out.
const FAMILY: Record<SqlKind, Dialect> = {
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
  MSSQL: sqlserver,
  Databricks: databricks,
  DuckDB: duckdb,
  "Workers Analytics Engine": analyticsEngine,
  "R2 SQL": r2sql,
};

export const dialectOf = (kind: string): Dialect | null => (Object.hasOwn(FAMILY, kind) ? FAMILY[kind as SqlKind] : null);
export type { Dialect } from "./types";
