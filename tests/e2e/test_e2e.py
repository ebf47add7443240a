"""The launcher end to end: the real window (emberfall-e2e) under Xvfb, driven
through WebKitWebDriver, against nginx on the program's fixed loopback origin
serving the status, the news, a manifest and a small client, as files and as
one ZIP archive."""

import base64
import hashlib
import io
import json
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import textwrap
import unittest
import urllib.parse
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
from gui_harness import WindowTestCase, end_process, wait_for  # noqa: E402

ORIGIN = os.environ.get("EMBERFALL_E2E_ORIGIN", "http://127.0.0.1:47613")
ARTIFACTS = os.environ.get("EMBERFALL_ARTIFACTS", "")
ELEMENT_KEY = "element-6066-11e4-a52e-4f735466cecf"

STATUS = {"realms": [{"id": 7, "name": "Пепельный Предел", "isOnline": True, "onlineCount": 42}]}
NEWS = {"news": [
    {"id": 12, "title": "Открытие сезона", "content": "<p>Новый сезон <b>начался</b>.</p>",
     "date": "2024-03-05T12:00:00Z"},
    {"id": 11, "title": "Профилактика", "content": "Сервер будет недоступен час.", "date": "2024-03-01T08:00:00Z"},
]}

# The client the manifest publishes, and what the game folder holds before
# the update: one file current, one changed, one missing.
CLIENT = {
    "Data/common.mpq": b"common data " * 300,
    "Data/patch-ruRU.mpq": b"patched locale " * 500,
    "Interface/FrameXML/Intro.lua": b"-- intro\nprint('hello')\n",
}
INSTALLED = {
    "Data/common.mpq": CLIENT["Data/common.mpq"],
    "Data/patch-ruRU.mpq": b"old locale " * 500,
}
CHANGED = ["Data/patch-ruRU.mpq", "Interface/FrameXML/Intro.lua"]

# The client as one archive, and the file patched since it was made. The
# noise keeps the archive as large as its content, so that its download
# takes long enough to be stopped half-way.
ARCHIVED = {
    "Emberfall.exe": b"MZ" + b"\0" * 510 + b"archived game\n",
    "Data/common.mpq": random.Random(7).randbytes(1 << 20),
    "Data/patch-ruRU.mpq": b"locale patch 1\n" * 200,
}
PATCHED = {"Data/patch-ruRU.mpq": b"locale patch 2\n" * 200}
ARCHIVE_NAME = "Emberfall-client.zip"

NGINX_CONF = """\
daemon off;
master_process off;
worker_processes 1;
pid {root}/nginx.pid;
error_log {root}/error.log;
events {{ worker_connections 64; }}
http {{
  log_format files '$request_uri $status';
  access_log {root}/access.log files;
  log_format ranges '$request_uri $status "$http_range"';
  access_log {root}/ranges.log ranges;
  client_body_temp_path {root}/tmp;
  proxy_temp_path {root}/tmp;
  fastcgi_temp_path {root}/tmp;
  uwsgi_temp_path {root}/tmp;
  scgi_temp_path {root}/tmp;
  server {{
    listen 127.0.0.1:{port};
    root {root}/site;
    location /api/ {{ default_type application/json; }}
    location /client/ {{ default_type application/octet-stream; }}
    # Slow, so that the launcher can be stopped half-way through.
    location /archive/ {{ default_type application/zip; limit_rate {archive_rate}; }}
  }}
}}
"""


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data if isinstance(data, bytes) else json.dumps(data, ensure_ascii=False).encode())


def zip_bytes(files):
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as archive:
        for path, content in files.items():
            # A fixed time stamp: the same files make the same archive.
            archive.writestr(zipfile.ZipInfo(path, date_time=(2024, 1, 1, 0, 0, 0)), content, zipfile.ZIP_DEFLATED)
    return out.getvalue()


def manifest_files(files):
    return [{"path": path, "sha256": hashlib.sha256(data).hexdigest(), "size": len(data)}
            for path, data in files.items()]


def journey_site():
    """The site of the journey with a game folder chosen by hand."""
    site = {f"client/{path}": data for path, data in CLIENT.items()}
    site["api/launcher/manifest"] = {
        "launcher_version": "1.1.1",
        "launcher_url": "https://emberfall.ru/launcher/EmberfallSetup.exe",
        "client": {"base_url": f"{ORIGIN}/client/", "files": manifest_files(CLIENT)},
    }
    return site


