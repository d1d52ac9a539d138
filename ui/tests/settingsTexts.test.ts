import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { KINDS, newConfig, normalizeConfig } from "../src/connections/kinds";
import { CORE_TEXTS } from "./coreTexts";

// The pages write connection settings themselves (kinds.ts, schema.ts), by hand after the core's writer. Here the
// same settings go through both: the core's through qx-invoke (create_connection, then connection_list), and the
// texts must be equal. CTest names the tool in QX_INVOKE; a plain `npm test` looks in ../build.
const tool = process.env.QX_INVOKE ?? join(__dirname, "../../build/tools/qx-invoke");

const INPUTS: [string, unknown][] = [
  ...Object.entries(CORE_TEXTS).map(([kind, text]): [string, unknown] => [`${kind} as written`, JSON.parse(text)]),
  ...KINDS.map((k): [string, unknown] => [`a new ${k.name} form`, newConfig(k.name)]),
  ["keys out of order", { options: { user: "u", host: "h", readonly: true }, type: "MySQL" }],
  [
    "PostgreSQL without its optional keys",
    { type: "PostgreSQL", options: { user: "u", password: "p", database: "d", tls: { mode: "Required", config: {} } } },
  ],
  ["the LibSQL kind", { type: "LibSQL", options: { database: { type: "libsql", options: { path: "/x.db" } } } }],
  ["the Velobase kind", { type: "Velobase", options: { https: true, allow_invalid_certs: false, readonly: false } }],
  [
    "a unit variant with null options",
    { ...JSON.parse(CORE_TEXTS.Trino), options: { ...JSON.parse(CORE_TEXTS.Trino).options, auth: { type: "none", options: null } } },
  ],
];

function coreWrites(configs: unknown[]): string[] {
  const data = mkdtempSync(join(tmpdir(), "qx-settings-texts-"));
  try {
    const lines = configs.map((config, i) => `create_connection ${JSON.stringify({ name: `c${i}`, config })}`);
    const run = spawnSync(tool, ["--data", join(data, "store")], {
      input: [...lines, "connection_list"].join("\n") + "\n",
      encoding: "utf8",
    });
    expect(run.error, `running ${tool}`).toBeUndefined();
    const replies = run.stdout.trim().split("\n");
    const failed = replies.map((r, i) => [r, INPUTS[i]?.[0]]).filter(([r]) => !r.startsWith("ok "));
    expect(failed, run.stderr).toEqual([]);
    const list = JSON.parse(replies.at(-1)!.slice(3)) as { name: string; config: unknown }[];
    // Written back through the core's reply writer, whose key order is the record's.
    return configs.map((_, i) => JSON.stringify(list.find((item) => item.name === `c${i}`)!.config));
  } finally {
    rmSync(data, { recursive: true, force: true });
  }
}

describe.skipIf(!process.env.QX_INVOKE && !existsSync(tool))("settings texts of the pages and the core", () => {
  it("are the same for every kind, written form, new form and looser readings", () => {
    const core = coreWrites(INPUTS.map(([, config]) => config));
    INPUTS.forEach(([what, config], i) => {
      expect(JSON.stringify(normalizeConfig(config as never)), what).toBe(core[i]);
    });
  });
});
