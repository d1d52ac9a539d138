// Compares our URL parser with Node's own URL class, the reference implementation of the same standard.
//   node url_oracle.mjs URL_PROBE [QX_INVOKE]
// A corpus of fixed cases and seeded mutations goes through url_probe (one process) and through `new URL`:
// href and every component must be equal, and we must fail exactly where `new URL` throws. With QX_INVOKE,
// encode_url's successes are compared with Node's setters applied in the same order.
import { spawnSync } from "node:child_process";

const [probe, invoke] = process.argv.slice(2);
if (!probe) {
  console.error("usage: node url_oracle.mjs URL_PROBE [QX_INVOKE]");
  process.exit(2);
}

// Where libidn2 (IDNA 2008 rules on top of UTS 46) and Node's ICU (UTS 46 alone) disagree. We fail, Node
// accepts; each stays listed so that the difference is known, and is checked to still be one.
const IDNA_DIFFERENCES = [
  ["http://☃.net/", "symbols are DISALLOWED in IDNA 2008; UTS 46 maps them as valid"],
  ["http://%E2%98%83.net/", "the same symbol, percent-encoded"],
  ["http://&münchen.de/", "'&' in a label with non-ASCII letters: IDNA 2008 refuses it, UTS 46 without STD3 rules keeps it"],
  ["http://xn--bcherka.example/", "the A-label decodes to symbols (≑≑≆≎≈), DISALLOWED in IDNA 2008"],
  ["http://-ñ.com/", "a U-label may not start with a hyphen in IDNA 2008; the URL rules turn hyphen checks off"],
  ["http://ñ-.com/", "a U-label may not end with a hyphen in IDNA 2008; the URL rules turn hyphen checks off"],
  [`http://${"ñ".repeat(70)}.com/`, "libidn2 always checks the DNS length of a label; the URL rules do not"],
];

