import { describe, expect, it } from "vitest";
import { withDatabase } from "../src/database/DatabasePage";
import { dialectOf } from "../src/database/dialect";
import type { Cell } from "../src/database/results/decode";

// A catalog that answers each statement by the first pattern it matches, recording what was asked.
function catalog(answers: [RegExp, Cell[][]][]) {
  const asked: string[] = [];
  const select = async (sql: string) => {
    asked.push(sql);
    const hit = answers.find(([re]) => re.test(sql));
    if (!hit) throw new Error(`unexpected: ${sql}`);
    return hit[1];
  };
  return { asked, select };
}

describe("ClickHouse and Databend trees", () => {
  it("lists databases and tables, telling views apart", async () => {
    const ch = dialectOf("ClickHouse")!;
    const c = catalog([
      [/FROM system\.databases/, [["default"], ["logs"]]],
      [/FROM system\.tables WHERE database = 'it''s'/, [["events"], ["v"]].map(([n]) => [n, n === "v" ? "MaterializedView" : "MergeTree"])],
    ]);
    expect(await ch.namespaces(c.select)).toEqual(["default", "logs"]);
    expect(c.asked[0]).toMatch(/NOT IN \('system'/);
    expect(await ch.tables(c.select, "it's")).toEqual([
      { schema: "it's", name: "events", kind: "table" },
      { schema: "it's", name: "v", kind: "view" },
    ]);
    expect(ch.qualified({ schema: "logs", name: "events" })).toBe("`logs`.`events`");
  });

  it("lists ClickHouse's data skipping indexes; Databend has none per table", async () => {
    const c = catalog([[/FROM system\.data_skipping_indices WHERE database = 'db' AND table = 't'/, [["by_name", "lower(name)"]]]]);
    expect(await dialectOf("ClickHouse")!.indexes(c.select, { schema: "db", name: "t" })).toEqual([
      { name: "by_name", unique: false, columns: ["lower(name)"] },
    ]);
    expect(await dialectOf("Databend")!.indexes(c.select, { schema: "db", name: "t" })).toEqual([]);
  });

  it.each([
    [
      "ClickHouse",
      [
        ["id", "UInt64", 0, 1, ""],
        ["name", "Nullable(String)", 0, 0, "'x'"],
        ["tag", "LowCardinality(Nullable(String))", 0, 2, ""],
      ],
    ],
    [
      "Databend",
      [
        ["id", "BIGINT UNSIGNED", "NO", 1, ""],
        ["name", "VARCHAR", "YES", 0, "'x'"],
        ["tag", "VARCHAR", "YES", 2, ""],
      ],
    ],
  ])("%s columns: nullability, key position, no default as null", async (kind, rows) => {
    const c = catalog([[/FROM system\.columns WHERE database = 'db' AND table = 't'/, rows as Cell[][]]]);
    const cols = await dialectOf(kind)!.columns(c.select, { schema: "db", name: "t" });
    expect(cols.map((x) => [x.name, x.notNull, x.default])).toEqual([
      ["id", true, null],
      ["name", false, "'x'"],
      ["tag", false, null],
    ]);
    expect(cols[0].primaryKey).toBe(1);
  });
});

describe("Trino and Presto trees", () => {
  const trino = dialectOf("Presto")!;

  it("lists the session catalog's schemas and tables, and the catalogs to switch to", async () => {
    const c = catalog([
      [/^SHOW CATALOGS$/, [["tpch"], ["memory"], ["system"]]],
      [/SELECT catalog_name FROM information_schema\.schemata/, [["memory"]]],
      [/SELECT schema_name FROM information_schema\.schemata/, [["default"], ["sales"]]],
      [
        /FROM information_schema\.tables WHERE table_schema = 'sales'/,
        [
          ["orders", "BASE TABLE"],
          ["recent", "VIEW"],
        ],
      ],
    ]);
    expect(await trino.databases!(c.select)).toEqual({ names: ["memory", "system", "tpch"], current: "memory" });
    expect(await trino.namespaces(c.select)).toEqual(["default", "sales"]);
    expect(await trino.tables(c.select, "sales")).toEqual([
      { schema: "sales", name: "orders", kind: "table" },
      { schema: "sales", name: "recent", kind: "view" },
    ]);
    expect(`SELECT * FROM ${trino.qualified({ schema: "sales", name: "orders" })} ${trino.limitOffset(100, 0)}`).toBe(
      'SELECT * FROM "sales"."orders" OFFSET 0 LIMIT 100',
    );
  });

  it("reads columns in order, the key where the connector marks it, and switches catalogs through the catalog setting", async () => {
    const columns = [
      /FROM information_schema\.columns WHERE table_schema = 's' AND table_name = 'o'/,
      [
        ["id", "bigint", "NO", null],
        ["at", "date", "NO", null],
        ["v", "varchar", "YES", null],
      ],
    ] as [RegExp, Cell[][]];
    // The catalog without DESCRIBE fails it: no key.
    expect((await trino.columns(catalog([columns]).select, { schema: "s", name: "o" }))[0]).toEqual({
      name: "id",
      type: "bigint",
      notNull: true,
      primaryKey: 0,
      default: null,
    });
    const kudu = catalog([
      columns,
      [
        /^DESCRIBE "s"\."o"$/,
        [
          ["id", "bigint", "primary_key, encoding=auto", ""],
          ["at", "date", "primary_key", ""],
          ["v", "varchar", "nullable", ""],
        ],
      ],
    ]);
    expect((await trino.columns(kudu.select, { schema: "s", name: "o" })).map((x) => x.primaryKey)).toEqual([1, 2, 0]);
    const record = { cid: "c", name: "n", config: { type: "Presto", options: { catalog: "tpch", database: "x" } } };
    expect(withDatabase(record as never, "memory", trino.databaseOption).config.options).toEqual({ catalog: "memory", database: "x" });
  });
});

describe("BigQuery tree", () => {
  const bq = dialectOf("BigQuery")!;

  it("lists datasets through the core's marker and tables from each dataset's information schema", async () => {
    const c = catalog([
      [
        /^__QUARNETIX_BIGQUERY_CALL_INFORMATION_SCHEMA\.SCHEMATA$/,
        [
          ["sales", "sales"],
          ["sales", "logs"],
        ],
      ],
      [
        /^SELECT table_name, table_type FROM `it\\`s`\.INFORMATION_SCHEMA\.TABLES/,
        [
          ["orders", "BASE TABLE"],
          ["v", "VIEW"],
        ],
      ],
      [
        /FROM `logs`\.INFORMATION_SCHEMA\.COLUMNS c[\s\S]*tc\.table_name = 'o\\'s'\)[\s\S]*WHERE c\.table_name = 'o\\'s'/,
        [["id", "INT64", "NO", "NULL", 1]],
      ],
      [
        /FROM `logs`\.INFORMATION_SCHEMA\.SEARCH_INDEX_COLUMNS WHERE table_name = 'o\\'s'/,
        [
          ["ix", "a"],
          ["ix", "b"],
        ],
      ],
    ]);
    expect(await bq.namespaces(c.select)).toEqual(["logs", "sales"]);
    expect((await bq.tables(c.select, "it`s")).map((x) => x.kind)).toEqual(["table", "view"]);
    expect(await bq.columns(c.select, { schema: "logs", name: "o's" })).toEqual([
      { name: "id", type: "INT64", notNull: true, primaryKey: 1, default: null },
    ]);
    expect(await bq.indexes(c.select, { schema: "logs", name: "o's" })).toEqual([{ name: "ix", unique: false, columns: ["a", "b"] }]);
  });

  it("escapes with backslashes, never by doubling", () => {
    expect(bq.quoteLiteral("it's \\ a\nline")).toBe("'it\\'s \\\\ a\\nline'");
    expect(bq.qualified({ schema: "d", name: "t`x" })).toBe("`d`.`t\\`x`");
    expect(bq.valueLiteral(NaN, "FLOAT64")).toBe("CAST('nan' AS FLOAT64)");
    expect(bq.valueLiteral("hé", "BYTES")).toBe("FROM_HEX('68c3a9')");
  });
});

describe("names, literals and pages of the newer dialects", () => {
  it.each([
    ["MSSQL", { schema: "s", name: "a]b" }, "[s].[a]]b]", "N'it''s'", "0x68c3a9"],
    ["DuckDB", { schema: "s", name: 'a"b' }, '"s"."a""b"', "'it''s'", "from_hex('68c3a9')"],
    ["Databricks", { schema: "s", name: "a`b" }, "`s`.`a``b`", "'it''s'", "X'68c3a9'"],
    ["R2 SQL", { schema: "logs", name: "my-table" }, 'logs."my-table"', "'it''s'", "'hé'"],
    ["Workers Analytics Engine", { schema: null, name: "clicks" }, "clicks", "'it''s'", "'hé'"],
  ])("%s", (kind, table, qualified, text, bytes) => {
    const d = dialectOf(kind)!;
    expect(d.qualified(table)).toBe(qualified);
    expect(d.quoteLiteral("it's")).toBe(text);
    expect(d.valueLiteral("hé", kind === "MSSQL" ? "varbinary" : kind === "DuckDB" ? "BLOB" : "binary")).toBe(bytes);
  });

  it("pages SQL Server with OFFSET … FETCH, which needs an ORDER BY, and the services without OFFSET on the first page", () => {
    const ms = dialectOf("MSSQL")!;
    expect(ms.limitOffset(100, 200, true)).toBe("OFFSET 200 ROWS FETCH NEXT 100 ROWS ONLY");
    expect(ms.limitOffset(100, 0)).toBe("ORDER BY (SELECT NULL) OFFSET 0 ROWS FETCH NEXT 100 ROWS ONLY");
    expect(dialectOf("Databricks")!.quoteLiteral("a\\b")).toBe("'a\\\\b'");
    expect(dialectOf("R2 SQL")!.limitOffset(100, 0)).toBe("LIMIT 100");
    expect(dialectOf("Workers Analytics Engine")!.limitOffset(100, 100)).toBe("LIMIT 100 OFFSET 100");
  });
});
