"""A small W3C WebDriver client over the standard library, enough to drive the application."""
import contextlib
import json
import os
import select
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request


class WebDriverError(Exception):
    pass


def environments():
    """(pid, environment variables as bytes) of every process that can be read, this one left out."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit() or int(entry) == os.getpid():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as f:
                yield int(entry), f.read().split(b"\0")
        except OSError:
            continue


def processes_using(folder):
    """The pids whose environment names `folder` or a path below it: the application started for it (its data
    home is there) and the WebKit helper processes that inherit its environment."""
    whole, below = f"={folder}".encode(), f"={folder}/".encode()
    return [pid for pid, variables in environments() if any(v.endswith(whole) or below in v for v in variables)]


def program_env(work):
    """The program's environment for one run: a fresh data home inside `work`, on X11."""
    data_home = os.path.join(work, "data")
    os.mkdir(data_home)
    return dict(os.environ, XDG_DATA_HOME=data_home, GDK_BACKEND="x11")


@contextlib.contextmanager
def scratch_folder(prefix):
    """A temporary folder for one run. The application and its WebKit helpers outlive the WebDriver session for
    a moment and still write into their data home (the window state on closing, caches), so removal first waits
    for every process that uses the folder."""
    work = tempfile.mkdtemp(prefix=prefix)
    try:
        yield work
    finally:
        for pid in processes_using(work):
            if not wait_for_exit(pid):
                with contextlib.suppress(ProcessLookupError):
                    os.kill(pid, signal.SIGKILL)
                wait_for_exit(pid)
        shutil.rmtree(work)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Driver:
    """One WebKitWebDriver server process."""

    # Creating a session takes seconds, up to about 20 under a full parallel test run.
    SESSION_TIMEOUT = 60
    SESSION_ATTEMPTS = 3

    def __init__(self, env, capture_output=False, errors=None):
        """With capture_output, the output of the driver and of the program it starts is in self.output; with
        errors (a path), their error output is written to that file."""
        self.env = env
        self.capture_output = capture_output
        self.errors = errors
        self.start()

    def start(self):
        self.port = free_port()
        with open(self.errors, "a") if self.errors else open(os.devnull, "w") as errors:
            self.process = subprocess.Popen(
                ["WebKitWebDriver", f"--port={self.port}"], env=self.env, text=True,
                stdout=subprocess.PIPE if self.capture_output else subprocess.DEVNULL, stderr=errors)
        self.output = self.process.stdout
        # The server gives no sign when it listens; connecting is the only way to know.
        deadline = time.monotonic() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                break
            except OSError:
                if time.monotonic() > deadline:
                    raise WebDriverError("WebKitWebDriver did not start")
                time.sleep(0.05)

    def request(self, method, path, body=None, timeout=120):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(f"http://127.0.0.1:{self.port}{path}", data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as reply:
                return json.loads(reply.read() or b"null")["value"]
        except urllib.error.HTTPError as e:
            raise WebDriverError(f"{method} {path}: {e.read().decode(errors='replace')}") from None

    def session(self, binary, args):
        """A session on a program the driver starts. The driver tells the program which port to open for it
        (WEBKIT_INSPECTOR_SERVER), a port it picked as free and then let go; should another process take it
        first, the driver waits for ever. So a session that does not come is tried again with a new driver,
        after saying which process holds that port."""
        body = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": binary, "args": args}}}}
        for attempt in range(1, self.SESSION_ATTEMPTS + 1):
            try:
                value = self.request("POST", "/session", body, timeout=self.SESSION_TIMEOUT)
                return Session(self, value["sessionId"])
            except (TimeoutError, urllib.error.URLError) as e:
                if attempt == self.SESSION_ATTEMPTS:
                    raise WebDriverError(f"no session after {attempt} attempts: {e}") from None
                print(f"webdriver: no session in {self.SESSION_TIMEOUT} s ({e}); {self.inspector_ports()}; "
                      "trying again with a new driver", flush=True)
                self.kill_programs()
                self.close()
                self.start()

    def programs(self):
        """The pids of the programs this driver started."""
        try:
            with open(f"/proc/{self.process.pid}/task/{self.process.pid}/children") as f:
                return [int(pid) for pid in f.read().split()]
        except OSError:
            return []

    def inspector_ports(self):
        """Each started program's inspector port and the processes listening on it, for the log."""
        described = []
        for pid in self.programs():
            try:
                with open(f"/proc/{pid}/environ", "rb") as f:
                    address = next((v.split(b"=", 1)[1].decode() for v in f.read().split(b"\0")
                                    if v.startswith(b"WEBKIT_INSPECTOR_SERVER=")), "")
            except OSError:
                continue
            port = address.rpartition(":")[2]
            try:
                listening = subprocess.run(["ss", "-Hltnp", f"sport = :{port}"], capture_output=True,
                                           text=True).stdout.strip() if port else ""
            except OSError as e:
                listening = f"not known ({e})"
            described.append(f"program {pid} inspector {address or 'unset'}: {listening or 'nobody listens'}")
        return "; ".join(described) or "no program started"

    def kill_programs(self):
        for pid in self.programs():
            with contextlib.suppress(ProcessLookupError):
                os.kill(pid, signal.SIGKILL)
            wait_for_exit(pid)

    def next_line(self, prefix, timeout=60):
        """The next output line that starts with `prefix`, or None when none comes in time."""
        deadline = time.monotonic() + timeout
        while True:
            ready, _, _ = select.select([self.output], [], [], max(0, deadline - time.monotonic()))
            if not ready:
                return None
            line = self.output.readline()
            if not line:
                return None
            if line.startswith(prefix):
                return line.strip()

    def close(self):
        self.process.terminate()
        self.process.wait()


class Session:
    def __init__(self, driver, sid):
        self.driver = driver
        self.sid = sid

    def call(self, method, path, body=None):
        return self.driver.request(method, f"/session/{self.sid}{path}", body)

    def url(self):
        return self.call("GET", "/url")

    def handles(self):
        return self.call("GET", "/window/handles")

    def switch(self, handle):
        self.call("POST", "/window", {"handle": handle})

    def run(self, script, *args):
        """Runs an async script body; `done` is its last argument."""
        return self.call("POST", "/execute/async", {"script": script, "args": list(args)})

    def element(self, using, value):
        """The id of the first element found."""
        found = self.call("POST", "/element", {"using": using, "value": value})
        return next(iter(found.values()))

    def text(self, css):
        return self.call("GET", f"/element/{self.element('css selector', css)}/text")

    def end(self):
        try:
            self.call("DELETE", "")
        except (WebDriverError, OSError):
            pass  # the application may already have gone


def wait_for_exit(pid, timeout=30):
    """Blocks until the process ends, on its pidfd rather than by polling."""
    try:
        fd = os.pidfd_open(pid)
    except ProcessLookupError:
        return True
    try:
        ready, _, _ = select.select([fd], [], [], timeout)
        return bool(ready)
    finally:
        os.close(fd)


def find_app(binary, data_home):
    """The pid of the application started for `data_home` (the driver starts it, so it is no child)."""
    binary = os.path.realpath(binary)
    wanted = f"XDG_DATA_HOME={data_home}".encode()
    for pid, variables in environments():
        try:
            if wanted in variables and os.path.realpath(f"/proc/{pid}/exe") == binary:
                return pid
        except OSError:
            continue
    return None


def stop_app(binary, data_home):
    """Ends the application started for `data_home` with SIGTERM and waits until it has gone."""
    pid = find_app(binary, data_home)
    if pid is None:
        raise AssertionError("application process found")
    os.kill(pid, signal.SIGTERM)
    if not wait_for_exit(pid):
        raise AssertionError("application exits")
