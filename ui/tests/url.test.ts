import { describe, expect, it } from "vitest";
import type { ConnectionConfig } from "../src/bridge/types";
import { KINDS, newConfig, normalizeConfig } from "../src/connections/kinds";
import type { Json, Obj } from "../src/connections/schema";
import { clipboardUrl, fromUrlOption, hasUrl, percentDecode, toUrlOption, URL_KINDS, UnknownSchemeError } from "../src/connections/url";
import { decodeUrl, encodeUrl } from "./nodeUrlCore";

const setAt = (o: Obj, path: readonly string[], v: Json): Obj => {
  const [h, ...rest] = path;
  const child = (o[h] ?? {}) as Obj;
  return { ...o, [h]: rest.length === 0 ? v : setAt(child, rest, v) };
};
const getAt = (o: Json, path: readonly string[]): Json =>
  path.reduce<Json>((v, k) => (v !== null && typeof v === "object" && !Array.isArray(v) ? ((v as Obj)[k] ?? null) : null), o);

const PASSWORD = "p@:/%#ü w%41";
const USER = "ü s@r:/%#";
const NAME = "dätä/base %2F#?";

// Settings of the entry's kind with every mapped place holding an awkward value and every query member
// away from its default.
function awkward(entry: (typeof URL_KINDS)[number]): ConnectionConfig {
  let o = newConfig(entry.kind).options as Obj;
  if (entry.variant) o = setAt(o, [...entry.variant.path, "type"], entry.variant.name);
  if (entry.passwordVariant) o = setAt(o, [...entry.passwordVariant.path, "type"], entry.passwordVariant.name);
  if (entry.file) o = setAt(o, entry.file, "/tmp/dir with space/ü%41#?.db");
  if (entry.host) o = setAt(o, entry.host, "db.example");
  if (entry.port) o = setAt(o, entry.port, 6543);
  if (entry.user) o = setAt(o, entry.user, USER);
  if (entry.password) o = setAt(o, entry.password, PASSWORD);
  (entry.database ?? []).forEach((p, i) => (o = setAt(o, p, `${NAME}${i}`)));
  const defaults = newConfig(entry.kind).options as Obj;
  for (const m of entry.query) {
    if (m.name === "auth") continue; // integrated takes the user and password away; checked on its own below
    const now = getAt(defaults, m.path);
    const v = m.bool ? !now : Object.keys(m.values!).find((k) => k !== now)!;
    o = setAt(o, m.path, v);
  }
  return normalizeConfig({ type: entry.kind, options: o });
}

const roundTrip = (config: ConnectionConfig) => {
  const option = toUrlOption(config);
  expect(option).not.toBeNull();
  const text = encodeUrl(option!);
  return { text, imported: fromUrlOption(decodeUrl(text)) };
};

