#!/usr/bin/env python3
"""Writes the demo web API's static site: a small sample game client, its
manifest (real sizes and SHA-256), and the status and news documents.

usage: make_demo_site.py ORIGIN OUT_DIR"""

import hashlib
import json
import pathlib
import re
import shutil
import sys

HERE = pathlib.Path(__file__).resolve().parent

# A few small files in the layout of the real client.
CLIENT_FILES = {
    "Emberfall.exe": b"MZ" + b"\0" * 510 + b"demo game executable\n",
    "Data/common.dat": bytes(range(256)) * 64,
    "Data/ruRU/locale.dat": "Демонстрационные данные локализации\n".encode() * 40,
    "Interface/AddOns/EmberfallUI/EmberfallUI.toc": b"## Interface: 30300\n## Title: EmberfallUI\n## Version: 1.0\n",
    "realmlist.wtf": b"set realmlist 127.0.0.1\n",
}


def launcher_version():
    """The version the launcher is built with, so the demo offers no update."""
    cmake = (HERE.parent / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(emberfall VERSION ([0-9.]+)", cmake).group(1)


def main():
    origin, out = sys.argv[1].rstrip("/"), pathlib.Path(sys.argv[2])
    shutil.rmtree(out, ignore_errors=True)
    files = []
    for path, content in CLIENT_FILES.items():
        target = out / "client" / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(content)
        files.append({"path": path, "sha256": hashlib.sha256(content).hexdigest(), "size": len(content)})

    manifest = {
        "launcher_version": launcher_version(),
        "launcher_url": f"{origin}/downloads/Emberfall-Setup.exe",
        "client": {"base_url": f"{origin}/client/", "files": files},
    }
    api = out / "api"
    (api / "launcher").mkdir(parents=True)
    (api / "server").mkdir(parents=True)
    (api / "launcher" / "manifest").write_text(json.dumps(manifest, ensure_ascii=False, indent=2), encoding="utf-8")
    shutil.copy(HERE / "status.json", api / "server" / "status")
    shutil.copy(HERE / "news.json", api / "news")


if __name__ == "__main__":
    main()
