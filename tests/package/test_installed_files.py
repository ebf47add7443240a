"""The install rules: `cmake --install` of the build tree into a staging
folder gives what the desktop needs, and the desktop's own validators accept it."""

import configparser
import os
import shutil
import struct
import subprocess
import tempfile
import unittest
import xml.etree.ElementTree as ElementTree

BUILD_DIR = os.environ.get("EMBERFALL_BUILD_DIR", "")
APP_ID = "ru.emberfall.launcher"
ICON_SIZES = (16, 22, 24, 32, 48, 64, 128, 256)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        raise AssertionError(f"{path} is not a PNG file")
    return struct.unpack(">II", head[16:24])


class InstalledFilesTests(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        if not BUILD_DIR:
            raise AssertionError("EMBERFALL_BUILD_DIR must name the build tree")
        cls.prefix = tempfile.mkdtemp(prefix="emberfall-install-")
        subprocess.run(["cmake", "--install", BUILD_DIR, "--prefix", cls.prefix],
                       check=True, capture_output=True, text=True)
        cls.share = os.path.join(cls.prefix, "share")
        cls.desktop_file = os.path.join(cls.share, "applications", f"{APP_ID}.desktop")
        cls.metainfo_file = os.path.join(cls.share, "metainfo", f"{APP_ID}.metainfo.xml")

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.prefix, ignore_errors=True)

    def run_tool(self, *args):
        result = subprocess.run(list(args), capture_output=True, text=True, timeout=120)
        self.assertEqual(result.returncode, 0, f"{args[0]} failed:\n{result.stdout}{result.stderr}")
        return result.stdout + result.stderr

    def test_validators_accept_the_desktop_entry_and_the_metainfo(self):
        print(self.run_tool("desktop-file-validate", self.desktop_file))
        print(self.run_tool("appstreamcli", "validate", "--no-net", "--explain", self.metainfo_file))

    def test_desktop_entry_names_the_program_its_icon_and_its_window(self):
        entry = configparser.ConfigParser(interpolation=None)
        entry.optionxform = str
        entry.read(self.desktop_file, encoding="utf-8")
        section = entry["Desktop Entry"]
        self.assertEqual(section["Name"], "Emberfall")
        self.assertEqual(section["Categories"], "Game;")
        self.assertTrue(section.get("Comment") and section.get("Comment[ru]"))
        # The window's WM class and the icon are both named after the entry.
        self.assertEqual(section["StartupWMClass"], APP_ID)
        self.assertEqual(section["Icon"], APP_ID)
        self.assertTrue(os.access(os.path.join(self.prefix, "bin", section["Exec"].split()[0]), os.X_OK))

    def test_icons_are_in_the_hicolor_theme_at_each_size(self):
        for size in ICON_SIZES:
            with self.subTest(size=size):
                icon = os.path.join(self.share, "icons", "hicolor", f"{size}x{size}", "apps", f"{APP_ID}.png")
                self.assertEqual(png_size(icon), (size, size))

    def test_metainfo_names_the_entry_and_the_version_the_program_reports(self):
        component = ElementTree.parse(self.metainfo_file).getroot()
        self.assertEqual(component.findtext("id"), APP_ID)
        self.assertEqual(component.findtext("launchable"), f"{APP_ID}.desktop")
        newest = component.find("releases/release").get("version")
        version = self.run_tool(os.path.join(self.prefix, "bin", "emberfall"), "--version")
        self.assertEqual(version.split()[:2], ["Emberfall", newest])
        # Every screenshot named is one the project keeps.
        shots = os.path.join(os.path.dirname(__file__), "..", "..", "docs", "screenshots")
        for image in component.iterfind("screenshots/screenshot/image"):
            self.assertTrue(os.path.isfile(os.path.join(shots, os.path.basename(image.text))), image.text)

    def test_man_page_and_package_documents_are_compressed_for_debian(self):
        for path in ("share/man/man1/emberfall.1.gz", "share/man/man1/emberfall-publish.1.gz",
                     "share/doc/emberfall-launcher/changelog.gz"):
            with self.subTest(path=path):
                with open(os.path.join(self.prefix, path), "rb") as f:
                    head = f.read(10)
                self.assertEqual(head[:2], b"\x1f\x8b")
                # No time stamp in the header, so the package is reproducible.
                self.assertEqual(head[4:8], b"\0\0\0\0")
        for page, mentions in (("emberfall", "--version"), ("emberfall-publish", "--public-key")):
            with self.subTest(page=page):
                man = subprocess.run(["man", "--warnings", "-l", "-P", "cat",
                                      os.path.join(self.prefix, f"share/man/man1/{page}.1.gz")],
                                     capture_output=True, text=True, timeout=60, env=dict(os.environ, MANWIDTH="80"))
                self.assertEqual((man.returncode, man.stderr), (0, ""))
                self.assertIn(mentions, man.stdout)

    def test_the_publisher_is_installed_beside_the_launcher(self):
        usage = subprocess.run([os.path.join(self.prefix, "bin", "emberfall-publish"), "--help"],
                               capture_output=True, text=True, timeout=60)
        self.assertEqual(usage.returncode, 0, usage.stderr)
        self.assertIn("emberfall-publish keygen DIR", usage.stdout)


if __name__ == "__main__":
    unittest.main()