const fixed = [
  // Connection URLs and the cases of encode_url/decode_url
  "postgres://u:p%20w@db:5432/app?a=1+2&b=2", "postgres:/app?a=1+2&b=2", "postgres://db:5432",
  "postgresql://user@localhost/db?sslmode=require", "mysql://root:secret@127.0.0.1:3306/shop?ssl-mode=REQUIRED",
  "redis://:pass@[::1]:6379/0", "rediss://default:pw@cache.example:6380", "sqlite:///home/me/app.db",
  "sqlite:relative/app.db", "duckdb:///tmp/x.duckdb", "sqlserver://sa:Pa%24%24@db:1433/master?protocol=tcp",
  "protoctl://localhost/", "db", "", " ", "postgres://x", "1db://x", "a b://x", "Postgres://H/",
  // Awkward credentials
  "postgres://us%40er:p%3Aa%2Fs%23s@h/db", "postgres://a@b@c/d", "postgres://a:b:c@h/", "postgres://@h/",
  "postgres://:@h/", "postgres://user:@h/", "postgres://:p@h", "http://user:pa ss@h/", "http://ü:ñ@h/",
  "http://a:b@c:d@e/", "http://%zz:%@h/", "http://u@/", "sc://u@/", "http://u:p@:80/", "sc://u:p@h:1/p",
  "postgres://u:p@w@h/", "postgres://u:p#w@h/", "postgres://u:p/w@h/", "postgres://u:p?w@h/",
  // IPv4 spellings
  "http://127.1/", "http://0x7f.0.0.1/", "http://0177.0.0.1/", "http://2130706433/", "http://127.0.0.1./",
  "http://256.0.0.1/", "http://1.2.3.4.5/", "http://0x100000000/", "http://4294967295/", "http://4294967296/",
  "http://1.2.3.09/", "http://1.2.3.0x/", "http://09.1/", "http://foo.09/", "http://foo.0x4/", "http://0..0x300/",
  "http://0x/", "http://0X.0/", "http://00000000000000000001/", "http://1.2.3.4../", "http://.1.2.3.4/",
  "http://999999999999999999999/", "http://1.2.65536/", "http://1.16777216/", "http://1.2.3.256/", "http://a.1/",
  "http://1.a/", "sc://127.1/", "sc://0x7f.1/", "http://%31%32%37.1/", "http://１２７.0.0.1/",
  // IPv6 spellings
  "http://[::]/", "http://[::1]/", "http://[1:0:0:0:0:0:0:1]", "http://[1::1:0:0:1]", "http://[1:0:0:1:0:0:0:1]/",
  "http://[0:0:0:0:0:ffff:1.2.3.4]", "http://[::ffff:192.168.0.1]", "http://[1:2:3:4:5:6:7:8:9]",
  "http://[1::2::3]", "http://[::1.2.3]", "http://[::1.2.3.04]", "http://[::1.2.3.4.5]", "http://[FFFF::]",
  "http://[::1", "http://[::1]x/", "http://[1:2:3:4:5:6:7::]", "http://[::1:2:3:4:5:6:7]", "http://[:1]/",
  "http://[1:]/", "http://[12345::]/", "http://[::%31]/", "http://[1:2:3:4:5:6:1.2.3.4]/", "http://[1:2:3:4:5:6:7:1.2.3.4]/",
  "sc://[::1]/", "sc://[x]/", "sc://[::1]:5/p", "http://[::1]:80/", "http://[0::0:0]/", "http://[::0:1:0:0:0]/",
  "http://[1:2::]/", "http://[::127.0.0.1]/", "http://[::1.2.3.4x]/", "http://[::1]]/", "http://[[::1]/",
  // Domains to ASCII
  "http://faß.de/", "http://Bücher.example/", "http://xn--bcher-kva.example/", "http://XN--BCHER-KVA.example/",
  "http://xn--a.com/", "http://日本語。ＪＰ/", "http://ＥＸＡＭＰＬＥ.com/", "http://ab\u00ADc.com/",
  "http://\u00AD/", "http://xn--/", "http://xn--55qx5d.cn/", "http://%zz/", "http://%41.com/", "http://a%2Eb/",
  "http://a%00b/", "http://a b/", "http://a<b/", "http://a^b/", "http://a%25b/", "http://ñ.com:8080/x",
  "http://straße.de./", "http://a..b/", "http://a.-b/", "http://a-.com/", "http://ab--c.com/", "http://x.xn--0.y/",
  "http://münchen.de/", "http://MÜNCHEN.DE/", "http://éxample.com/", "http://%C3%A9xample.com/",
  "http://%C3xample.com/", "http://a\u3002b/", "http://a\uFF0Eb/", "http://a\uFF61b/", "http://ñ\u3002ñ/",
  // Tabs, newlines, leading and trailing controls
  "ht\ttp://ex\nample.com/pa\rth", "  http://a/  ", "\u0000http://a/\u001f", "http://a/\tb?c\nd#e\rf",
  "sc:\t//h/", "post\ngres://u\t:p@h/d", "\u0001\u0002sc:x\u0003", "http://a/ b c ", "sc: x ",
  // Backslashes under special and non-special schemes
  "http:\\\\a\\b\\c", "sc:\\\\a\\b", "file:\\\\c:\\x", "http://a\\b@c/", "https:\\/a/b", "http:/\\/a/",
  "ws:\\\\h\\p?q\\r#f\\g", "sc://h\\p/", "http:a/b", "http:/a/b", "http:////a/b", "sc:////a/b",
  // Opaque paths
  "mailto:x@y", "sc:x y", "javascript:alert(1)", "data:text/plain,hi#x", "sc:%zz", "sc:\u00e9?\u00e9#\u00e9",
  "sc:x\u0001y", "urn:isbn:0451450523", "tel:+1-555", "sc:", "sc:?", "sc:#",
  // file URLs
  "file:///C:/x", "file://localhost/x", "file://LOCALHOST/x", "file://host/x", "file:c:\\x", "file:/C|/x",
  "file:..", "file://C|/x", "file:///C|/../..", "file:/", "file:", "file://h:8/x", "file://u@h/x", "file://[::1]/",
  "file:///a/../..", "file:///C:/a/../..", "file:?q#f", "file://%41/", "FILE:///x",
  // Ports
  "http://a:80/", "http://a:0080/", "http://a:65535/", "http://a:65536/", "http://a:1x/", "http://a:/",
  "sc://a:99/", "sc://a:0/", "https://a:443/", "wss://a:443", "ws://a:80", "ftp://a:21/", "http://a:-1/",
  "http://a:99999999999999999999/", "sc://:1/", "http://a: 1/",
  // Empty hosts and authority edge cases
  "http:///x", "http://", "http://@/", "http://:80/", "sc://", "sc:///x", "sc://@/", "sc://:@/", "sc://a:b@/",
  "sc://h?q", "sc://h#f", "http://h?q", "http://h#f", "sc:/", "sc://h:", "http://a:b", "sc://a:b",
  // Paths with dot segments and encode sets
  "http://a/b/./c/../d", "http://a/%2e%2E/x", "sc:/..//p", "sc://h/..//p", "sc:/a/..//b", "http://a/./",
  "http://a/..", "http://a/.%2E/", "http://a/b/%2e./c", "sc:/.//x", "sc:/./x", "sc:/../x", "sc:..",
  "http://a/ !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", "sc://a/ !\"$%&'()*+,-./:;<=>@[\\]^_`{|}~?x",
  "http://a/?q !\"$%&'()*+,-./:;<=>?@[\\]^_`{|}~#f", "sc://a/?q !\"$%&'()*+,-./:;<=>?@[\\]^_`{|}~#f",
  "http://a/#f !\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~", "http://a/\u00e9?\u00e9#\u00e9", "http://a/%ZZ%2",
  "http://a/\u007f?\u007f#\u007f", "http://a/\ud83d\ude00", "sc://h/a?b#c#d",
];

