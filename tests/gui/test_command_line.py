"""The emberfall program's command line, run with no display: what scripts
and service managers see of it."""

import os
import re
import subprocess
import unittest

EMBERFALL = os.environ.get("EMBERFALL_BIN", "")
MAN_PAGE = os.path.join(os.path.dirname(__file__), "..", "..", "dist", "linux", "emberfall.1.in")
# No DISPLAY, no WAYLAND_DISPLAY: nothing can show a window.
NO_DISPLAY = {"PATH": "/usr/bin:/bin", "HOME": "/tmp", "LANG": "C.UTF-8"}


def run(*args):
    return subprocess.run([EMBERFALL, *args], env=NO_DISPLAY, capture_output=True, text=True, timeout=30)


def synopsis_options():
    with open(MAN_PAGE, encoding="utf-8") as page:
        text = page.read()
    synopsis = text.split(".SH SYNOPSIS", 1)[1].split(".SH", 1)[0]
    return re.findall(r"\\-\\-([a-z-]+)", synopsis)


class CommandLineTests(unittest.TestCase):

    def setUp(self):
        if not EMBERFALL or not os.path.exists(EMBERFALL):
            self.fail("EMBERFALL_BIN must name the emberfall program")

    def test_help_prints_the_man_pages_synopsis_and_exits_0(self):
        result = run("--help")
        self.assertEqual((result.returncode, result.stderr), (0, ""), result)
        usage = result.stdout.splitlines()[0]
        self.assertEqual(usage, "usage: emberfall " + " ".join(f"[--{o}]" for o in synopsis_options()))
        for option in synopsis_options():
            self.assertIn(f"  --{option} ", result.stdout)

    def test_version_prints_the_version_and_the_site(self):
        result = run("--version")
        self.assertEqual((result.returncode, result.stderr), (0, ""), result)
        self.assertRegex(result.stdout, r"^Emberfall \d+\.\d+\.\d+ \(site https?://[^)]+\)\n$")

    def test_an_argument_not_understood_is_named_and_exits_2(self):
        for args, named in ((["--bogus"], "unknown option --bogus"), (["--version", "-v"], "unknown option -v"),
                            (["game.exe"], "unexpected argument game.exe")):
            result = run(*args)
            self.assertEqual(result.returncode, 2, (args, result))
            self.assertEqual(result.stdout, "", args)
            self.assertIn(named, result.stderr, args)
            self.assertIn("usage: emberfall [--help] [--version]", result.stderr, args)

    def test_a_start_without_a_display_fails_with_a_status_that_says_so(self):
        result = run()
        self.assertEqual(result.returncode, 1, result)
        self.assertEqual(result.stderr, "emberfall: running the application failed: cannot open the display\n")


if __name__ == "__main__":
    unittest.main()
