import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { BACKUP_KINDS } from "../src/backup/model";
import { KV_KINDS, SQL_KINDS } from "../src/bridge/types";
import { dialectOf } from "../src/database/dialect";
import { CORE_TEXTS } from "./coreTexts";

const read = (path: string) => readFileSync(join(__dirname, "..", "..", path), "utf8");

// The keys of one `export interface NAME { … }` of a bridge file: the commands it declares.
function declared(path: string, name: string): string[] {
  const text = read(path);
  const start = text.indexOf(`export interface ${name}`);
  const body = text.slice(start, text.indexOf("\n}\n", start));
  return [...body.matchAll(/^ {2}(\w+): \{/gm)].map((m) => m[1]);
}

describe("the pages and the core agree", () => {
  it("on the commands: the core's table and the pages' Commands name the same ones", () => {
    const core = [...read("commands/table.cpp").matchAll(/^\s+[TI](?:_QUICK)?\((\w+)\),?$/gm)].map((m) => m[1]);
    const pages = [...declared("ui/src/bridge/commands.ts", "Commands"), ...declared("ui/src/bridge/kv.ts", "KvCommands")];
    expect(core.length).toBeGreaterThan(80);
    expect([...new Set(pages)].sort()).toEqual([...new Set(core)].sort());
    expect(pages.length).toBe(new Set(pages).size);
  });

  it("on the kinds: the pages name each kind of the core's lists, in their order", () => {
    const config = read("settings/config.h");
    const kinds = (list: string) => {
      const start = config.indexOf(`#define ${list}(X)`);
      const body = config.slice(start, config.indexOf("\n\n", start) + 1).split("\n#define")[0];
      return [...body.matchAll(/X\(\w+, "([^"]+)"\)/g)].map((m) => m[1]);
    };
    const coreSql = kinds("QX_SQL_CONNECTION_KINDS");
    const coreKv = kinds("QX_KEY_VALUE_CONNECTION_KINDS");
    expect(coreSql.length + coreKv.length).toBeGreaterThan(20);
    expect(SQL_KINDS, "SQL_KINDS in ui/src/bridge/types.ts: each name of QX_SQL_CONNECTION_KINDS").toEqual(coreSql);
    expect(KV_KINDS, "KV_KINDS in ui/src/bridge/types.ts: each name of QX_KEY_VALUE_CONNECTION_KINDS").toEqual(coreKv);
  });

  it("on the backup kinds: the pages name each dump tool of the core's list, in its order", () => {
    const config = read("backup/config.h");
    const start = config.indexOf("#define QX_BACKUP_KINDS(X)");
    const body = config.slice(start, config.indexOf("\n\n", start));
    const core = [...body.matchAll(/X\("([^"]+)", \w+\)/g)].map((m) => m[1]);
    expect(core.length).toBeGreaterThan(3);
    expect(BACKUP_KINDS, "BACKUP_KINDS in ui/src/backup/model.ts: each name of QX_BACKUP_KINDS (backup/config.h)").toEqual(core);
  });

  it("on the kinds, and every SQL kind has a dialect", () => {
    expect(
      [...SQL_KINDS, ...KV_KINDS].sort(),
      "CORE_TEXTS in ui/tests/coreTexts.ts: one settings text per kind of SQL_KINDS and KV_KINDS",
    ).toEqual(Object.keys(CORE_TEXTS).sort());
    for (const kind of SQL_KINDS) expect(dialectOf(kind), kind).not.toBeNull();
    for (const kind of [...KV_KINDS, "Oracle", "constructor", "toString"]) expect(dialectOf(kind), kind).toBeNull();
  });
});
