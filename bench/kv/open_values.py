"""Large values opened in the real program's key-value window, timed from the click on the key to the value on
screen (the first frame that shows it has been painted).

    open_values.py <quarnetix> [--rounds=N] [redis] [cloudflare]

Redis (the test server of testing/servers.sh, database 12, emptied first and after): a 1 MiB string of text
lines, and the 100,000-field hash, shown once its 200th field is. Workers KV (the end-to-end tests' fake
API): a 1 MiB value of one line. Each round picks a small key first, then the large one, so that every open
reads the key anew. Per case it prints each round's page steps (ms after the click: the command asked and
answered, its body read, decoded and parsed, the value's first commit, the layout forced right after it, and
the painted frame; the program's own steps from QX_BRIDGE_TRACE beside them; the longest frame gap), then one
line "median CASE MS" for the verdicts of run.sh.
"""
import os
import statistics
import subprocess
import sys
import time

here = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(here, "..", "..", "shell", "tests", "e2e"))
sys.path.insert(0, os.path.join(here, "..", "window"))

import kv_page_test  # noqa: E402
import workers_kv_fake  # noqa: E402
from database_window_test import connect, fill, shows  # noqa: E402
from program_test import APPEARS, click, type_into  # noqa: E402
from webdriver import Driver, program_env, scratch_folder  # noqa: E402
from window_bench import program_steps  # noqa: E402

MIB = 1 << 20

# Notes the page's steps from now on: each command's round trip, its body read, large texts decoded and parsed,
# the frame gaps; the instrumentation is installed once per window.
WATCH = """
const done = arguments[arguments.length - 1];
const w = window.__open = {marks: [], gap: 0, last: performance.now(), stop: false};
const note = (name) => window.__open.marks.push([name, performance.now()]);
if (!window.__openWrapped) {
  window.__openWrapped = true;
  const fetch0 = window.fetch;
  window.fetch = async (url, init) => {
    const name = String(url).replace(/^quarnetix:\\/\\/app\\/__invoke\\//, "");
    note(`${name} asked`);
    const r = await fetch0(url, init);
    note(`${name} answered`);
    const body = r.arrayBuffer.bind(r);
    r.arrayBuffer = async () => { const b = await body(); note(`${name} body read (${b.byteLength} B)`); return b; };
    return r;
  };
  const decode0 = TextDecoder.prototype.decode;
  TextDecoder.prototype.decode = function (...a) {
    const big = a[0] && a[0].byteLength > 65536;
    const out = decode0.apply(this, a);
    if (big) note("decoded");
    return out;
  };
  const parse0 = JSON.parse;
  JSON.parse = (text, ...rest) => {
    const out = parse0(text, ...rest);
    if (typeof text === "string" && text.length > 65536) note("parsed");
    return out;
  };
}
const frame = () => {
  const now = performance.now();
  w.gap = Math.max(w.gap, now - w.last);
  w.last = now;
  if (!w.stop) requestAnimationFrame(frame);
};
requestAnimationFrame(frame);
done(true);
"""

# Whether the value is on show: a text that begins with `start` (in a text box, or its first row drawn), or a
# hash's 200th field. The page's policy allows no evaluated script, so the probe comes as its kind.
SEEN = """
const seen = () => {
  if (kind === "hash") return !!document.querySelector("input[aria-label='Value 199']");
  const e = document.querySelector('.kv-text');
  if (!e) return false;
  if (e.value !== undefined) return e.value.startsWith(start);
  const row = e.querySelector('.kv-text-chars');
  return !!row && row.textContent !== "" && start.startsWith(row.textContent);
};
"""

# Clicks the listed key of that name as a person's click reaches React, then answers once `shown` holds: the
# times of the click, the value's first commit (a mutation observer's callback ends the commit's task), the
# layout forced there, and the first task after the frame that drew it.
OPEN = """
const [name, kind, start, done] = arguments;
const w = window.__open;
const note = (what) => w.marks.push([what, performance.now()]);
%s
const key = Array.from(document.querySelectorAll('.kv-key')).find(k => k.textContent.trim() === name);
if (!key) return done({error: `no key ${name}`});
let committed = false;
const watch = new MutationObserver(() => {
  if (committed || !seen()) return;
  committed = true;
  note("value committed");
  document.body.getBoundingClientRect();
  note("value laid out");
  requestAnimationFrame(() => {
    note("frame");
    const after = new MessageChannel();
    after.port1.onmessage = () => {
      note("painted");
      watch.disconnect();
      w.stop = true;
      const at = w.marks.find(m => m[0] === "click")[1];
      done({wall: performance.timeOrigin + at, gap: w.gap,
            marks: w.marks.filter(m => m[1] >= at).map(([n, t]) => [n, Math.round(t - at)])});
    };
    after.port2.postMessage(null);
  });
});
watch.observe(document.body, {childList: true, subtree: true, characterData: true, attributes: true});
note("click");
for (const type of ['mousedown', 'mouseup', 'click'])
  key.dispatchEvent(new MouseEvent(type, {bubbles: true, cancelable: true, button: 0}));
""" % SEEN

