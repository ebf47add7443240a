#!/usr/bin/env python3
"""Checks the C++ sources with clang-format and clang-tidy (version 16).

Formatting is checked on every file. clang-tidy takes about ten seconds a
file, so it runs only on the files of launcher/ whose text, or the text of a
header they include, changed since they were last found clean: the key of
each clean file is kept in .clang-tidy-clean. Any finding fails the check.

  lint.py [--build DIR] [--all] [--update]

--build  a build folder configured with clang 16 (compile_commands.json);
         the test command uses the fuzz build
--all    lints every file, whatever the record says
--update writes the record anew with every file found clean
"""

import argparse
import concurrent.futures
import hashlib
import json
import os
import re
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent
RECORD = ROOT / ".clang-tidy-clean"
CLANG_FORMAT = "clang-format-16"
CLANG_TIDY = "clang-tidy-16"
INCLUDE = re.compile(rb'^\s*#\s*include\s+"([^"]+)"', re.MULTILINE)
FINDING = re.compile(r"^[^:\s]+:\d+:\d+: (warning|error): ")


def tracked_sources():
    listed = subprocess.run(["git", "ls-files", "-z", "*.cpp", "*.h"], cwd=ROOT, check=True, capture_output=True)
    return [name for name in listed.stdout.decode().split("\0") if name]


def check_format(files):
    result = subprocess.run([CLANG_FORMAT, "--dry-run", "-Werror", *files], cwd=ROOT, capture_output=True, text=True)
    if result.returncode != 0:
        print(result.stderr, end="")
        print(f"lint: formatting differs; run: {CLANG_FORMAT} -i <file>", file=sys.stderr)
        return False
    return True


def key_of(source, cache):
    """The hash of a file, the project headers it includes (transitively) and the checks."""
    seen = set()
    digest = hashlib.sha256((ROOT / ".clang-tidy").read_bytes())
    pending = [source]
    while pending:
        path = pending.pop()
        if path in seen:
            continue
        seen.add(path)
        if path not in cache:
            cache[path] = (ROOT / path).read_bytes() if (ROOT / path).is_file() else b""
        text = cache[path]
        digest.update(path.encode() + b"\0" + text)
        for included in INCLUDE.findall(text):
            name = included.decode()
            # build_config.h is made from its .in template at configure time.
            template = name + ".in"
            if (ROOT / template).is_file():
                name = template
            pending.append(name)
    return digest.hexdigest()


def tidy_one(entry):
    command = [CLANG_TIDY, "-p", entry["build"], "--quiet", "--extra-arg=-Wno-macro-redefined", entry["file"]]
    result = subprocess.run(command, cwd=ROOT, capture_output=True, text=True)
    # Our files only: the analyzer also reports paths that start in our code
    # and end inside asio's coroutine machinery, which we cannot change.
    ours = str(ROOT) + "/"
    findings = [
        line
        for line in result.stdout.splitlines()
        if (FINDING.match(line) and line.startswith(ours) and not line.startswith(ours + "build/"))
        or line.startswith("error: ")
    ]
    return entry["relative"], findings, "\n".join(findings) + "\n"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default=str(ROOT / "build" / "fuzz"))
    parser.add_argument("--all", action="store_true")
    parser.add_argument("--update", action="store_true")
    args = parser.parse_args()

    ok = check_format(tracked_sources())

    database = Path(args.build) / "compile_commands.json"
    if not database.is_file():
        print(f"lint: no {database}; configure a clang 16 build first (cmake --preset fuzz)", file=sys.stderr)
        return 1
    entries = {}
    for entry in json.loads(database.read_text()):
        relative = os.path.relpath(entry["file"], ROOT)
        if relative.startswith("launcher/"):
            entries[relative] = {"build": args.build, "file": entry["file"], "relative": relative}

    cache = {}
    keys = {relative: key_of(relative, cache) for relative in entries}
    clean = set()
    if RECORD.is_file() and not args.all:
        clean = {line.split()[0] for line in RECORD.read_text().splitlines() if line.strip()}
    todo = [entries[relative] for relative in sorted(entries) if keys[relative] not in clean]
    print(f"lint: clang-tidy on {len(todo)} of {len(entries)} files (the rest unchanged since found clean)")

    failed = []
    with concurrent.futures.ThreadPoolExecutor(max_workers=os.cpu_count() or 2) as pool:
        for relative, findings, output in pool.map(tidy_one, todo):
            if findings:
                failed.append(relative)
                print(output, end="")
    if failed:
        print(f"lint: clang-tidy findings in {len(failed)} files: {' '.join(failed)}", file=sys.stderr)
        ok = False

    if args.update:
        # Every file found clean is recorded, so that after fixing the
        # others only they are linted again.
        found_clean = sorted(relative for relative in entries if relative not in failed)
        RECORD.write_text("".join(f"{keys[relative]} {relative}\n" for relative in found_clean))
        print(f"lint: recorded {len(found_clean)} clean files in {RECORD.name}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
