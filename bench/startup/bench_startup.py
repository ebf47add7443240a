#!/usr/bin/env python3
"""Start-up and memory of emberfall against a plain WebKitGTK window.

Both programs run side by side under one Xvfb, alternating, several times:
- start-up: from exec until the page's load event has fired (both print
  "loaded" then; the launcher only in a build made for this benchmark);
- memory: PSS of the program and all its web view processes, from
  /proc/<pid>/smaps_rollup, a moment after the page has loaded.
Prints the core count and medians, absolute and as ratios against the floor
(goal: <= 1.1); a ratio is the median of the runs' own ratios, each run's two
programs having started back to back.

usage: bench_startup.py [--build DIR] [--runs N (at least 5)] [--no-build]"""

import argparse
import json
import os
import pathlib
import shutil
import statistics
import subprocess
import tempfile
import time

ROOT = pathlib.Path(__file__).resolve().parents[2]
SETTLE = 2.0  # seconds after load before memory is read
MIN_RUNS = 5  # one run swings widely on a shared machine


def build(build_dir):
    subprocess.run(["cmake", "-S", ROOT, "-B", build_dir, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                    "-DEMBERFALL_BUILD_TESTS=OFF", "-DEMBERFALL_BUILD_BENCH=ON", "-DEMBERFALL_TEST_AUTOMATION=OFF",
                    "-DEMBERFALL_REPORT_PAGE_LOAD=ON",
                    # Nothing listens here: the page's web API requests fail at once.
                    "-DEMBERFALL_SITE_ORIGIN=http://127.0.0.1:9"], check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", build_dir, "--target", "emberfall", "startup_floor"], check=True)


def find_program(build_dir, name):
    for path in pathlib.Path(build_dir).rglob(name):
        if path.is_file() and os.access(path, os.X_OK):
            return str(path)
    raise SystemExit(f"{name} not found under {build_dir}")


def start_xvfb():
    read_fd, write_fd = os.pipe()
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
                            pass_fds=(write_fd,), stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as pipe:
        return xvfb, ":" + pipe.readline().strip()


def descendants(pid):
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                stat = pathlib.Path(f"/proc/{entry}/stat").read_text()
            except OSError:
                continue
            ppid = int(stat.rsplit(")", 1)[1].split()[1])
            children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        current = todo.pop()
        found.append(current)
        todo.extend(children.get(current, []))
    return found


def pss_kib(pid):
    total = 0
    for process in descendants(pid):
        try:
            for line in pathlib.Path(f"/proc/{process}/smaps_rollup").read_text().splitlines():
                if line.startswith("Pss:"):
                    total += int(line.split()[1])
        except OSError:
            pass
    return total


def stop(proc):
    proc.terminate()
    try:
        proc.wait(5)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()


def run_until_loaded(program, env):
    """Seconds from exec to the "loaded" line, and the PSS a moment later."""
    start = time.monotonic()
    proc = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    try:
        if proc.stdout.readline().strip() != "loaded":
            raise SystemExit(f"{program} did not load its page")
        loaded = time.monotonic() - start
        time.sleep(SETTLE)
        return loaded, pss_kib(proc.pid)
    finally:
        stop(proc)


def run_launcher(program, env):
    home = tempfile.mkdtemp(prefix="emberfall-bench-")
    folder = pathlib.Path(home, "EmberfallLauncher")
    folder.mkdir()
    (folder / "settings.json").write_text(json.dumps({"game_path": "", "auto_update_addons": True,
                                                      "skip_browser_confirm": False, "download_speed_limit": 0}))
    try:
        return run_until_loaded(program, dict(env, XDG_CONFIG_HOME=home))
    finally:
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build" / "bench"))
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--no-build", action="store_true")
    args = parser.parse_args()
    if args.runs < MIN_RUNS:
        parser.error(f"--runs must be at least {MIN_RUNS}")
    if not args.no_build:
        build(args.build)
    launcher = find_program(args.build, "emberfall")
    floor = find_program(args.build, "startup_floor")

    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display)
    env.pop("WAYLAND_DISPLAY", None)
    results = {"floor": [], "emberfall": []}
    try:
        run_until_loaded(floor, env)  # warm the file cache for both
        run_launcher(launcher, env)
        for _ in range(args.runs):
            results["floor"].append(run_until_loaded(floor, env))
            results["emberfall"].append(run_launcher(launcher, env))
    finally:
        stop(xvfb)

    def summary(index, scale, unit, digits):
        floor_runs = [run[index] for run in results["floor"]]
        app_runs = [run[index] for run in results["emberfall"]]
        ratios = sorted(app / floor for app, floor in zip(app_runs, floor_runs))
        return (f"floor {statistics.median(floor_runs) * scale:7.{digits}f} {unit}"
                f"   emberfall {statistics.median(app_runs) * scale:7.{digits}f} {unit}"
                f"   ratio {statistics.median(ratios):.2f} (goal <= 1.10; runs {ratios[0]:.2f}..{ratios[-1]:.2f})")

    print(f"cores: {len(os.sched_getaffinity(0))}, runs: {args.runs} each, alternating; medians")
    print(f"start-up  {summary(0, 1000, 'ms', 0)}")
    print(f"memory    {summary(1, 1 / 1024, 'MiB', 1)}")


if __name__ == "__main__":
    main()
