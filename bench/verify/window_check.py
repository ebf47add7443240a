#!/usr/bin/env python3
"""A warm check_client_updates of 100,000 files started from the page in the
real window, against the same check through emberfall-headless, in one run.

Both use the files verify_bench generates (verify_bench --only warm --runs 1
makes them under DIR/warm) and one data folder whose hash cache holds every
file, so neither run reads file content. Headless: from writing the call line
to reading its answer line. Window: from the page's launcher.invoke to its
resolved answer, timed in the page. The launcher's own log line for each call
(dispatch to answer, in whole ms) splits the window figure into the native
part and the bridge's, and the page's JSON.stringify of the same call is
timed on its own. Prints medians, the difference and the goal (window
within 0.5 s of headless), and the machine's core count.

usage: window_check.py --build DIR [--dir DIR] [--runs N]
The build must have EMBERFALL_TEST_AUTOMATION=ON (WebDriver attaches)."""

import argparse
import json
import os
import pathlib
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
sys.path.insert(0, str(ROOT / "tests" / "gui"))
import gui_harness  # noqa: E402  (the GUI tests' display and WebDriver client)

BASE_URL = "https://cdn.example/client/"
GOAL_S = 0.5


def find_program(build_dir, name):
    for path in pathlib.Path(build_dir).rglob(name):
        if path.is_file() and os.access(path, os.X_OK):
            return str(path)
    raise SystemExit(f"{name} not found under {build_dir}")


def check_line(files, call_id):
    return json.dumps({"id": call_id, "cmd": "check_client_updates", "args": {"files": files, "baseUrl": BASE_URL}},
                      separators=(",", ":"))


class Headless:
    def __init__(self, program, env):
        self.proc = subprocess.Popen([program], env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE)

    def call(self, line):
        self.proc.stdin.write(line.encode() + b"\n")
        self.proc.stdin.flush()
        while True:
            answer = json.loads(self.proc.stdout.readline())
            if "event" not in answer:
                return answer

    def close(self):
        self.proc.stdin.close()
        self.proc.wait(30)


def logged_ms(log_path, since):
    """The ms of each check_client_updates line the launcher logged after byte since."""
    with open(log_path, errors="replace") as log:
        log.seek(since)
        return [int(m.group(1)) for m in re.finditer(r"check_client_updates (\d+) ms: ok", log.read())]


def log_size(log_path):
    return os.path.getsize(log_path) if os.path.exists(log_path) else 0


def headless_runs(program, env, game, files, runs):
    host = Headless(program, env)
    try:
        host.call(json.dumps({"id": 0, "cmd": "save_settings", "args": {"gamePath": str(game)}}))
        line = check_line(files, 1)
        host.call(line)  # fills the cache if needed, and the page cache
        took = []
        for _ in range(runs):
            start = time.perf_counter()
            answer = host.call(line)
            took.append(time.perf_counter() - start)
            if answer.get("answer", {}).get("needs_update", True):
                raise SystemExit(f"unexpected headless answer: {str(answer)[:300]}")
        return took
    finally:
        host.close()


