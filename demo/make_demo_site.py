#!/usr/bin/env python3
"""Writes the demo web API's static site: a small sample game client, both as
files and as one ZIP archive, its manifest (real sizes and SHA-256), two
add-ons, a launcher update offer, and the status and news documents.

usage: make_demo_site.py ORIGIN OUT_DIR [--update-origin HTTPS_ORIGIN] [--update-key PRIVATE_PEM]

With --update-origin the installer (a harmless script) is served from that
origin; the launcher fetches updates over https only. With --update-key the
manifest carries the installer's signature made with scripts/sign-update.sh.

The manifest offers a launcher newer than the build's only when
EMBERFALL_DEMO_TRUST_TLS=1, the run in which scripts/run.sh has the system
trust the demo's certificate: otherwise the update could only end in a
certificate error, and a newcomer would meet that before the main window."""

import argparse
import hashlib
import io
import json
import os
import pathlib
import random
import re
import shutil
import subprocess
import zipfile

HERE = pathlib.Path(__file__).resolve().parent
SIGN = HERE.parent / "scripts" / "sign-update.sh"

# A few files in the layout of the real client. The big one is noise, so the
# archive stays as large as its content and its download can be watched.
CLIENT_FILES = {
    "Emberfall.exe": b"MZ" + b"\0" * 510 + b"demo game executable\n",
    "Data/common.dat": random.Random(1).randbytes(6 * 1024 * 1024),
    "Data/ruRU/locale.dat": "Демонстрационные данные локализации\n".encode() * 40,
    "realmlist.wtf": b"set realmlist 127.0.0.1\n",
}
# Patched after the archive was made: the check after installing from the
# archive fetches it.
PATCHED = {"Data/ruRU/patch-ruRU.dat": (b"locale patch 1\n" * 100, b"locale patch 2\n" * 100)}

# name -> (folder, version in the client archive, version the server offers)
ADDONS = {
    "Emberfall UI": ("EmberfallUI", "1.0", "1.0"),
    "Emberfall Maps": ("EmberfallMaps", "1.0", "1.1"),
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


def zip_bytes(files):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for path, content in files.items():
            # A fixed time stamp: the same files make the same archive.
            archive.writestr(zipfile.ZipInfo(path, date_time=(2024, 1, 1, 0, 0, 0)), content, zipfile.ZIP_DEFLATED)
    return out.getvalue()


def write(path, content):
    path.parent.mkdir(parents=True, exist_ok=True)
    path.write_bytes(content)
    return {"sha256": hashlib.sha256(content).hexdigest(), "size": len(content)}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("origin")
    parser.add_argument("out", type=pathlib.Path)
    parser.add_argument("--update-origin")
    parser.add_argument("--update-key")
    args = parser.parse_args()
    origin, out = args.origin.rstrip("/"), args.out
    shutil.rmtree(out, ignore_errors=True)

    # The client as files: what the server has now.
    current = dict(CLIENT_FILES, **{path: new for path, (_, new) in PATCHED.items()})
    files = [{"path": path, **write(out / "client" / path, content)} for path, content in current.items()]

    # The client as one archive, made before the patch, with both add-ons at
    # the versions it shipped with.
    packed = dict(CLIENT_FILES, **{path: old for path, (old, _) in PATCHED.items()})
    for name, (folder, shipped, _) in ADDONS.items():
        for path, content in addon_files(name, folder, shipped).items():
            packed[f"Interface/AddOns/{path}"] = content
    archive = {"url": f"{origin}/archive/Emberfall-client.zip",
               **write(out / "archive" / "Emberfall-client.zip", zip_bytes(packed))}

    addons = []
    for name, (folder, _, offered) in ADDONS.items():
        write(out / "addons" / f"{folder}.zip", zip_bytes(addon_files(name, folder, offered)))
        addons.append({"name": name, "version": offered, "folder": folder, "url": f"{origin}/addons/{folder}.zip"})

    manifest = {
        "launcher_version": launcher_version(newer=args.update_origin is not None and update_trusted()),
        "launcher_url": f"{(args.update_origin or origin).rstrip('/')}/downloads/Emberfall-Setup.exe",
        "client": {"base_url": f"{origin}/client/", "files": files, "archive": archive},
        "addons": addons,
    }
    installer = out / "downloads" / "Emberfall-Setup.exe"
    write(installer, b"#!/bin/sh\necho 'Emberfall demo installer: this is where the new launcher would be installed.'\n")
    if args.update_key:
        signed = subprocess.run([str(SIGN), "sign", args.update_key, str(installer)],
                                check=True, capture_output=True, text=True)
        manifest["launcher_signature"] = signed.stdout.strip()

    api = out / "api"
    (api / "launcher").mkdir(parents=True)
    (api / "server").mkdir(parents=True)
    (api / "launcher" / "manifest").write_text(json.dumps(manifest, ensure_ascii=False, indent=2), encoding="utf-8")
    shutil.copy(HERE / "status.json", api / "server" / "status")
    shutil.copy(HERE / "news.json", api / "news")


if __name__ == "__main__":
    main()