// Relative references against a base.
const relative = [
  ["../x", "http://a/b/c"], ["?q", "http://a/b?p#f"], ["#g", "http://a/b?p#f"], ["", "http://a/b?p#f"],
  ["//h2/p", "http://a/b"], ["/p", "sc://h/a/b"], ["x", "sc://h"], ["#f", "mailto:x"], ["x", "mailto:x"],
  ["?q", "mailto:x"], ["\\x", "http://a/b/c"], ["\\\\h/x", "http://a/b"], ["http:x", "http://a/b/c"],
  ["https:x", "http://a/b"], ["sc:x", "sc://h/a"], ["C|/x", "file:///D:/a"], ["x", "file:///C:/a/b"],
  ["/x", "file:///C:/a"], ["//h/x", "file:///C:/a"], ["..", "file:///C:/"], ["?q", "file://h/p"],
  ["http://[::1]/", "sc:x"], ["x", "sc:/a/b"], ["./", "http://a/b/c"],
];

// Seeded mutations of the fixed cases: insert, delete or swap characters from a palette of the parser's
// delimiters and a few non-ASCII letters.
function* mutations(seedCases, count) {
  let state = 0x9e3779b9;
  const random = (n) => {
    state ^= state << 13; state >>>= 0;
    state ^= state >>> 17;
    state ^= state << 5; state >>>= 0;
    return state % n;
  };
  const palette = [":", "/", "//", "@", "?", "#", "[", "]", "\\", "%", "%2e", "%zz", ".", "..", "\t", "\n", " ",
    "ñ", "é", "0x", "0", "9", "a", "Z", "-", "+", "::", "1.2", "file:", "http:", "sc:", "&", "=", "|", "^"];
  for (let i = 0; i < count; i++) {
    // Code points, so that no edit splits a surrogate pair.
    let s = Array.from(seedCases[random(seedCases.length)]);
    const edits = 1 + random(3);
    for (let e = 0; e < edits; e++) {
      const at = random(s.length + 1);
      const kind = random(3);
      if (kind === 0) s.splice(at, 0, palette[random(palette.length)]);
      else if (kind === 1) s.splice(at, 1);
      else s.splice(at, 3, ...s.slice(at, at + 3).reverse());
    }
    yield s.join("");
  }
}

function nodeParts(input, base) {
  try {
    const u = base === undefined ? new URL(input) : new URL(input, base);
    const parts = {};
    for (const k of ["href", "protocol", "username", "password", "host", "hostname", "port", "pathname", "search", "hash"])
      parts[k] = u[k];
    return parts;
  } catch {
    return null;
  }
}

function runLines(cmd, args, lines) {
  const r = spawnSync(cmd, args, { input: lines.join("\n") + "\n", maxBuffer: 1 << 28, encoding: "utf8" });
  if (r.status !== 0) throw new Error(`${cmd} failed: ${r.stderr}`);
  return r.stdout.trimEnd().split("\n");
}