def window_runs(program, env, files, runs):
    display = gui_harness.Display()
    procs = []
    try:
        inspector = gui_harness.free_port()
        app_env = dict(display.env, **env, WEBKIT_INSPECTOR_SERVER=f"127.0.0.1:{inspector}")
        procs.append(subprocess.Popen([program], env=app_env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        port = gui_harness.free_port()
        procs.append(subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=display.env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        session = gui_harness.Session(port)

        def driver_up():
            try:
                return session.request("GET", "/status", timeout=2) is not None
            except (OSError, gui_harness.WebDriverError):
                return False
        gui_harness.wait_for("WebKitWebDriver", driver_up)
        session.start({"browserName": "Emberfall",
                       "webkitgtk:browserOptions": {"targetAddress": f"127.0.0.1:{inspector}"}})

        def page_ready():
            try:
                return session.execute("return document.readyState === 'complete' && !!window.launcher")
            except gui_harness.WebDriverError:
                return False
        gui_harness.wait_for("the page", page_ready, timeout=60)
        # The list reaches the page once, untimed, as the page would hold the
        # manifest it fetched.
        session.execute("window.__benchFiles = arguments[0]; return null;", files)
        timed = ("const start = performance.now();"
                 f"const answer = await window.launcher.invoke('check_client_updates', "
                 f"{{files: window.__benchFiles, baseUrl: {json.dumps(BASE_URL)}}});"
                 "return [performance.now() - start, answer.needs_update];")
        session.execute_async(timed)  # the first call warms the page and the process
        took = []
        for _ in range(runs):
            result = session.execute_async(timed)
            if "value" not in result or result["value"][1]:
                raise SystemExit(f"unexpected window answer: {str(result)[:300]}")
            took.append(result["value"][0] / 1000)
        # The page's own share: turning the call into text, as the bridge does.
        stringify = ("const start = performance.now();"
                     f"JSON.stringify({{cmd: 'check_client_updates', args: {{files: window.__benchFiles, "
                     f"baseUrl: {json.dumps(BASE_URL)}}}}});"
                     "return performance.now() - start;")
        texts = [session.execute(stringify) / 1000 for _ in range(runs)]
        return took, texts
    finally:
        for proc in reversed(procs):
            gui_harness.end_process(proc)
        display.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True)
    parser.add_argument("--dir", default="/tmp/emberfall-verify-bench")
    parser.add_argument("--runs", type=int, default=5)
    options = parser.parse_args()
    runs = max(5, options.runs)

    game = pathlib.Path(options.dir) / "warm"
    manifest = game / "manifest.json"
    if not manifest.exists():
        subprocess.run([find_program(options.build, "verify_bench"), "--dir", options.dir, "--only", "warm",
                        "--runs", "1"], check=True, stdout=subprocess.DEVNULL)
    files = [{"path": f["path"], "sha256": f["sha256"], "size": f["size"]} for f in json.loads(manifest.read_text())]

    config = tempfile.mkdtemp(prefix="emberfall-window-check-")
    try:
        env = dict(os.environ, XDG_CONFIG_HOME=config, XDG_STATE_HOME=os.path.join(config, "state"))
        log_path = os.path.join(config, "state", "EmberfallLauncher", "logs", "launcher.log")
        since = log_size(log_path)
        headless = headless_runs(find_program(options.build, "emberfall-headless"), env, game, files, runs)
        headless_native = logged_ms(log_path, since)[-runs:]
        since = log_size(log_path)
        window, texts = window_runs(find_program(options.build, "emberfall"), env, files, runs)
        window_native = logged_ms(log_path, since)[-runs:]
    finally:
        shutil.rmtree(config, ignore_errors=True)

    h, w = statistics.median(headless), statistics.median(window)
    print(f"warm check of {len(files)} files from the page, median of {runs}; {os.cpu_count()} cores (nproc)")
    print(f"  headless (call line to answer line)   {h * 1e3:8.1f} ms"
          f"   dispatch to answer {statistics.median(headless_native) if headless_native else float('nan'):.0f} ms")
    print(f"  window (page invoke to page answer)   {w * 1e3:8.1f} ms"
          f"   dispatch to answer {statistics.median(window_native) if window_native else float('nan'):.0f} ms")
    if window_native:
        t, n = statistics.median(texts), statistics.median(window_native) / 1e3
        print(f"    of which: the page's JSON.stringify {t * 1e3:.0f} ms, dispatch to answer {n * 1e3:.0f} ms,"
              f" carrying the call and its answer and reading it {(w - t - n) * 1e3:.0f} ms")
    print(f"  window - headless: {(w - h) * 1e3:.1f} ms (goal <= {GOAL_S * 1e3:.0f} ms): "
          f"{'met' if w - h <= GOAL_S else 'NOT met'}")


if __name__ == "__main__":
    main()
