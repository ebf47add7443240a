#!/usr/bin/env python3
"""Drives emberfall-headless for the download benchmarks; prints one JSON line of results."""
import json, os, subprocess, sys, threading, time


class Host:
    def __init__(self, exe, config_home, origin, options=()):
        env = dict(os.environ, XDG_CONFIG_HOME=config_home)
        for var in ("http_proxy", "https_proxy", "ALL_PROXY", "all_proxy"):
            env.pop(var, None)
        self.proc = subprocess.Popen([exe, "--origin", origin, *options], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     env=env, text=True, bufsize=1)
        self.next_id = 1
        self.answers = {}
        self.lock = threading.Condition()
        self.peak_rss_kib = 0
        threading.Thread(target=self._read, daemon=True).start()
        threading.Thread(target=self._sample_rss, daemon=True).start()

    def _read(self):
        for line in self.proc.stdout:
            msg = json.loads(line)
            if "id" in msg:
                with self.lock:
                    self.answers[msg["id"]] = msg
                    self.lock.notify_all()

    def _sample_rss(self):
        while self.proc.poll() is None:
            try:
                with open(f"/proc/{self.proc.pid}/status") as f:
                    for row in f:
                        if row.startswith("VmHWM:"):
                            self.peak_rss_kib = max(self.peak_rss_kib, int(row.split()[1]))
            except OSError:
                return
            time.sleep(0.2)

    def start(self, cmd, args):
        call_id = self.next_id
        self.next_id += 1
        self.proc.stdin.write(json.dumps({"id": call_id, "cmd": cmd, "args": args}) + "\n")
        self.proc.stdin.flush()
        return call_id

    def wait(self, call_id):
        with self.lock:
            self.lock.wait_for(lambda: call_id in self.answers)
            return self.answers[call_id]

    def call(self, cmd, args):
        return self.wait(self.start(cmd, args))

    def close(self):
        self.proc.stdin.close()
        self.proc.wait()


def main():
    exe, mode, origin, work = sys.argv[1:5]
    host = Host(exe, os.path.join(work, "config"), origin)
    result = {}
    if mode == "archive":  # one file, timed from call to answer
        dest = os.path.join(work, "dest")
        os.makedirs(dest, exist_ok=True)
        began = time.monotonic()
        answer = host.call("start_download", {"url": origin + "/" + sys.argv[5], "destDir": dest})
        result = {"seconds": time.monotonic() - began, "answer": answer["answer"]}
    elif mode == "files":
        game = os.path.join(work, "game")
        os.makedirs(game, exist_ok=True)
        host.call("save_settings", {"gamePath": game})
        count = int(sys.argv[5])
        files = [{"path": f"f/{i}.bin", "url": f"{origin}/small/{i}.bin", "size": 65536} for i in range(count)]
        began = time.monotonic()
        answer = host.call("download_client_files", {"files": files})
        result = {"seconds": time.monotonic() - began, "answer": answer["answer"]}
    elif mode == "limit":
        dest = os.path.join(work, "dest")
        os.makedirs(dest, exist_ok=True)
        limit, seconds = int(sys.argv[6]), float(sys.argv[7])
        host.call("save_settings", {"downloadSpeedLimit": limit})
        target = os.path.join(dest, sys.argv[5])
        began = time.monotonic()
        call_id = host.start("start_download", {"url": origin + "/" + sys.argv[5], "destDir": dest})
        time.sleep(seconds)
        size = os.path.getsize(target)
        elapsed = time.monotonic() - began
        host.call("pause_download", {})
        host.wait(call_id)
        result = {"bytes": size, "seconds": elapsed, "rate": size / elapsed}
    host.close()
    if "answer" in result and "success" not in result["answer"]:
        sys.exit(f"the launcher failed: {result['answer']}")
    result["peak_rss_kib"] = host.peak_rss_kib
    print(json.dumps(result))


if __name__ == "__main__":
    main()
