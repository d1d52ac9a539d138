"""End to end on the real program: the trust question of an SSH tunnel, answered both ways in the editor's Test.

    testing/with-xvfb.sh dbus-run-session -- python3 ssh_trust_test.py <path of quarnetix>

A PostgreSQL connection (QX_PG_*) through an sshd of the test's own, whose host key the test chooses: the real sshd
in inetd mode for each connection, taking the test run's client key (QX_SSH_KEY, QX_SSH_USER). On first contact
the question shows the fingerprint; refused, the test fails and nothing is recorded; accepted, the key is recorded
and the test passes. Then the server's key changes: the question shows the new and the old fingerprints; refused,
nothing changes; accepted, the new key replaces the old one in our known_hosts.
"""
import os
import socket
import subprocess
import sys
import threading

from program_test import APPEARS, RENDERED, call, check, click, run_case
from webdriver import Driver, stop_app


def need(name):
    value = os.environ.get(name)
    check(value, f"{name} is not set: run under testing/servers.sh")
    return value


def fingerprint(key):
    out = subprocess.run(["ssh-keygen", "-lf", key + ".pub"], check=True, capture_output=True, text=True).stdout
    return out.split()[1]


def public_key(key):
    return " ".join(open(key + ".pub").read().split()[:2])


class InetdSshd:
    """A loopback port where each accepted connection gets `sshd -i` with the host key of the moment."""

    def __init__(self, work):
        self.work = work
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.port = self.listener.getsockname()[1]
        self.children = []
        self.config = None
        self.thread = threading.Thread(target=self.serve, daemon=True)
        self.thread.start()

    def use_host_key(self, key):
        self.config = os.path.join(self.work, os.path.basename(key) + ".sshd_config")
        with open(self.config, "w") as f:
            f.write(f"HostKey {key}\nPidFile none\nAuthorizedKeysFile {need('QX_SSH_KEY')}.pub\n"
                    "PermitRootLogin prohibit-password\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                    "AllowTcpForwarding yes\nLogLevel VERBOSE\n")

    def serve(self):
        while True:
            try:
                conn, _ = self.listener.accept()
            except OSError:
                return
            with conn:
                self.children.append(subprocess.Popen(
                    ["/usr/sbin/sshd", "-i", "-f", self.config, "-E", os.path.join(self.work, "sshd.log")],
                    stdin=conn.fileno(), stdout=conn.fileno(), stderr=subprocess.DEVNULL))

    def close(self):
        self.listener.shutdown(socket.SHUT_RDWR)
        self.listener.close()
        self.thread.join()
        for child in self.children:
            child.terminate()
            child.wait()


ANSWER = "//div[@class = 'message-buttons']/button[normalize-space() = '{}']"


def test_asks(session, title):
    """Presses Test and answers the question's title and text once it shows."""
    click(session, "xpath", "//div[@class = 'editor-foot']/button[normalize-space() = 'Test']")
    text = session.run(APPEARS, ".message-box .message-text")
    shown = session.text(".message-box h2")
    check(shown == title, f"question title: {shown}")
    return text


def answer(session, button, outcome):
    """Answers the open question with `button`; the test's result then shows `outcome` (ok-text or error-text)."""
    click(session, "xpath", ANSWER.format(button))
    return session.run(APPEARS, f".test-result .{outcome}")


def read(path):
    return open(path).read() if os.path.exists(path) else None


def open_editor(session, name, config):
    """Saves `config` as `name` and opens it in the connections window's editor."""
    session.run(RENDERED, "#root")
    call(session, "create_connection", {"name": name, "config": config})
    session.call("POST", "/refresh", {})
    session.run(RENDERED, ".conn-list")
    click(session, "xpath", f"//li[contains(@class, 'conn-item')][.//div[@class = 'conn-name'] = '{name}']")


def refused_at_first_contact(session, title, server, fingerprint, known):
    """The first Test shows `server` and the fingerprint; refused, it fails saying so and `known` stays absent."""
    text = test_asks(session, title)
    check(server in text and fingerprint in text, f"first contact: {text}")
    failed = answer(session, "Cancel", "error-text")
    check("Not trusted" in failed and fingerprint in failed, f"refused: {failed}")
    check(read(known) is None, f"nothing recorded when refused: {read(known)}")


def run(exe, env, work, data_home):
    env = dict(env, HOME=os.path.join(work, "home"))  # no known_hosts of the user's own
    os.mkdir(env["HOME"])
    keys = []
    for name in ("first", "second"):
        keys.append(os.path.join(work, name))
        subprocess.run(["ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", keys[-1]], check=True)
    sshd = InetdSshd(work)
    sshd.use_host_key(keys[0])
    known = os.path.join(data_home, "app.quarnetix.desktop", "known_hosts")
    name = f"[127.0.0.1]:{sshd.port}"
    proxy = {"type": "ssh", "options": {"host": "127.0.0.1", "port": sshd.port, "user": need("QX_SSH_USER"),
                                        "auth": {"type": "key", "options": {"key": open(need("QX_SSH_KEY")).read(),
                                                                            "password": None}}}}
    options = {"host": need("QX_PG_HOST"), "port": int(need("QX_PG_PORT")), "user": need("QX_PG_USER"),
               "password": "", "database": "postgres", "readonly": False, "initial": None,
               "tls": {"mode": "Disabled", "config": {"cert": None, "key": None, "ca": None}}, "proxy": proxy}
    driver = Driver(env)
    session = driver.session(exe, ["--automation"])
    try:
        open_editor(session, "tunnelled", {"type": "PostgreSQL", "options": options})
        # First contact: the fingerprint is shown; refused, nothing is recorded and the test fails saying so.
        refused_at_first_contact(session, "Unknown SSH server", f"127.0.0.1:{sshd.port}", fingerprint(keys[0]), known)

        # Accepted: recorded, and the test passes.
        test_asks(session, "Unknown SSH server")
        passed = answer(session, "Trust", "ok-text")
        check("Connection works: PostgreSQL" in passed, f"accepted: {passed}")
        first_line = f"{name} {public_key(keys[0])}\n"
        check(read(known) == first_line, f"recorded: {read(known)!r}")

        # The server's host key changes: both fingerprints are shown; refused, nothing changes.
        sshd.use_host_key(keys[1])
        text = test_asks(session, "Server key changed")
        check(fingerprint(keys[1]) in text and fingerprint(keys[0]) in text, f"changed key: {text}")
        check(text.index(fingerprint(keys[1])) < text.index(fingerprint(keys[0])), f"new, then old: {text}")
        failed = answer(session, "Cancel", "error-text")
        check("Not trusted" in failed, f"changed key refused: {failed}")
        check(read(known) == first_line, f"unchanged when refused: {read(known)!r}")

        # Accepted: the new key replaces the old one, and the test passes.
        test_asks(session, "Server key changed")
        passed = answer(session, "Trust", "ok-text")
        check("Connection works: PostgreSQL" in passed, f"changed key accepted: {passed}")
        check(read(known) == f"{name} {public_key(keys[1])}\n", f"replaced: {read(known)!r}")
        stop_app(exe, data_home)
    finally:
        session.end()
        driver.close()
        sshd.close()


def main():
    return run_case("the SSH trust question end to end", "qx-ssh-trust-e2e-", run)


if __name__ == "__main__":
    sys.exit(main())