def archive_site():
    """The site of the install from one archive: the files it serves are the
    archived ones with one of them patched."""
    archive = zip_bytes(ARCHIVED)
    served = dict(ARCHIVED, **PATCHED)
    site = {f"client/{path}": data for path, data in served.items()}
    site[f"archive/{ARCHIVE_NAME}"] = archive
    site["api/launcher/manifest"] = {
        "launcher_version": "1.1.1",
        "launcher_url": "https://emberfall.ru/launcher/EmberfallSetup.exe",
        "client": {"base_url": f"{ORIGIN}/client/", "files": manifest_files(served), "archive": {
            "url": f"{ORIGIN}/archive/{ARCHIVE_NAME}", "size": len(archive),
            "sha256": hashlib.sha256(archive).hexdigest()}},
    }
    return site


def size_label(size):
    return f"{size / 1073741824:.2f} GB" if size > 1073741824 else f"{size / 1048576:.1f} MB"


class WebApi:
    """nginx in a temp folder on the program's fixed port; its access log tells
    exactly which URLs were fetched."""

    def __init__(self, port, site, archive_rate="256k"):
        self.root = tempfile.mkdtemp(prefix="emberfall-e2e-web-")
        os.makedirs(os.path.join(self.root, "tmp"))
        write(os.path.join(self.root, "site/api/server/status"), STATUS)
        write(os.path.join(self.root, "site/api/news"), NEWS)
        for path, data in site.items():
            write(os.path.join(self.root, "site", path), data)
        conf = os.path.join(self.root, "nginx.conf")
        with open(conf, "w") as f:
            f.write(NGINX_CONF.format(root=self.root, port=port, archive_rate=archive_rate))
        self.stderr = open(os.path.join(self.root, "nginx.out"), "wb")
        self.proc = subprocess.Popen(["nginx", "-p", self.root, "-c", conf, "-e", os.path.join(self.root, "error.log")],
                                     stdout=self.stderr, stderr=self.stderr)
        wait_for("nginx to listen", lambda: self._listening(port) or self._died(), timeout=10)
        if self.proc.poll() is not None:
            raise AssertionError(f"nginx did not start: {self.log('error.log')}")

    @staticmethod
    def _listening(port):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            return False

    def _died(self):
        return self.proc.poll() is not None

    def log(self, name):
        try:
            with open(os.path.join(self.root, name), errors="replace") as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def requests(self):
        """(path, status) of every request so far, in order."""
        return [tuple(line.rsplit(" ", 1)) for line in self.log("access.log").splitlines()]

    def close(self):
        end_process(self.proc)
        self.stderr.close()
        shutil.rmtree(self.root, True)


def require_free_port(port):
    with socket.socket() as s:
        try:
            s.bind(("127.0.0.1", port))
        except OSError as e:
            raise AssertionError(
                f"127.0.0.1:{port} is taken ({e}); the end-to-end program is built to talk to that address "
                "(cache variable EMBERFALL_E2E_ORIGIN): free the port or rebuild with another") from None


