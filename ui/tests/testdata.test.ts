import { describe, expect, it } from "vitest";
import { dialectOf } from "../src/database/dialect";
import type { ColumnInfo } from "../src/database/dialect/types";
import { insertInSlices, SLICE_ROWS } from "../src/database/testdata/insert";
import { batchOptions, initialPlan, proposals } from "../src/database/testdata/options";
import { fakeBridge } from "./fakeBridge";

const col = (name: string, type: string, more: Partial<ColumnInfo> = {}): ColumnInfo => ({
  name,
  type,
  notNull: false,
  primaryKey: 0,
  default: null,
  ...more,
});

describe("test-data proposals", () => {
  it("propose values that the column's type takes, the most fitting first", () => {
    const cases: [ColumnInfo, string, unknown?][] = [
      [col("id", "integer", { default: "nextval('t_id_seq'::regclass)" }), "Default"],
      [col("id", "bigint GENERATED ALWAYS AS IDENTITY"), "Default"],
      [col("n", "smallint"), "RandomInteger", { min: 0, max: 32767 }],
      [col("n", "int(11)"), "RandomInteger", { min: 1, max: 1000000 }],
      [col("u", "uuid"), "RandomUuid"],
      [col("ip", "inet"), "RandomIpAddress", { contain: "IPv4/IPv6" }],
      [col("ip", "inet6"), "RandomIpAddress", { contain: "IPv6" }],
      [col("d", "date"), "RandomDate"],
      [col("t", "time without time zone"), "RandomTime"],
      [col("at", "timestamp with time zone"), "RandomDatetime"],
      [col("at", "datetime"), "RandomDatetime"],
      [col("ok", "boolean"), "RandomBoolean"],
      [col("ok", "tinyint(1)"), "RandomBoolean"],
      [col("price", "numeric(10,2)"), "RandomFloat", { min: 0, max: 1000, decimals: 2 }],
      [col("rate", "decimal(4,3)"), "RandomFloat", { min: 0, max: 9.999, decimals: 3 }],
      [col("whole", "numeric(2,0)"), "RandomFloat", { min: 0, max: 99, decimals: 0 }],
      [col("x", "double precision"), "RandomFloat", { min: 0, max: 1000 }],
      [col("name", "varchar(5)"), "RandomText", { min: 5, max: 5 }],
      [col("name", "text"), "RandomText", { min: 8, max: 32 }],
      [col("email", "varchar(255)"), "RandomEmail"],
      [col("shape", "geometry"), "Custom", { value: "", raw: false }],
      [col("id", "INTEGER", { primaryKey: 1 }), "Null"],
    ];
    for (const [c, type, options] of cases) {
      const first = proposals(c, "SQLite")[0];
      expect(first.type, c.type).toBe(type);
      if (options) expect("options" in first && first.options, c.type).toEqual(options);
      expect(proposals(c).some((v) => v.type === "Custom")).toBe(true);
    }
    expect(proposals(col("id", "integer", { primaryKey: 1 }), "PostgreSQL")[0].type).toBe("RandomInteger");
  });

  // MySQL and MariaDB show AUTO_INCREMENT in neither the type nor the default: a random key would collide
  // after a few thousand rows, so the key takes the server's own value, as a serial does.
  it("leave an AUTO_INCREMENT key to the server", async () => {
    const catalog = [
      ["id", "int(11)", "NO", 1, null, "auto_increment"],
      ["n", "int(11)", "YES", 0, null, ""],
    ];
    for (const kind of ["MariaDB", "MySQL"]) {
      const columns = await dialectOf(kind)!.columns(async () => catalog, { schema: null, name: "t" });
      expect(
        initialPlan(columns, kind).map((p) => p.value.type),
        kind,
      ).toEqual(["Default", "RandomInteger"]);
    }
  });

  it("quote table and column names by the connection's dialect", () => {
    const plan = initialPlan([col('we"ird', "text", { notNull: true }), col("skip", "text"), col("n", "integer")]);
    plan[1].include = false;
    plan[2].withNull = true;
    const pg = batchOptions(dialectOf("PostgreSQL")!, { schema: "s", name: 'ta"ble' }, plan, 5);
    expect(pg.entry).toBe('"s"."ta""ble"');
    expect(pg.columns.map((c) => c.name)).toEqual(['"we""ird"', '"skip"', '"n"']);
    expect(pg.columns[1].values).toEqual([]);
    expect(pg.columns[2].values.map((v) => v.type)).toEqual(["RandomInteger", "Null"]);
    const my = batchOptions(dialectOf("MariaDB")!, { schema: "db", name: "t`x" }, plan, 5);
    expect(my.entry).toBe("`db`.`t``x`");
  });
});

describe("test-data insert", () => {
  it("send the rows in slices, and stop between slices when asked", async () => {
    const counts: number[] = [];
    const run = { cancelled: false };
    const { client } = fakeBridge({
      sql_batch_insert: (args: { options: { count: number } }) => {
        counts.push(args.options.count);
        return null;
      },
    });
    const seen: number[] = [];
    const options = { entry: "t", columns: [], count: 25_000 };
    expect(await insertInSlices(client, options, run, (d) => seen.push(d))).toBe(25_000);
    expect(counts).toEqual([SLICE_ROWS, SLICE_ROWS, 5_000]);
    expect(seen).toEqual([10_000, 20_000, 25_000]);

    counts.length = 0;
    const stopping = { cancelled: false };
    const done = await insertInSlices(client, options, stopping, () => (stopping.cancelled = true));
    expect(done).toBe(SLICE_ROWS);
    expect(counts).toEqual([SLICE_ROWS]);
  });

  it("say after a failed slice how many rows went in, the earlier slices' included", async () => {
    let calls = 0;
    const { client } = fakeBridge({
      sql_batch_insert: () => {
        if (++calls < 3) return null;
        throw new Error("duplicate key value\nRows inserted before the failure: 4400");
      },
    });
    const failure = insertInSlices(client, { entry: "t", columns: [], count: 100_000 }, { cancelled: false }, () => {});
    await expect(failure).rejects.toThrow("duplicate key value\n\n24,400 rows were inserted before the failure and stay in the table.");
  });
});
