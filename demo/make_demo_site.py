#!/usr/bin/env python3
"""Writes the demo web API's static site: a small sample game client, two
add-ons and a launcher update offer, published with emberfall-publish as a
release signed by the demo's throwaway key (demo/release-demo-key.pem, which
the demo launcher is built to trust), and the status and news documents.

usage: make_demo_site.py ORIGIN OUT_DIR --publish EMBERFALL_PUBLISH
                         [--update-origin HTTPS_ORIGIN] [--update-key PRIVATE_PEM]

With --update-origin the installer (a harmless script) is served from that
origin; the launcher fetches updates over https only. With --update-key the
manifest also carries the installer's signature (the key of
scripts/sign-update.sh).

The manifest offers a launcher newer than the build's only when
EMBERFALL_DEMO_TRUST_TLS=1, the run in which scripts/run.sh has the system
trust the demo's certificate: otherwise the update could only end in a
certificate error, and a newcomer would meet that before the main window. The demo's files
are written to OUT_DIR.sources first, as an operator would have them, and
removed once published."""

import argparse
import datetime
import os
import pathlib
import random
import re
import shutil
import subprocess
import time

HERE = pathlib.Path(__file__).resolve().parent

# A few files in the layout of the real client. The big one is noise, so the
# archive stays as large as its content and its download can be watched.
CLIENT_FILES = {
    "Emberfall.exe": b"MZ" + b"\0" * 510 + b"demo game executable\n",
    "Data/common.dat": random.Random(1).randbytes(6 * 1024 * 1024),
    "Data/ruRU/locale.dat": "Демонстрационные данные локализации\n".encode() * 40,
    "realmlist.wtf": b"set realmlist 127.0.0.1\n",
    "Data/ruRU/patch-ruRU.dat": b"locale patch 2\n" * 100,
}

# name -> (folder, version the server offers)
ADDONS = {
    "Emberfall UI": ("EmberfallUI", "1.0"),
    "Emberfall Maps": ("EmberfallMaps", "1.1"),
}


def launcher_version(newer):
    """The version the launcher is built with, or one patch level above it."""
    cmake = (HERE.parent / "CMakeLists.txt").read_text(encoding="utf-8")
    version = re.search(r"project\(emberfall VERSION ([0-9.]+)", cmake).group(1)
    if not newer:
        return version
    parts = version.split(".")
    parts[-1] = str(int(parts[-1]) + 1)
    return ".".join(parts)


def update_trusted():
    return os.environ.get("EMBERFALL_DEMO_TRUST_TLS") == "1"


def addon_files(name, folder, version):
    toc = f"## Interface: 30300\n## Title: {name}\n## Version: {version}\n{folder}.lua\n"
    return {
        f"{folder}/{folder}.toc": toc.encode(),
        f"{folder}/{folder}.lua": f"-- {name} {version}\n".encode(),
    }


def write_tree(root, files):
    for path, content in files.items():
        target = root / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(content)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("origin")
    parser.add_argument("out", type=pathlib.Path)
    parser.add_argument("--publish", required=True)
    parser.add_argument("--update-origin")
    parser.add_argument("--update-key")
    args = parser.parse_args()
    origin, out = args.origin.rstrip("/"), args.out
    shutil.rmtree(out, ignore_errors=True)
    sources = out.with_name(out.name + ".sources")
    shutil.rmtree(sources, ignore_errors=True)

    # What the operator has: the client as the server has it now, the
    # add-ons at the versions offered, and the installer.
    write_tree(sources / "client", CLIENT_FILES)
    addon_folders = []
    for name, (folder, offered) in ADDONS.items():
        write_tree(sources / "addons", addon_files(name, folder, offered))
        addon_folders += ["--addon", str(sources / "addons" / folder)]
    installer = sources / "Emberfall-Setup.exe"
    installer.write_bytes(b"#!/bin/sh\necho 'Emberfall demo installer: this is where the new launcher would be installed.'\n")

    # A release number from the clock: each run's release is newer than the
    # last one the demo launcher accepted.
    expires = (datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(days=30)).strftime("%Y-%m-%dT%H:%M:%SZ")
    command = [args.publish, "release", "--client", str(sources / "client"), "--base-url", f"{origin}/client/",
               "--release-version", str(int(time.time())), "--expires", expires,
               "--key", str(HERE / "release-demo-key.pem"), "--out", str(out),
               "--archive", f"{origin}/archive/Emberfall-client.zip",
               *addon_folders, "--addon-base-url", f"{origin}/addons/"]
    if args.update_origin:
        # The installer is offered over https only.
        command += ["--launcher", str(installer),
                    "--launcher-url", f"{args.update_origin.rstrip('/')}/downloads/Emberfall-Setup.exe",
                    "--launcher-version", launcher_version(newer=update_trusted())]
        if args.update_key:
            command += ["--installer-key", args.update_key]
    subprocess.run(command, check=True)
    shutil.rmtree(sources)

    # The status and the news are not part of a release: the site serves them beside it.
    api = out / "api"
    (api / "server").mkdir(parents=True)
    shutil.copy(HERE / "status.json", api / "server" / "status")
    shutil.copy(HERE / "news.json", api / "news")


if __name__ == "__main__":
    main()
