"""Drives the emberfall window under its own Xvfb, through WebKitWebDriver.

Each test gets its own display, window manager, XDG_CONFIG_HOME and program;
everything started here is ended by its PID."""

import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import unittest
import urllib.error
import urllib.request

EMBERFALL = os.environ.get("EMBERFALL_BIN", "")
HTTP_TIMEOUT = 30
SCREEN = (1280, 800)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for(what, probe, timeout=20.0, interval=0.05):
    deadline = time.monotonic() + timeout
    while True:
        value = probe()
        if value:
            return value
        if time.monotonic() > deadline:
            raise AssertionError(f"timed out waiting for {what}")
        time.sleep(interval)


class WebDriverError(Exception):
    pass


class Session:
    """A minimal W3C WebDriver client with a time-out on every request."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.id = None

    def request(self, method, path, body=None, timeout=HTTP_TIMEOUT):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"null").get("value")
        except urllib.error.HTTPError as e:
            raise WebDriverError(e.read().decode(errors="replace")) from None

    def start(self, capabilities):
        value = self.request("POST", "/session", {"capabilities": {"alwaysMatch": capabilities}}, timeout=60)
        self.id = value["sessionId"]

    def cmd(self, method, path, body=None, timeout=HTTP_TIMEOUT):
        return self.request(method, f"/session/{self.id}{path}", body, timeout)

    def execute(self, script, *args):
        return self.cmd("POST", "/execute/sync", {"script": script, "args": list(args)})

    def execute_async(self, script, *args):
        """Runs script as an async function body; its resolved value is returned,
        a rejection comes back as {"rejected": message}."""
        wrapped = ("const done = arguments[arguments.length - 1];"
                   f"(async () => {{ {script} }})().then(v => done({{value: v === undefined ? null : v}}),"
                   " e => done({rejected: String(e && e.message), isError: e instanceof Error}));")
        return self.cmd("POST", "/execute/async", {"script": wrapped, "args": list(args)})


class Display:
    """Xvfb plus openbox, each ended by PID."""

    ATTEMPTS = 4
    WM_WAIT = 20.0

    def __init__(self):
        self.xvfb = self.wm = None
        self.log = tempfile.NamedTemporaryFile(prefix="emberfall-display-", suffix=".log")
        try:
            self._start()
        except BaseException:
            self.close()
            raise

    def _start(self):
        # On a loaded machine a display has been seen to stall at start-up,
        # openbox never claiming the screen; a fresh pair comes up in well under
        # a second, so a stalled one is replaced rather than waited for. Each
        # try waits longer, in case the first start is only slow (font caches).
        for attempt in range(1, self.ATTEMPTS + 1):
            self.log.write(f"--- attempt {attempt}\n".encode())
            self.log.flush()
            self._start_xvfb()
            self.wm = subprocess.Popen(["openbox", "--sm-disable"], env=self.env,
                                       stdout=self.log, stderr=self.log)
            try:
                wait_for("the window manager", self._wm_running, timeout=self.WM_WAIT * attempt)
                return
            except AssertionError:
                self._stop()
        with open(self.log.name, errors="replace") as log:
            raise AssertionError(f"no display with a window manager after {self.ATTEMPTS} attempts:\n" + log.read())

    def _start_xvfb(self):
        read_fd, write_fd = os.pipe()
        self.xvfb = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24", "-nolisten", "tcp"],
            pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=self.log)
        os.close(write_fd)
        with os.fdopen(read_fd) as pipe:
            number = pipe.readline().strip()
        if not number:
            raise RuntimeError("Xvfb did not start")
        self.name = f":{number}"
        self.env = dict(os.environ, DISPLAY=self.name)
        self.env.pop("WAYLAND_DISPLAY", None)

    def _wm_running(self):
        if self.wm.poll() is not None:
            raise AssertionError(f"openbox exited with {self.wm.returncode}")
        try:
            return "window id" in self.run("xprop", "-root", "_NET_SUPPORTING_WM_CHECK")
        except subprocess.TimeoutExpired:
            return False

    def run(self, *args, check=False):
        result = subprocess.run(list(args), env=self.env, capture_output=True, text=True, timeout=20)
        if check and result.returncode != 0:
            raise AssertionError(f"{args} failed: {result.stderr}")
        return result.stdout

    def _stop(self):
        for proc in (self.wm, self.xvfb):
            end_process(proc)

    def close(self):
        self._stop()
        self.log.close()


def end_process(proc, grace=5.0):
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(grace)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(grace)


class WindowTestCase(unittest.TestCase):
    """Starts the program itself (so its PID and exit code are ours) with
    WebKit's inspector server on a free port, and attaches WebKitWebDriver.
    A test case of another build of the window names its own program_variable
    and adds to the program's environment in app_env()."""

    program_variable = "EMBERFALL_BIN"

    def program(self):
        return os.environ.get(self.program_variable, "")

    def setUp(self):
        if not self.program() or not os.path.exists(self.program()):
            self.fail(f"{self.program_variable} must name the program to test")
        self.display = Display()
        self.addCleanup(self.display.close)
        self.config_home = tempfile.mkdtemp(prefix="emberfall-gui-")
        self.addCleanup(shutil.rmtree, self.config_home, True)
        self.app = self.start_app()
        self.addCleanup(self.report)
        self.session = self.attach_driver()
        self.wait_for_page()

    def app_env(self):
        """What the program's environment has beyond the display, its own
        XDG folders and the inspector server."""
        return {}

    def report(self):
        """Runs at clean-up while the program's output is still there."""

    def start_app(self):
        self.inspector_port = free_port()
        env = dict(self.display.env, XDG_CONFIG_HOME=self.config_home,
                   XDG_STATE_HOME=os.path.join(self.config_home, "state"),
                   WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{self.inspector_port}")
        env.update(self.app_env())
        self.app_log = os.path.join(self.config_home, "emberfall.log")
        with open(self.app_log, "ab") as log:
            app = subprocess.Popen([self.program()], env=env, stdout=log, stderr=log)
        self.addCleanup(end_process, app)
        return app

    def app_output(self):
        with open(self.app_log, errors="replace") as log:
            return log.read()

    def attach_driver(self):
        port = free_port()
        driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=self.display.env,
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(end_process, driver)
        session = Session(port)
        wait_for("WebKitWebDriver", lambda: self._driver_up(session))
        # The program is already running: attach to its inspector server.
        session.start({"browserName": "Emberfall", "webkitgtk:browserOptions": {
            "targetAddress": f"127.0.0.1:{self.inspector_port}"}})
        return session

    @staticmethod
    def _driver_up(session):
        try:
            return session.request("GET", "/status", timeout=2) is not None
        except (OSError, WebDriverError):
            return False

    def send_test_message(self, message):
        """Posts to the test build's extra channel; answers its JSON value."""
        result = self.session.execute_async(
            "return JSON.parse(await window.webkit.messageHandlers.emberfallTest.postMessage(JSON.stringify(arguments[0])))",
            message)
        self.assertEqual(list(result), ["value"], result)
        return result["value"]

    def wait_for_page(self, replacing_marked=False):
        """Waits until the page is loaded. With replacing_marked, the page that
        set window.__replaced before navigating does not count: until the new
        document commits, the old one stays loaded and scriptable."""
        check = "return document.readyState === 'complete' && !!window.launcher"
        if replacing_marked:
            check += " && !window.__replaced"

        def ready():
            try:
                return self.session.execute(check)
            except WebDriverError:
                return False  # between two loads the driver has no frame to run in
        wait_for("the page to load", ready)

    def window_id(self):
        ids = wait_for("the window", lambda: self.display.run(
            "xdotool", "search", "--onlyvisible", "--pid", str(self.app.pid)).split())
        return ids[0]
