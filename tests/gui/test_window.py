"""End-to-end tests of the emberfall window under Xvfb + openbox."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from gui_harness import EMBERFALL, SCREEN, WebDriverError, WindowTestCase, end_process, wait_for

WIDTH, HEIGHT = 900, 550

# What the page's load asks the app scheme for: its document, style sheet and
# modules (src/ is served from the root), and the font and picture it preloads.
SRC = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src")
PAGE_LOAD_FILES = sorted(
    ["/assets/Gildmark_Font.ttf", "/assets/bg.jpg"]
    + ["/" + os.path.relpath(os.path.join(folder, name), SRC)
       for folder, _, names in os.walk(SRC) for name in names if name.endswith((".html", ".css", ".js"))])

# Prints the CLIPBOARD selection's text; the system Python has the GTK bindings.
READ_CLIPBOARD = """
import sys, gi
gi.require_version("Gdk", "3.0")
gi.require_version("Gtk", "3.0")
from gi.repository import Gdk, Gtk
sys.stdout.write(Gtk.Clipboard.get(Gdk.SELECTION_CLIPBOARD).wait_for_text() or "")
"""


def geometry(display, window):
    """(x, y, width, height) of a window as the X server sees it."""
    info = display.run("xwininfo", "-id", window, check=True)
    field = lambda name: int(re.search(rf"{name}:\s+(-?\d+)", info).group(1))
    return field("Absolute upper-left X"), field("Absolute upper-left Y"), field("Width"), field("Height")


class WindowTests(WindowTestCase):

    def test_window_is_centred_900_by_550_frameless_and_fixed_in_size(self):
        window = self.window_id()
        x, y, width, height = geometry(self.display, window)
        self.assertEqual((width, height), (WIDTH, HEIGHT))
        self.assertLessEqual(abs(x - (SCREEN[0] - WIDTH) // 2), 1)
        self.assertLessEqual(abs(y - (SCREEN[1] - HEIGHT) // 2), 1)

        props = self.display.run("xprop", "-id", window, check=True)
        self.assertIn('_NET_WM_NAME(UTF8_STRING) = "Emberfall"', props)
        # Both halves match the desktop entry's StartupWMClass.
        self.assertIn('WM_CLASS(STRING) = "ru.emberfall.launcher", "ru.emberfall.launcher"', props)
        # The window manager draws no frame around it.
        self.assertIn("_NET_FRAME_EXTENTS(CARDINAL) = 0, 0, 0, 0", props)
        # Minimum and maximum size are both 900 x 550: it cannot be resized or maximised.
        self.assertIn(f"program specified minimum size: {WIDTH} by {HEIGHT}", props)
        self.assertIn(f"program specified maximum size: {WIDTH} by {HEIGHT}", props)
        self.assertNotIn("_NET_WM_ACTION_MAXIMIZE", props)
        self.assertIn("_NET_WM_ICON(CARDINAL)", props)

        self.assertEqual(self.session.execute("return location.href"), "app://launcher/index.html")

    def test_commands_answer_and_refusals_reject_with_errors(self):
        cases = [
            # (script, expected outcome)
            ("return await launcher.invoke('get_launcher_version')", {"value": "1.1.1"}),
            ("return await launcher.invoke('get_settings')",
             {"value": {"game_path": "", "auto_update_addons": True, "skip_browser_confirm": False,
                        "download_speed_limit": 0}}),
            ("return await launcher.invoke('no_such_command')",
             {"rejected": "command `no_such_command` not found", "isError": True}),
            ("return await launcher.window.query('innerSize')", {"value": {"width": WIDTH, "height": HEIGHT}}),
            ("return await launcher.window.query('isDecorated')", {"value": False}),
            ("return await launcher.window.request('setSize', {width: 400, height: 300})",
             {"rejected": "window operation `setSize` is not allowed", "isError": True}),
            ("return await launcher.window.request('maximize')",
             {"rejected": "window operation `maximize` is not allowed", "isError": True}),
            ("return await launcher.window.request('setPosition', {x: 0, y: 0})",
             {"rejected": "window operation `setPosition` is not allowed", "isError": True}),
        ]
        for script, expected in cases:
            with self.subTest(script=script):
                self.assertEqual(self.session.execute_async(script), expected)

        bad_args = self.session.execute_async("return await launcher.invoke('save_settings', {downloadSpeedLimit: '5'})")
        self.assertTrue(bad_args.get("isError"), bad_args)
        self.assertIn("downloadSpeedLimit", bad_args["rejected"])

        # The refused operations changed nothing.
        x, y, width, height = geometry(self.display, self.window_id())
        self.assertEqual((width, height), (WIDTH, HEIGHT))
        self.assertEqual(self.session.execute_async("return await launcher.window.query('isMaximized')"),
                         {"value": False})

        # The diagnostics report names the window's libraries and lands on
        # the CLIPBOARD selection, where another program can paste it.
        report = self.session.execute_async("return await launcher.invoke('copy_diagnostics')")["value"]["report"]
        self.assertTrue(report.startswith("Emberfall launcher 1.1.1\n"), report)
        self.assertRegex(report, r", GTK 3\.\d+\.\d+, WebKitGTK 2\.\d+\.\d+\n")
        self.assertIn(" get_launcher_version ", report)  # the log of this window
        self.assertEqual(self.display.run("/usr/bin/python3", "-c", READ_CLIPBOARD, check=True), report)

    def test_calls_answer_in_the_order_they_were_made(self):
        # Deleting a large folder runs off the window's thread; the calls made
        # behind it still answer after it, in order, and see what it did.
        game = tempfile.mkdtemp(prefix="emberfall-gui-game-")
        self.addCleanup(shutil.rmtree, game, True)
        cache = os.path.join(game, "Cache")
        os.makedirs(cache)
        for i in range(3000):
            with open(os.path.join(cache, f"f{i}"), "w") as file:
                file.write("x")
        self.assertEqual(self.session.execute_async(
            "return await launcher.invoke('save_settings', {gamePath: arguments[0]})", game), {"value": True})
        result = self.session.execute_async("""
            const order = [];
            const answers = await Promise.all([
                launcher.invoke('delete_game_folder', {folderName: 'Cache'}),
                launcher.invoke('save_settings', {downloadSpeedLimit: 4096}),
                launcher.invoke('get_settings'),
                launcher.invoke('get_launcher_version'),
            ].map((call, i) => call.then(answer => { order.push(i); return answer; })));
            return {order, deleted: answers[0], limit: answers[2].download_speed_limit};""")
        self.assertEqual(result, {"value": {"order": [0, 1, 2, 3], "deleted": {"success": True}, "limit": 4096}})
        self.assertFalse(os.path.exists(cache))

    def test_big_calls_arrive_whole_and_in_call_order(self):
        # A call's text past 2^20 UTF-16 units goes in parts of that size. Here
        # a surrogate pair straddles the first cut, and the call made behind
        # the big one must see what it did. Its answer, 4.8 MB of four-byte
        # characters, comes back in parts too.
        result = self.session.execute_async("""
            let path;
            for (let pad = 0; ; pad++) {
                path = '/tmp/Игры/' + 'x'.repeat(pad) + '\\u{1F409}'.repeat(1200000);
                const sent = JSON.stringify({cmd: 'save_settings', args: {gamePath: path}});
                const unit = sent.charCodeAt((1 << 20) - 1);
                if (unit >= 0xd800 && unit <= 0xdbff) break;
            }
            const order = [];
            const [saved, settings] = await Promise.all([
                launcher.invoke('save_settings', {gamePath: path}),
                launcher.invoke('get_settings'),
            ].map((call, i) => call.then(answer => { order.push(i); return answer; })));
            return {order, saved, same: settings.game_path === path, length: settings.game_path.length};""")
        value = result["value"]
        self.assertEqual((value["order"], value["saved"], value["same"]), ([0, 1], True, True), result)
        self.assertGreater(value["length"], 2 << 20)

    def test_events_from_a_worker_thread_reach_listeners_in_order(self):
        self.session.execute("""
            window.seen = []; window.dropped = [];
            launcher.listen('probe', p => seen.push(p.n));
            const gone = p => dropped.push(p.n);
            launcher.listen('probe', gone); launcher.unlisten('probe', gone);
            launcher.listen('other', p => dropped.push(p.n));""")
        payloads = [{"n": i} for i in range(500)]
        self.send_test_message({"emit": "probe", "payloads": payloads})
        seen = wait_for("the events", lambda: (lambda s: s if len(s) == 500 else None)(
            self.session.execute("return window.seen")))
        self.assertEqual(seen, list(range(500)))
        self.assertEqual(self.session.execute("return window.dropped"), [])

    def test_events_keep_flowing_after_a_reload(self):
        # Events are held from the start of a load until the new page is
        # ready; emitting into that gap must neither break nor stall delivery.
        # Both in one script: a second driver call could land in the page
        # that is unloading.
        self.session.execute("""
            window.__replaced = true;
            location.reload();
            window.webkit.messageHandlers.emberfallTest.postMessage(JSON.stringify(arguments[0]));""",
            {"emit": "late", "payloads": [{"n": 1}, {"n": 2}]})
        self.wait_for_page(replacing_marked=True)
        self.session.execute("window.late = []; launcher.listen('late', p => late.push(p.n));")
        self.send_test_message({"emit": "late", "payloads": [{"n": 3}]})
        self.assertEqual(wait_for("the event", lambda: self.session.execute("return window.late")), [3])

    def test_page_stays_on_its_own_files(self):
        # The load asked for each of its files once: the font and picture that
        # index.html preloads are reused when the style sheet asks for them.
        requested = self.send_test_message({"requestedPaths": True})
        self.assertEqual(sorted(requested), PAGE_LOAD_FILES)
        # Embedded files come with their type and the page's security headers.
        served = self.session.execute_async("""
            const head = async (path) => {
              const r = await fetch(path);
              return [r.status, r.headers.get('content-type'), r.headers.get('x-content-type-options'),
                      r.headers.get('content-security-policy')];
            };
            return [await head('index.html'), await head('/no-such-file.js'), await head('/assets/..%2findex.html')];""")
        page, missing, escaped = served["value"]
        self.assertEqual(page[:3], [200, "text/html; charset=utf-8", "nosniff"])
        self.assertIn("default-src 'self'", page[3])
        self.assertIn("script-src 'self'", page[3])
        self.assertEqual(missing[0], 404)
        self.assertEqual(escaped[0], 404)
        # Inline script is blocked by the content security policy.
        self.session.execute("""
            const s = document.createElement('script');
            s.textContent = 'window.inlineRan = true';
            document.head.appendChild(s);""")
        self.assertIsNone(self.session.execute("return window.inlineRan ?? null"))
        # Navigation away from the app scheme is refused; so is a _blank link
        # to a scheme the opener does not accept.
        self.session.execute("location.href = 'http://127.0.0.1:9/elsewhere'")
        self.session.execute("""
            const a = document.createElement('a');
            a.href = 'javascript:void(0)'; a.target = '_blank'; document.body.appendChild(a); a.click();""")
        self.assertEqual(self.session.execute("return location.href"), "app://launcher/index.html")
        self.assertEqual(self.session.execute("return window.isSecureContext"), True)

    def test_folder_picker_answers_reach_the_command(self):
        for pick, expected in [("/srv/games/Emberfall", "/srv/games/Emberfall"), (None, None)]:
            with self.subTest(pick=pick):
                self.send_test_message({"pick": pick})
                self.assertEqual(self.session.execute_async("return await launcher.invoke('select_download_folder')"),
                                 {"value": expected})

    def test_dragging_from_the_page_moves_the_window(self):
        self.session.execute("document.addEventListener('mousedown', e => {"
                             " if (e.button === 0) launcher.window.startDragging(); })")
        window = self.window_id()
        x, y, _, _ = geometry(self.display, window)
        # Real pointer events (WebDriver's synthetic ones never reach GTK).
        self.display.run("xdotool", "mousemove", str(x + 300), str(y + 20), "mousedown", "1", check=True)
        self.display.run("xdotool", "sleep", "0.3", "mousemove", str(x + 360), str(y + 70), "sleep", "0.2",
                         "mousemove", str(x + 400), str(y + 120), "sleep", "0.3", "mouseup", "1", check=True)
        moved = wait_for("the window to move", lambda: (lambda g: g if g[:2] != (x, y) else None)(
            geometry(self.display, window)), timeout=10)
        self.assertEqual(moved[:2], (x + 100, y + 100))
        self.assertEqual(moved[2:], (WIDTH, HEIGHT))

    def test_minimise_then_close_ends_the_process_with_0(self):
        window = self.window_id()
        self.assertEqual(self.session.execute_async("return await launcher.window.minimize()"), {"value": None})
        wait_for("the window to be minimised", lambda: "_NET_WM_STATE_HIDDEN" in self.display.run(
            "xprop", "-id", window, "_NET_WM_STATE"))
        self.display.run("xdotool", "windowmap", window)  # a hidden window stalls WebDriver
        try:
            self.session.execute("launcher.window.close()")
        except WebDriverError:
            pass  # the page may go away before the driver hears back
        self.assertEqual(self.app.wait(15), 0, self.app_output())

    def test_a_second_start_opens_a_second_window(self):
        second = subprocess.Popen([EMBERFALL], env=dict(self.display.env, XDG_CONFIG_HOME=self.config_home),
                                  stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(end_process, second)
        wait_for("the second window", lambda: self.display.run(
            "xdotool", "search", "--onlyvisible", "--pid", str(second.pid)).split())
        self.assertIsNone(second.poll())
        self.assertIsNone(self.app.poll())
        self.assertNotEqual(self.window_id(), self.display.run(
            "xdotool", "search", "--onlyvisible", "--pid", str(second.pid)).split()[0])


class StartupFailureTests(unittest.TestCase):

    def test_no_display_is_a_clear_fatal_error(self):
        env = {"PATH": "/usr/bin:/bin", "HOME": "/tmp"}
        result = subprocess.run([EMBERFALL], env=env, capture_output=True, text=True, timeout=30)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("running the application failed", result.stderr)


if __name__ == "__main__":
    unittest.main()
