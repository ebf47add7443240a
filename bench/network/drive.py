#!/usr/bin/env python3
"""Drives emberfall-headless's download_client_files over the test network; prints one JSON line of results.

usage: drive.py EXE ORIGIN WORK CA_FILE small COUNT SHA256    (COUNT files small/N.bin of 64 KiB)
       drive.py EXE ORIGIN WORK CA_FILE big NAME SIZE SHA256  (one file)
"""
import json, os, sys, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "download"))
from drive import Host  # noqa: E402


class CountingHost(Host):
    """Also counts the retries the launcher announces."""

    def __init__(self, *args, **kwargs):
        self.retries = 0
        super().__init__(*args, **kwargs)

    def _read(self):
        for line in self.proc.stdout:
            msg = json.loads(line)
            if msg.get("event") == "transfer-retry":
                self.retries += 1
            elif "id" in msg:
                with self.lock:
                    self.answers[msg["id"]] = msg
                    self.lock.notify_all()


def main():
    exe, origin, work, ca_file, mode = sys.argv[1:6]
    if mode == "small":
        count, digest = int(sys.argv[6]), sys.argv[7]
        files = [{"path": f"f/{i}.bin", "url": f"{origin}/small/{i}.bin", "size": 65536, "sha256": digest}
                 for i in range(count)]
    else:
        name, size, digest = sys.argv[6], int(sys.argv[7]), sys.argv[8]
        files = [{"path": name, "url": f"{origin}/{name}", "size": size, "sha256": digest}]
    host = CountingHost(exe, os.path.join(work, "config"), origin, ["--ca-file", ca_file])
    game = os.path.join(work, "game")
    os.makedirs(game, exist_ok=True)
    host.call("save_settings", {"gamePath": game})
    began = time.monotonic()
    answer = host.call("download_client_files", {"files": files})["answer"]
    seconds = time.monotonic() - began
    host.close()
    if "success" not in answer:
        sys.exit(f"the launcher failed: {answer}")
    print(json.dumps({"seconds": seconds, "bytes": answer["bytes"], "retries": host.retries,
                      "peak_rss_kib": host.peak_rss_kib}))


if __name__ == "__main__":
    main()