# Answers once the small key's value is on show, so that the next pick reads the large one anew.
SETTLED = """
const [kind, start, done] = arguments;
%s
const look = () => seen() ? done(true) : requestAnimationFrame(look);
look();
""" % SEEN


def text_value(lines):
    """About 1 MiB of text in lines of 80 characters, or in one line."""
    line = "".join(chr(ord("a") + i % 26) for i in range(79))
    if lines:
        return "".join(f"{i:07} {line[:72]}\n" for i in range(MIB // 81))
    return (line * (MIB // 79 + 1))[:MIB]


class Redis(kv_page_test.Redis):
    """The end-to-end test's Redis database, another one, with the bench's keys."""
    namespace = "12"

    def __enter__(self):
        self.string = text_value(lines=True)
        self.redis("FLUSHDB")
        self.redis("SET", "bench:small", "small")
        # -x takes the last argument from standard input, so a 1 MiB value needs no command line of that size.
        subprocess.run(["redis-cli", "-h", os.environ["QX_REDIS_HOST"], "-p", os.environ["QX_REDIS_PORT"], "-n",
                        self.namespace, "-x", "SET", "bench:string"], input=self.string, text=True, check=True,
                       capture_output=True)
        self.redis("EVAL", "for i = 1, 100000 do redis.call('HSET', KEYS[1], 'field:' .. i, 'value ' .. i) end", "1",
                   "bench:hash")
        return self

    def cases(self):
        return [("1 MiB Redis string", "bench:string", ("text", self.string[:400])),
                ("first 200 fields of a 100,000-field Redis hash", "bench:hash", ("hash", ""))]


class WorkersKv(kv_page_test.WorkersKv):
    """The end-to-end test's Workers KV fake, with the bench's keys in the namespace it opens first."""
    namespace = "ns-main"

    def __enter__(self):
        self.string = text_value(lines=False)
        keys = {"bench:small": {"value": "small", "expiration": None, "metadata": None},
                "bench:string": {"value": self.string, "expiration": None, "metadata": {"from": "bench"}}}
        self.fake = workers_kv_fake.WorkersKv("acc-1", "token-1", {self.namespace: ("main", keys)})
        os.environ["QX_CLOUDFLARE_API_ORIGIN"] = self.fake.origin
        return self

    def cases(self):
        return [("1 MiB Workers KV value", "bench:string", ("text", self.string[:400]))]


def open_key(session, trace, name, shown):
    session.run(APPEARS, ".kv-key")
    session.run("""const [n, done] = arguments;
const look = () => { const k = Array.from(document.querySelectorAll('.kv-key')).find(k => k.textContent.trim() === n);
  if (!k) return requestAnimationFrame(look);
  for (const t of ['mousedown', 'mouseup', 'click']) k.dispatchEvent(new MouseEvent(t, {bubbles: true, button: 0}));
  done(true); };
look();""", "bench:small")
    session.run(SETTLED, "text", "small")
    time.sleep(0.5)
    session.run(WATCH)
    seen = session.run(OPEN, name, *shown)
    if "error" in seen:
        raise RuntimeError(seen["error"])
    painted = dict(seen["marks"])["painted"]
    seen["program"] = program_steps(trace, seen["wall"], painted)
    seen["ms"] = painted
    return seen


def run_store(exe, env, store, rounds, work):
    trace = os.path.join(work, "bridge-trace.txt")
    driver = Driver(dict(env, QX_BRIDGE_TRACE=trace,
                         **{k: v for k, v in os.environ.items() if k.startswith("QX_CLOUDFLARE")}))
    session = driver.session(exe, ["--automation"])
    results = {}
    try:
        connect(session, store)
        session.run(APPEARS, f".kv-namespace option[value='{store.namespace}']")
        click(session, "css selector", f".kv-namespace option[value='{store.namespace}']")
        fill(session, ".kv-search", "bench")
        type_into(session, ".kv-search", "\ue007")
        shows(session, ".kv-key", "bench:string", True)
        for case, key, shown in store.cases():
            runs = []
            for i in range(rounds):
                seen = open_key(session, trace, key, shown)
                runs.append(seen["ms"])
                print(f"{case}, round {i + 1}: {seen['ms']} ms; longest frame gap {seen['gap']:.0f} ms")
                print("  page: " + ", ".join(f"{n} {t}" for n, t in seen["marks"]))
                print("  program: " + ", ".join(f"{n} {t}" for n, t in seen["program"]))
                sys.stdout.flush()
            results[case] = statistics.median(runs)
    finally:
        session.end()
        driver.close()
    return results


STORES = {"redis": Redis, "cloudflare": WorkersKv}


def main():
    exe = os.path.realpath(sys.argv[1])
    rounds = int(next((a.split("=", 1)[1] for a in sys.argv[2:] if a.startswith("--rounds=")), 5))
    names = [a for a in sys.argv[2:] if not a.startswith("--")] or list(STORES)
    for name in names:
        with scratch_folder(f"qx-kv-open-{name}-") as work:
            env = program_env(work)
            with STORES[name]() as store:
                for case, ms in run_store(exe, env, store, rounds, work).items():
                    print(f"median {case}: {ms:.0f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