class JourneyCase(WindowTestCase):
    """One program against one site; a test class names its site."""

    site = staticmethod(journey_site)
    program_variable = "EMBERFALL_E2E_BIN"

    def setUp(self):
        port = urllib.parse.urlsplit(ORIGIN).port
        require_free_port(port)
        # The web API is up before the program starts: its start-up loads hit it.
        self.web = WebApi(port, self.site())
        self.addCleanup(self.web.close)
        self.work = tempfile.mkdtemp(prefix="emberfall-e2e-")
        self.addCleanup(shutil.rmtree, self.work, True)
        if ARTIFACTS:
            os.makedirs(ARTIFACTS, exist_ok=True)
        super().setUp()

    def app_env(self):
        # The system's browser opener finds a recorder as the handler of web links.
        self.opened = os.path.join(self.work, "opened-url.txt")
        data_home = os.path.join(self.work, "data")
        write(os.path.join(data_home, "bin/open-url"),
              f"#!/bin/sh\nprintf '%s' \"$1\" > '{self.opened}.part' && mv '{self.opened}.part' '{self.opened}'\n"
              .encode())
        os.chmod(os.path.join(data_home, "bin/open-url"), 0o755)
        # The launcher starts a Windows game through wine: a recorder stands in.
        self.launched = os.path.join(self.work, "wine-ran.txt")
        write(os.path.join(data_home, "bin/wine"),
              f"#!/bin/sh\nprintf '%s\\n%s\\n' \"$PWD\" \"$1\" > '{self.launched}.part' && "
              f"mv '{self.launched}.part' '{self.launched}'\n".encode())
        os.chmod(os.path.join(data_home, "bin/wine"), 0o755)
        write(os.path.join(data_home, "applications/e2e-browser.desktop"), textwrap.dedent(f"""\
            [Desktop Entry]
            Type=Application
            Name=E2E Browser
            Exec={data_home}/bin/open-url %u
            MimeType=x-scheme-handler/http;x-scheme-handler/https;
            """).encode())
        write(os.path.join(self.config_home, "mimeapps.list"),
              b"[Default Applications]\nx-scheme-handler/http=e2e-browser.desktop\n"
              b"x-scheme-handler/https=e2e-browser.desktop\n")
        return {"XDG_DATA_HOME": data_home, "PATH": f"{data_home}/bin:{self.display.env.get('PATH', '/usr/bin:/bin')}"}

    def report(self):
        # Shown by ctest only when the test fails.
        print(f"--- access log\n{self.web.log('access.log')}--- nginx errors\n{self.web.log('error.log')}"
              f"--- program output\n{self.app_output()}", file=sys.stderr)

    # -- page helpers --------------------------------------------------------

    def click(self, element_id):
        found = self.session.cmd("POST", "/element", {"using": "css selector", "value": f"#{element_id}"})
        self.assertIn(ELEMENT_KEY, found or {}, f"#{element_id} not found: {found}")
        self.session.cmd("POST", f"/element/{found[ELEMENT_KEY]}/click", {})

    def click_text(self, text, timeout=20):
        """Clicks the shown, enabled button that reads text."""
        find = """return [...document.querySelectorAll('button')].find(b => !b.disabled
            && b.getClientRects().length > 0 && b.textContent.trim() === arguments[0]) || null"""
        button = wait_for(f"a button reading {text!r}", lambda: self.session.execute(find, text), timeout=timeout)
        self.session.cmd("POST", f"/element/{button[ELEMENT_KEY]}/click", {})

    def restart(self):
        """Starts the program again on the same settings, and attaches to it."""
        self.app = self.start_app()
        self.session = self.attach_driver()
        self.wait_for_page()

    def text(self, element_id):
        return self.session.execute("return document.getElementById(arguments[0]).textContent", element_id)

    def class_of(self, element_id):
        return self.session.execute("return document.getElementById(arguments[0]).className", element_id)

    def wait_text(self, element_id, expected, timeout=20):
        wait_for(f"#{element_id} to read {expected!r} (reads {self.text(element_id)!r})",
                 lambda: self.text(element_id) == expected, timeout=timeout)

    def message(self):
        """The message box's text while it is shown, else None."""
        return self.session.execute("""
            const overlay = document.getElementById('message-overlay');
            return getComputedStyle(overlay).display === 'none' || overlay.hidden
                ? null : document.getElementById('message-text').textContent""")

    def wait_message(self, expected, timeout=20):
        wait_for(f"the message {expected!r} (shows {self.message()!r})", lambda: self.message() == expected,
                 timeout=timeout)

    def screenshot(self, name):
        if not ARTIFACTS:
            return
        png = base64.b64decode(self.session.cmd("GET", "/screenshot"))
        with open(os.path.join(ARTIFACTS, f"{name}.png"), "wb") as f:
            f.write(png)

    def client_requests(self):
        return [path for path, _ in self.web.requests() if path.startswith("/client/")]