describe("connection URLs", () => {
  it.each(URL_KINDS.map((e) => [`${e.kind} (${e.scheme})`, e] as const))("%s: settings → URL → settings", (_name, entry) => {
    const config = awkward(entry);
    const { text, imported } = roundTrip(config);
    expect(imported.config, text).toEqual(config);
    expect(imported.ignored).toEqual([]);
    for (const tls of [false, true].filter(() => entry.tls)) {
      const c = normalizeConfig({ type: entry.kind, options: setAt(config.options as Obj, entry.tls!.path, tls) });
      const again = roundTrip(c);
      expect(again.text.startsWith(tls ? "rediss:" : "redis:")).toBe(true);
      expect(again.imported.config).toEqual(c);
    }
  });

  it("writes a PostgreSQL connection the way other clients read it", () => {
    let o = newConfig("PostgreSQL").options as Obj;
    o = { ...o, host: "db", port: 5432, user: "app", password: PASSWORD, database: "shop" };
    o = setAt(o, ["tls", "mode"], "VerifyFull");
    expect(encodeUrl(toUrlOption({ type: "PostgreSQL", options: o })!)).toBe(
      "postgres://app:p%40%3A%2F%25%23%C3%BC%20w%2541@db:5432/shop?sslmode=verify-full",
    );
  });

  it("reads postgresql as postgres, rediss as Redis with TLS, and maps each TLS mode name", () => {
    const pg = fromUrlOption(decodeUrl("postgresql://u@h/d?sslmode=verify-ca")).config;
    expect([pg.type, getAt(pg.options as Json, ["tls", "mode"])]).toEqual(["PostgreSQL", "VerifyCa"]);
    const redis = fromUrlOption(decodeUrl("rediss://:pw@cache:6380?insecure=true")).config.options as Obj;
    expect([getAt(redis, ["tls", "enabled"]), getAt(redis, ["tls", "insecure"]), redis.password, redis.port]).toEqual([
      true,
      true,
      "pw",
      6380,
    ]);
    const modes = ["disabled", "REQUIRED", "verify_identity", "VERIFY_CA"].map((m) =>
      getAt(fromUrlOption(decodeUrl(`mysql://h?ssl-mode=${m}`)).config.options as Json, ["tls", "mode"]),
    );
    expect(modes).toEqual(["Disabled", "Required", "RequiredVerify", "RequiredVerify"]);
    const mssql = fromUrlOption(decodeUrl("sqlserver://sa:x@h/master?auth=integrated")).config.options as Obj;
    expect(mssql.auth).toEqual({ type: "integrated" });
  });

  it("lists every URL part no setting takes and applies none of them", () => {
    const { config, ignored } = fromUrlOption(
      decodeUrl("postgres://u@h/db/extra?sslmode=sometimes&sslrootcert=/etc/ca.pem&application_name=x&readonly=true"),
    );
    expect(ignored).toEqual(["path", "sslmode=sometimes", "sslrootcert=/etc/ca.pem", "application_name=x"]);
    expect(config).toEqual(
      normalizeConfig({
        type: "PostgreSQL",
        options: { ...(newConfig("PostgreSQL").options as Obj), host: "h", user: "u", database: "db", readonly: true },
      }),
    );
    expect(fromUrlOption(decodeUrl("sqlite://u:p@host:1/tmp/a.db")).ignored).toEqual(["host", "user", "password", "port"]);
    expect(() => fromUrlOption(decodeUrl("bigquery://x"))).toThrow(UnknownSchemeError);
  });

  it("never writes tunnels, certificates, keys or the initial script", () => {
    let o = newConfig("PostgreSQL").options as Obj;
    o = {
      ...o,
      host: "h",
      initial: "SET x = 1",
      proxy: {
        type: "ssh",
        options: { host: "jump", port: 22, user: "j", auth: { type: "password", options: { password: "TUNNEL-SECRET" } } },
      },
    };
    o = setAt(o, ["tls", "config", "key"], "PRIVATE-KEY");
    o = setAt(o, ["tls", "config", "cert"], "CERT");
    const text = JSON.stringify(toUrlOption(normalizeConfig({ type: "PostgreSQL", options: o })));
    for (const secret of ["SET x", "jump", "TUNNEL-SECRET", "PRIVATE-KEY", "CERT"]) expect(text).not.toContain(secret);
  });

  it("has no URL for kinds whose settings are no host and database", () => {
    const without = KINDS.map((k) => k.name).filter((k) => !hasUrl(newConfig(k) as ConnectionConfig));
    expect(without).toEqual([
      "SQLite",
      "SQLCipher",
      "BigQuery",
      "Databricks",
      "DuckDB",
      "Turso",
      "Cloudflare D1",
      "Workers Analytics Engine",
      "R2 SQL",
      "Cloudflare Workers KV",
      "S3",
    ]);
    // The file kinds only for want of an absolute path; remote Turso and an encrypted file never.
    const file = (type: string, options: Obj) =>
      hasUrl(normalizeConfig({ type, options: { ...(newConfig(type).options as Obj), ...options } }));
    expect([file("SQLite", { path: "/a.db" }), file("SQLite", { path: "a.db" }), file("DuckDB", { path: "/a.duckdb" })]).toEqual([
      true,
      false,
      true,
    ]);
    expect(file("Turso", { database: { type: "libsql", options: { path: "/a.db" } } })).toBe(true);
    expect(file("Turso", { database: { type: "remote", options: { url: "libsql://x", token: "t" } } })).toBe(false);
    expect(file("Turso", { database: { type: "turso", options: { path: "/a.db", encryption: { cipher: "aegis256", key: "k" } } } })).toBe(
      false,
    );
  });

  it("offers the clipboard text only when it is a short text that starts with a scheme", () => {
    const cases: [string, boolean][] = [
      ["postgres://h", true],
      ["  \n my-db2:rest", true],
      ["db", false],
      ["http//x", false],
      ["x_y:z", false],
      [":x", false],
      ["a:" + "x".repeat(2046), true],
      ["a:" + "x".repeat(2047), false],
    ];
    expect(cases.map(([text]) => clipboardUrl(text))).toEqual(cases.map(([, offered]) => offered));
  });

  it("decodes well-formed escapes only", () => {
    expect(percentDecode("a%20b%zz%C3%A9%FF%2")).toBe("a b%zzé%FF%2");
  });
});
