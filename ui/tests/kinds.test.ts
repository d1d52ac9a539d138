import { describe, expect, it } from "vitest";
import { KINDS, describeConfig, newConfig, normalizeConfig } from "../src/connections/kinds";
import { CORE_TEXTS } from "./coreTexts";

describe("form models of the connection kinds", () => {
  it("cover every kind the core writes settings for", () => {
    const forms = new Set(KINDS.map((k) => k.name));
    const core = Object.keys(CORE_TEXTS);
    const noForm = core.filter((k) => !forms.has(k));
    const noCoreText = [...forms].filter((k) => !core.includes(k));
    expect(
      { noForm, noCoreText },
      "give each kind a form in ui/src/connections/kinds.ts and a settings text in ui/tests/coreTexts.ts",
    ).toEqual({ noForm: [], noCoreText: [] });
  });

  it.each(Object.entries(CORE_TEXTS))("%s keeps the settings text the core writes", (_kind, text) => {
    expect(JSON.stringify(normalizeConfig(JSON.parse(text)))).toBe(text);
  });

  it.each(KINDS.map((k) => k.name))("a new %s form already has the core's written form", (kind) => {
    const c = newConfig(kind);
    expect(c.type).toBe(kind);
    expect(JSON.stringify(normalizeConfig(c))).toBe(JSON.stringify(c));
  });

  it.each([
    [
      "keys out of order, unknown keys and missing optional keys",
      { type: "MySQL", options: { extra: 1, user: "u", host: "h" } },
      '{"type":"MySQL","options":{"host":"h","port":null,"user":"u","password":null,"database":null,"readonly":false,"initial":null,"tls":{"mode":"Disabled","config":{"cert":null,"key":null,"ca":null}},"proxy":null}}',
    ],
    [
      "the LibSQL kind and the file variant",
      { type: "LibSQL", options: { database: { type: "file", options: { path: "/x.db", encryption: { cipher: "c", key: "k" } } } } },
      '{"type":"Turso","options":{"database":{"type":"libsql","options":{"path":"/x.db"}},"readonly":false,"initial":null}}',
    ],
    [
      "the Velobase kind",
      { type: "Velobase", options: { https: true, readonly: false, allow_invalid_certs: false } },
      '{"type":"Rqlite","options":{"https":true,"host":null,"port":null,"user":null,"password":null,"allow_invalid_certs":false,"readonly":false,"proxy":null}}',
    ],
    [
      "a unit auth variant given with null options",
      {
        type: "Trino",
        options: {
          protocol: "http",
          host: "t",
          user: "u",
          auth: { type: "none", options: null },
          catalog: "",
          schema: "",
          allow_invalid_certs: false,
          readonly: false,
        },
      },
      '{"type":"Trino","options":{"protocol":"http","host":"t","port":null,"user":"u","auth":{"type":"none"},"catalog":"","schema":"","allow_invalid_certs":false,"readonly":false,"proxy":null}}',
    ],
  ])("reading %s gives the written form", (_what, input, want) => {
    expect(JSON.stringify(normalizeConfig(input as never))).toBe(want);
  });

  it("leaves a kind it does not know untouched", () => {
    const c = { type: "Oracle", options: { a: 1 } };
    expect(normalizeConfig(c)).toBe(c);
  });

  it.each([
    [CORE_TEXTS.SQLite, "/data/app.db"],
    [CORE_TEXTS.Turso, "/data/t.db"],
    [CORE_TEXTS.PostgreSQL, "u@db:5432"],
    [CORE_TEXTS.CockroachDB, "root@localhost"],
    [CORE_TEXTS["R2 SQL"], "acc"],
  ])("describes %s as %s", (text, want) => {
    expect(describeConfig(JSON.parse(text))).toBe(want);
  });
});