class LauncherJourney(JourneyCase):

    def test_start_choose_folder_update_and_play(self):
        game = os.path.join(self.work, "Emberfall Game")
        for path, data in INSTALLED.items():
            write(os.path.join(game, path), data)
        write(os.path.join(game, "Cache/WDB/creaturecache.wdb"), b"cached")
        write(os.path.join(game, "WTF/Config.wtf"), b'SET locale "ruRU"\n')
        launched = os.path.join(self.work, "launched-in.txt")
        write(os.path.join(game, "Emberfall.exe"),
              textwrap.dedent(f"""\
                  #!/bin/sh
                  pwd > '{launched}.part' && mv '{launched}.part' '{launched}'
                  """).encode())
        os.chmod(os.path.join(game, "Emberfall.exe"), 0o755)

        # Start-up: the realm and the news from the web API; no folder yet.
        self.wait_text("server-name", "Пепельный Предел")
        self.wait_text("online-count", "Игроков: 42")
        self.assertEqual(self.text("status-text"), "Онлайн")
        self.assertEqual(self.class_of("status-dot"), "dot dot-online")
        titles = self.session.execute(
            "return [...document.querySelectorAll('#news-list .news-item')].map(i => "
            "[i.dataset.id, i.querySelector('.news-title').textContent, "
            "i.querySelector('.news-preview-text').textContent])")
        self.assertEqual(titles, [["12", "Открытие сезона", "Новый сезон начался."],
                                  ["11", "Профилактика", "Сервер будет недоступен час."]])
        self.wait_text("client-text", "Укажите папку или скачайте")
        self.assertEqual((self.text("btn-play"), self.class_of("btn-play")), ("УСТАНОВИТЬ", "btn-install"))
        self.assertEqual(sorted(path for path, _ in self.web.requests()),
                         ["/api/launcher/manifest", "/api/news?limit=5", "/api/server/status"])
        self.screenshot("1-start")

        # Site links lead to the origin the program was built for.
        self.assertEqual(self.session.execute("return launcher.siteOrigin"), ORIGIN)
        self.click("btn-account")
        self.wait_message("Ссылка откроется в браузере.\nПродолжить?")
        self.click("msg-btn-yes")
        wait_for("the browser opener", lambda: os.path.exists(self.opened), timeout=15)
        with open(self.opened) as f:
            self.assertEqual(f.read(), f"{ORIGIN}/account")

        # Choosing the game folder in the settings runs the check: two files to fetch.
        self.send_test_message({"pick": game})
        self.click("btn-settings")
        self.click("btn-browse")
        pending = sum(len(CLIENT[path]) for path in CHANGED)
        self.wait_text("client-text", f"Обновление: 2 файл(ов), {size_label(pending)}")
        self.assertEqual(self.class_of("client-text"), "addon-update")
        self.assertEqual(self.session.execute("return document.getElementById('input-game-path').value"), game)
        self.click("btn-close-settings")
        self.wait_text("btn-play", "ОБНОВИТЬ")
        self.assertEqual(self.client_requests(), [], "the check itself downloads nothing")
        self.screenshot("2-folder-chosen")

        # The update fetches exactly the changed files and clears Cache.
        self.click("btn-play")
        self.wait_message(f"Доступно обновление клиента: 2 файл(ов), {size_label(pending)}.\nОбновить перед запуском?")
        self.click("msg-btn-yes")
        self.wait_message("Клиент обновлён! Файлов: 2\n\nПапка Cache была автоматически очищена.")
        self.screenshot("3-updated")
        self.assertEqual(sorted(self.client_requests()), sorted(f"/client/{path}" for path in CHANGED))
        self.assertTrue(all(status == "200" for _, status in self.web.requests()), self.web.requests())
        for path, data in CLIENT.items():
            with open(os.path.join(game, path), "rb") as f:
                self.assertEqual(f.read(), data, path)
        self.assertFalse(os.path.exists(os.path.join(game, "Cache")))
        self.assertTrue(os.path.exists(os.path.join(game, "WTF/Config.wtf")), "only Cache is cleared")
        self.assertEqual((self.text("client-text"), self.class_of("client-text")), ("Актуален", "addon-ok"))
        self.click("msg-btn-ok")
        self.wait_text("btn-play", "ИГРАТЬ")
        self.assertEqual(self.class_of("btn-play"), "btn-play")

        # "ИГРАТЬ" starts Emberfall.exe in the game folder.
        self.click("btn-play")
        wait_for("Emberfall.exe to run", lambda: os.path.exists(launched), timeout=15)
        with open(launched) as f:
            self.assertEqual(f.read().strip(), game)
        self.assertEqual(self.text("btn-play"), "...")
        self.screenshot("4-playing")
        self.wait_text("btn-play", "ИГРАТЬ", timeout=10)
        self.assertIsNone(self.message(), "the launch reported no error")
        self.assertEqual(len(self.client_requests()), 2, "nothing more was fetched")


