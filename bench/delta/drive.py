#!/usr/bin/env python3
"""Updates one file with emberfall-headless's download_client_files; prints one JSON line of results.

usage: drive.py EXE ORIGIN WORK NAME SIZE SHA256 [MAP_SIZE MAP_SHA256]
The game folder is WORK/game (its old copy put there by the caller); with the map's size and digest the record
carries blocks (ORIGIN/NAME.blockmap), without them the file comes whole. peak_rss_kib is the launcher's own
peak, read from its rusage once it has ended (sampling would miss a short peak).
"""
import json, os, resource, sys, time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "download"))
from drive import Host  # noqa: E402


class EventHost(Host):
    """Also keeps the last client-update-complete event."""

    def __init__(self, *args, **kwargs):
        self.complete = None
        super().__init__(*args, **kwargs)

    def _read(self):
        for line in self.proc.stdout:
            msg = json.loads(line)
            if msg.get("event") == "client-update-complete":
                self.complete = msg.get("payload")
            elif "id" in msg:
                with self.lock:
                    self.answers[msg["id"]] = msg
                    self.lock.notify_all()


def main():
    exe, origin, work, name, size, digest = sys.argv[1:7]
    record = {"path": name, "url": f"{origin}/{name}", "size": int(size), "sha256": digest}
    if len(sys.argv) == 9:
        record["blocks"] = {"url": f"{origin}/{name}.blockmap", "size": int(sys.argv[7]), "sha256": sys.argv[8]}
    host = EventHost(exe, os.path.join(work, "config"), origin)
    game = os.path.join(work, "game")
    os.makedirs(game, exist_ok=True)
    host.call("save_settings", {"gamePath": game})
    began = time.monotonic()
    answer = host.call("download_client_files", {"files": [record]})["answer"]
    seconds = time.monotonic() - began
    host.close()
    if "success" not in answer:
        sys.exit(f"the launcher failed: {answer}")
    print(json.dumps({"seconds": seconds, "bytes": answer["bytes"], "complete": host.complete,
                      "peak_rss_kib": resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss}))


if __name__ == "__main__":
    main()
