"""The Debian package end to end, as a player gets it: made by CPack from the
build tree, checked by lintian, installed with apt-get, its program checked
by hardening-check and started under Xvfb until the window shows the page,
then purged, leaving nothing on the machine but the player's own data.

The package is made from the tree the test command built. Its program is a
test build (WebDriver may attach, the page has a test channel), but the test
uses none of that: it sees the program only as a player's desktop does,
through X, and hardening-check reads the same flags as in a release build."""

import glob
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "gui"))
from gui_harness import Display, end_process, wait_for  # noqa: E402

BUILD_DIR = os.environ.get("EMBERFALL_BUILD_DIR", "")
PACKAGE = "emberfall-launcher"
APP_ID = "ru.emberfall.launcher"
APT = ["apt-get", "-o", "DPkg::Lock::Timeout=600", "-y", "-q"]
# Where a package or its triggers could leave something behind.
SYSTEM_FOLDERS = ("/usr", "/etc", "/opt", "/var/lib", "/var/cache")


def run(*args, **kwargs):
    return subprocess.run(list(args), capture_output=True, text=True, timeout=600, **kwargs)


def installed(package):
    state = run("dpkg-query", "-W", "-f", "${Status}", package)
    return state.returncode == 0 and "install ok installed" in state.stdout


def installed_packages():
    return set(run("dpkg-query", "-W", "-f", "${Package}\n", check=True).stdout.split())


def system_files_named_after_the_launcher():
    found = run("find", *SYSTEM_FOLDERS, "-xdev", "(", "-iname", "*emberfall*", "-o", "-name", f"{APP_ID}*", ")")
    return sorted(found.stdout.splitlines())


class DebianPackageTests(unittest.TestCase):

    def setUp(self):
        if os.geteuid() != 0:
            self.skipTest("installing a Debian package needs root")
        # Never touch a launcher that someone installed on this machine.
        if installed(PACKAGE) or os.path.exists("/usr/bin/emberfall"):
            self.skipTest(f"{PACKAGE} or /usr/bin/emberfall is already on this machine; left alone")
        if not BUILD_DIR:
            self.fail("EMBERFALL_BUILD_DIR must name the build tree")
        self.work = tempfile.mkdtemp(prefix="emberfall-deb-")
        self.addCleanup(shutil.rmtree, self.work, True)

    def make_package(self):
        made = run("cpack", "-G", "DEB", "-B", self.work, "--config", os.path.join(BUILD_DIR, "CPackConfig.cmake"))
        self.assertEqual(made.returncode, 0, made.stdout + made.stderr)
        (deb,) = glob.glob(os.path.join(self.work, f"{PACKAGE}_*.deb"))
        print(run("dpkg-deb", "-I", deb).stdout)
        return deb

    def purge(self, packages):
        if packages:
            run(*APT, "purge", *sorted(packages), env=dict(os.environ, DEBIAN_FRONTEND="noninteractive"))

    def start_installed_program(self, home):
        display = Display()
        self.addCleanup(display.close)
        env = {key: value for key, value in display.env.items() if not key.startswith("XDG_")}
        env.update(HOME=home, TMPDIR=home, PATH="/usr/bin:/bin")
        app = subprocess.Popen(["emberfall"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(end_process, app)
        window = wait_for("the window", lambda: display.run(
            "xdotool", "search", "--onlyvisible", "--pid", str(app.pid)).split(), timeout=60)[0]
        props = display.run("xprop", "-id", window, "WM_CLASS", "_NET_WM_NAME", check=True)
        self.assertIn(f'WM_CLASS(STRING) = "{APP_ID}", "{APP_ID}"', props)
        self.assertIn('_NET_WM_NAME(UTF8_STRING) = "Emberfall"', props)

        # The page is drawn (its background picture), not an empty view.
        def colours():
            shot = display.run("import", "-window", window, "-format", "%k", "info:")
            return shot.strip().isdigit() and int(shot) > 256
        wait_for("the page to be drawn", colours, timeout=60, interval=0.5)
        end_process(app)

    def test_package_installs_starts_and_purges_cleanly(self):
        deb = self.make_package()

        # lintian reads only the file: it runs while the package is installed.
        lint = subprocess.Popen(["lintian", "--fail-on", "error", "--tag-display-limit", "0", deb],
                                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        self.addCleanup(end_process, lint)

        packages_before = installed_packages()
        self.assertEqual(system_files_named_after_the_launcher(), [])
        # The package's files and the folders that only it needs.
        contents = [line.split()[-1].lstrip(".").rstrip("/") for line in
                    run("dpkg-deb", "-c", deb, check=True).stdout.splitlines()]
        new_paths = [path for path in contents if path and not os.path.lexists(path)]
        # Removed even when a check fails; with it whatever apt brought in.
        self.addCleanup(lambda: self.purge(installed_packages() - packages_before))
        env = dict(os.environ, DEBIAN_FRONTEND="noninteractive")
        # Wine is only recommended: the test does not pull it in.
        install = run(*APT, "install", "--no-install-recommends", deb, env=env)
        self.assertEqual(install.returncode, 0, install.stdout + install.stderr)

        listed = run("dpkg", "-L", PACKAGE, check=True).stdout.splitlines()
        for path in ("/usr/bin/emberfall", f"/usr/share/applications/{APP_ID}.desktop",
                     f"/usr/share/metainfo/{APP_ID}.metainfo.xml",
                     f"/usr/share/icons/hicolor/256x256/apps/{APP_ID}.png", "/usr/share/man/man1/emberfall.1.gz",
                     "/usr/bin/emberfall-publish", "/usr/share/man/man1/emberfall-publish.1.gz"):
            self.assertIn(path, listed)

        # Debian 12's C start files carry no CET note, so no program linked
        # there is marked for control-flow protection (/usr/bin/ls is not).
        for program in ("/usr/bin/emberfall", "/usr/bin/emberfall-publish"):
            hardening = run("hardening-check", "--nocfprotection", program)
            print("hardening-check:\n" + hardening.stdout + hardening.stderr)
            self.assertEqual(hardening.returncode, 0)
            stack = [line for line in run("readelf", "-lW", program, check=True).stdout.splitlines()
                     if "GNU_STACK" in line]
            self.assertEqual(len(stack), 1)
            self.assertNotIn("E", stack[0].split()[-2], f"the stack of {program} is executable")

        version = run("emberfall", "--version", check=True).stdout
        self.assertEqual(version.split()[1], run("dpkg-deb", "-f", deb, "Version", check=True).stdout.strip())

        home = os.path.join(self.work, "home")
        os.mkdir(home)
        self.start_installed_program(home)

        lint_output, _ = lint.communicate(timeout=600)
        print("lintian:\n" + lint_output)
        self.assertEqual(lint.returncode, 0, "lintian reports errors")

        self.purge(installed_packages() - packages_before)
        self.assertFalse(installed(PACKAGE))
        self.assertEqual([path for path in new_paths if os.path.lexists(path)], [])
        self.assertEqual(system_files_named_after_the_launcher(), [])
        # What the program left is in the player's XDG folders only.
        xdg_folders = (".config", ".cache", ".local/share", ".local/state")
        xdg = tuple(os.path.join(home, folder) + os.sep for folder in xdg_folders)
        for folder, _, names in os.walk(home):
            for name in names:
                self.assertTrue(os.path.join(folder, name).startswith(xdg), os.path.join(folder, name))


if __name__ == "__main__":
    unittest.main()