class ArchiveInstallJourney(JourneyCase):

    site = staticmethod(archive_site)

    def settings(self):
        with open(os.path.join(self.config_home, "EmberfallLauncher/settings.json"), encoding="utf-8") as f:
            return json.load(f)

    def archive_requests(self):
        """(status, Range header) of each request for the archive."""
        lines = self.web.log("ranges.log").splitlines()
        return [tuple(line.split(" ", 2)[1:]) for line in lines if line.startswith(f"/archive/{ARCHIVE_NAME} ")]

    def test_install_from_archive_across_a_restart(self):
        game = os.path.join(self.work, "Emberfall Game")
        os.makedirs(game)
        archive_file = os.path.join(game, ARCHIVE_NAME)
        with open(os.path.join(self.web.root, "site/archive", ARCHIVE_NAME), "rb") as f:
            archive = f.read()

        def on_disk():
            return os.path.getsize(archive_file) if os.path.exists(archive_file) else 0

        # No game folder: the player installs from the archive into a folder of his choice.
        self.wait_text("client-text", "Укажите папку или скачайте")
        self.send_test_message({"pick": game})
        self.click("btn-play")
        self.click_text("Скачать архивом")
        wait_for("a third of the archive on disk", lambda: on_disk() >= len(archive) // 3, timeout=20)
        self.screenshot("archive-1-downloading")

        # The launcher ends half-way; what it wrote stays.
        self.app.kill()
        self.app.wait(10)
        kept = on_disk()
        self.assertLess(kept, len(archive), "the launcher was stopped before the archive was whole")
        # nginx logs the request once it sees the connection gone.
        self.assertEqual(wait_for("the first archive request logged", self.archive_requests, timeout=10),
                         [("200", '"-"')])
        self.assertEqual(self.settings().get("pending_archive"), {
            "url": f"{ORIGIN}/archive/{ARCHIVE_NAME}", "dest_dir": game, "size": len(archive),
            "sha256": hashlib.sha256(archive).hexdigest()})

        # Started again, it offers to go on from there and fetches only the rest.
        self.restart()
        offer = f"Продолжить загрузку клиента ({size_label(kept)} из {size_label(len(archive))})"
        self.wait_text("btn-resume-archive", offer)
        self.screenshot("archive-2-resume-offer")
        self.click_text(offer)
        self.wait_message("Клиент успешно загружен и распакован!", timeout=30)
        self.assertFalse(os.path.exists(archive_file), "the unpacked archive is removed")
        self.assertEqual(self.archive_requests(), [("200", '"-"'), ("206", f'"bytes={kept}-"')])
        self.click("msg-btn-ok")

        # The folder is the game folder now; the file patched since the archive was made is fetched.
        self.wait_message("Клиент обновлён! Файлов: 1\n\nПапка Cache была автоматически очищена.")
        self.click("msg-btn-ok")
        self.assertEqual(self.session.execute("return document.getElementById('input-game-path').value"), game)
        self.wait_text("client-text", "Актуален")
        for path, data in dict(ARCHIVED, **PATCHED).items():
            with open(os.path.join(game, path), "rb") as f:
                self.assertEqual(f.read(), data, path)
        self.assertEqual(self.client_requests(), ["/client/Data/patch-ruRU.mpq"])
        settings = self.settings()
        self.assertEqual(settings["game_path"], game)
        self.assertNotIn("pending_archive", settings, "nothing is left to resume")
        self.screenshot("archive-3-installed")

        # "ИГРАТЬ" starts the unpacked game in its folder.
        self.wait_text("btn-play", "ИГРАТЬ")
        self.click("btn-play")
        wait_for("the game to start", lambda: os.path.exists(self.launched), timeout=15)
        with open(self.launched) as f:
            self.assertEqual(f.read().splitlines(), [game, os.path.join(game, "Emberfall.exe")])


if __name__ == "__main__":
    unittest.main()
