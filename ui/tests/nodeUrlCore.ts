import type { UrlOption } from "../src/bridge/types";

// encode_url and decode_url done with Node's own URL class, the reference the core's parser is held to:
// the setters in the core's order on the same starting URL, and the same insertion-ordered query.
export function encodeUrl(o: UrlOption): string {
  if (o.host === null) {
    const u = new URL(`${o.scheme}:/`);
    u.pathname = o.path;
    return withQuery(u, o).href;
  }
  const u = new URL("protoctl://localhost/");
  u.protocol = o.scheme;
  u.host = o.host.includes(":") && !o.host.startsWith("[") ? `[${o.host}]` : o.host;
  u.username = o.username;
  u.password = o.password ?? "";
  u.port = o.port === null ? "" : String(o.port);
  u.pathname = o.path;
  return withQuery(u, o).href;
}

// The core holds argument objects ordered by the names' UTF-8 bytes.
function byUtf8(a: string, b: string): number {
  const [x, y] = [new TextEncoder().encode(a), new TextEncoder().encode(b)];
  for (let i = 0; i < Math.min(x.length, y.length); i++) if (x[i] !== y[i]) return x[i] - y[i];
  return x.length - y.length;
}

function withQuery(u: URL, o: UrlOption): URL {
  const names = Object.keys(o.query).sort(byUtf8);
  u.search = new URLSearchParams(names.map((n) => [n, o.query[n]])).toString();
  return u;
}

export function decodeUrl(text: string): UrlOption {
  const u = new URL(text);
  const query: Record<string, string> = {};
  for (const [name, value] of u.searchParams) query[name] = value;
  return {
    scheme: u.protocol.slice(0, -1),
    host: u.href.startsWith(`${u.protocol}//`) ? u.hostname : null,
    username: u.username,
    password: u.password === "" ? null : u.password,
    port: u.port === "" ? null : Number(u.port),
    path: u.pathname,
    query,
  };
}