// Node's URL (v20) drops the empty segment that a final ".." leaves in a non-special URL whose path was
// already empty ("sc://h/.." gives "sc://h"); the standard appends it ("sc://h/"), and we follow the standard.
const emptiedPaths = [];
const generatedIdna = [];
const isSpecial = (protocol) => ["ftp:", "file:", "http:", "https:", "ws:", "wss:"].includes(protocol);
const idnaInputs = new Set(IDNA_DIFFERENCES.map(([input]) => input));
const cases = [
  ...fixed.map((input) => ({ input })),
  ...relative.map(([input, base]) => ({ input, base })),
  ...[...mutations(fixed, 4000)].map((input) => ({ input })),
  ...IDNA_DIFFERENCES.map(([input]) => ({ input })),
];
const ours = runLines(probe, [], cases.map((c) => JSON.stringify(c))).map((l) => JSON.parse(l));
let failures = 0;
const report = (what) => {
  if (failures++ < 40) console.log(what);
};
cases.forEach((c, i) => {
  const mine = ours[i];
  const theirs = nodeParts(c.input, c.base);
  const label = JSON.stringify(c);
  if (mine.reparsed !== undefined) report(`${label}: reading back ${mine.href} gives ${mine.reparsed}`);
  if (idnaInputs.has(c.input)) {
    if (!theirs || !mine.failure) report(`${label}: listed as an IDNA difference but no longer one`);
    return;
  }
  if (!theirs) {
    if (!mine.failure) report(`${label}: Node throws, we give ${mine.href}`);
    return;
  }
  if (mine.failure === "invalid international domain name") {
    generatedIdna.push(c.input);  // see IDNA_DIFFERENCES for the kinds
    return;
  }
  if (mine.failure) {
    report(`${label}: Node gives ${theirs.href}, we fail with "${mine.failure}"`);
    return;
  }
  if (!isSpecial(theirs.protocol) && mine.pathname === "/" && theirs.pathname === "" && /\.|%2e/i.test(c.input)) {
    emptiedPaths.push(c.input);
    return;
  }
  for (const k of Object.keys(theirs)) {
    if (theirs[k] !== mine[k]) report(`${label}: ${k} is ${JSON.stringify(mine[k])}, Node says ${JSON.stringify(theirs[k])}`);
  }
});
console.log(`${cases.length} URLs compared with Node ${process.version}; IDNA differences listed:`);
for (const [input, reason] of IDNA_DIFFERENCES) console.log(`  ${input}: ${reason}`);
for (const input of generatedIdna) console.log(`  ${JSON.stringify(input)}: refused by libidn2's IDNA 2008 rules`);
if (emptiedPaths.length > 0) console.log(`final ".." on an empty non-special path kept as "/" (Node drops it): ${JSON.stringify(emptiedPaths)}`);

// encode_url: Node's setters in the same order on the same starting URL.
if (invoke) {
  const options = [];
  const schemes = ["postgres", "mysql", "redis", "sqlserver", "Cockroachdb", "x+y.z-1"];
  const hosts = ["db", "10.0.0.5", "::1", "[::1]", "db:6000", "Bücher.example", "a%41", "h\u00e9", "MiXeD", "[1::]"];
  const users = ["", "u", "us@er", "u:s", "ü ser", "a/b?c#d%"];
  const passwords = [null, "", "p w", "p@:/%#", "pässwörd", "x;y=z[]"];
  const ports = [null, 0, 5432, 65535];
  const paths = ["", "app", "/app", "a/../b", "./x/./y", "/a b/c?d#e", "/é/%2e%2E/", "//x"];
  const queries = [{}, { b: "2", a: "1 2" }, { sslmode: "verify-full", "n&m": "v=w", é: "ü" }, { x: "" }];
  let k = 0;
  for (const scheme of schemes)
    for (const host of hosts) {
      const o = {
        scheme, host, username: users[k % users.length], password: passwords[k % passwords.length],
        port: ports[k % ports.length], path: paths[k % paths.length], query: queries[k % queries.length],
      };
      options.push(o);
      k++;
    }
  const lines = runLines(invoke, [], options.map((o) => `encode_url ${JSON.stringify({ option: o })}`));
  options.forEach((o, i) => {
    const line = lines[i];
    if (!line.startsWith("ok ")) {
      report(`encode_url ${JSON.stringify(o)}: ${line}`);
      return;
    }
    const got = JSON.parse(line.slice(3));
    const u = new URL("protoctl://localhost/");
    u.protocol = o.scheme;
    const h = o.host.includes(":") && !o.host.startsWith("[") && !/^[^:]+:\d*$/.test(o.host) ? `[${o.host}]` : o.host;
    u.host = h;
    u.username = o.username;
    u.password = o.password ?? "";
    u.port = o.port === null ? "" : String(o.port);
    u.pathname = o.path;
    const sorted = Object.keys(o.query).sort((a, b) => (Buffer.from(a) < Buffer.from(b) ? -1 : 1));
    u.search = new URLSearchParams(sorted.map((name) => [name, o.query[name]])).toString();
    if (got !== u.href) report(`encode_url ${JSON.stringify(o)}: ${got}, Node's setters give ${u.href}`);
  });
  console.log(`${options.length} encode_url options compared with Node's setters`);
}

if (failures > 0) {
  console.log(`${failures} differences`);
  process.exit(1);
}
