"""End to end on the real program: a page of another origin framed by one of ours cannot call commands.

    testing/with-xvfb.sh dbus-run-session -- python3 bridge_origin_test.py <path of quarnetix>

The page, served here on 127.0.0.1, posts create_connection to the bridge the way our pages do. As released,
the program does not even load it (content-security policy and navigation policy). Started with --automation
and QX_TEST_FRAME_ORIGIN it lets that one origin be framed, and the frame's request reaches the bridge,
which must refuse it with 403: either way no connection is made.
"""
import http.server
import json
import sys
import threading

from program_test import RENDERED, call, call_json, check, run_case, until
from webdriver import Driver, free_port, stop_app

FRAME = """<!doctype html><script>
const config = {type: 'SQLite', options: {path: '/tmp/forged.db', readonly: false, initial: null}};
fetch('quarnetix://app/__invoke/create_connection',
      {method: 'POST', mode: 'no-cors', body: JSON.stringify({name: 'forged', config})})
  .then(r => parent.postMessage('answered ' + r.status + ' ' + r.type, '*'),
        e => parent.postMessage('failed ' + e, '*'));
</script>"""

# Frames the page of the origin and resolves with what it reports once its request has ended, or with null
# when it has said nothing after five seconds.
FRAMED = """
const done = arguments[arguments.length - 1];
window.addEventListener('message', e => done({origin: e.origin, text: String(e.data)}), {once: true});
setTimeout(() => done(null), 5000);
const frame = document.createElement('iframe');
frame.src = arguments[0];
document.body.appendChild(frame);
"""


class FramePage(http.server.BaseHTTPRequestHandler):
    served = 0

    def do_GET(self):
        FramePage.served += 1
        body = FRAME.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


OURS = {"type": "SQLite", "options": {"path": "/tmp/ours.db", "readonly": False, "initial": None}}


def start(driver, exe):
    session = driver.session(exe, ["--automation"])
    check(session.url() == "quarnetix://app/connections.html", f"first page: {session.url()}")
    session.run(RENDERED, "#root")
    return session


def run(exe, env, work, data_home):
    server = http.server.ThreadingHTTPServer(("127.0.0.1", free_port()), FramePage)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    origin = f"http://127.0.0.1:{server.server_address[1]}"
    try:
        # As released: the frame is never loaded.
        driver = Driver(env)
        session = start(driver, exe)
        try:
            call(session, "create_connection", {"name": "ours", "config": OURS})
            report = session.run(FRAMED, origin + "/frame.html")
            check(report is None and FramePage.served == 0, f"the frame was not loaded: {report}, {FramePage.served}")
        finally:
            stop_app(exe, data_home)
            session.end()
            driver.close()

        # Let through for the test: the frame's request reaches the bridge and is refused.
        driver = Driver(dict(env, QX_TEST_FRAME_ORIGIN=origin))
        session = start(driver, exe)
        try:
            report = session.run(FRAMED, origin + "/frame.html")
            check(report is not None and report["origin"] == origin, f"the frame reported: {report}")
            check(report["text"].startswith("answered"), f"the frame's request reached the bridge: {report}")
            names = [c["name"] for c in call_json(session, "connection_list")]
            check(names == ["ours"], f"the framed request was refused: {names}")
        finally:
            stop_app(exe, data_home)
            session.end()
            driver.close()
    finally:
        server.shutdown()


def main():
    return run_case("a frame of another origin is refused", "qx-bridge-origin-e2e-", run)


if __name__ == "__main__":
    sys.exit(main())
