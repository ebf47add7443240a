"""The demo's site, made as scripts/run.sh makes it: by default a newcomer
meets the main window and the install journey, not an update that can only
end in a certificate error; with EMBERFALL_DEMO_TRUST_TLS=1 the signed update
is offered."""

import hashlib
import json
import os
import pathlib
import re
import subprocess
import sys
import tempfile
import unittest

ROOT = pathlib.Path(__file__).resolve().parents[2]


def project_version():
    cmake = (ROOT / "CMakeLists.txt").read_text(encoding="utf-8")
    return re.search(r"project\(emberfall VERSION ([0-9.]+)", cmake).group(1)


def version_parts(version):
    return [int(part) for part in version.split(".")]


class DemoSiteTests(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.work = tempfile.TemporaryDirectory(prefix="emberfall-demo-site-")
        keys = pathlib.Path(cls.work.name, "keys")
        subprocess.run(["sh", str(ROOT / "scripts/sign-update.sh"), "keygen", str(keys)], check=True,
                       capture_output=True)
        cls.key = keys / "update-signing-key.pem"

    @classmethod
    def tearDownClass(cls):
        cls.work.cleanup()

    def site(self, trust):
        """The manifest and folder of a site made with run.sh's arguments."""
        out = pathlib.Path(self.work.name, f"site-{trust}")
        env = {k: v for k, v in os.environ.items() if k != "EMBERFALL_DEMO_TRUST_TLS"}
        if trust is not None:
            env["EMBERFALL_DEMO_TRUST_TLS"] = trust
        subprocess.run([sys.executable, str(ROOT / "demo/make_demo_site.py"), "http://127.0.0.1:18473", str(out),
                        "--publish", os.environ["EMBERFALL_PUBLISH"], "--update-origin", "https://127.0.0.1:18474", "--update-key", str(self.key)],
                       check=True, env=env)
        return json.loads((out / "api/launcher/manifest").read_text(encoding="utf-8")), out

    def test_without_a_trusted_certificate_no_update_is_offered_and_the_client_can_be_installed(self):
        for trust in (None, "", "0"):
            with self.subTest(EMBERFALL_DEMO_TRUST_TLS=trust):
                manifest, out = self.site(trust)
                # The page offers an update only for a version above its own.
                self.assertEqual(manifest["launcher_version"], project_version())
                files = manifest["client"]["files"]
                self.assertTrue(files)
                for file in files:
                    data = (out / "client" / file["path"]).read_bytes()
                    self.assertEqual((len(data), hashlib.sha256(data).hexdigest()), (file["size"], file["sha256"]))
                archive = manifest["client"]["archive"]
                data = (out / "archive" / archive["url"].rsplit("/", 1)[1]).read_bytes()
                self.assertEqual((len(data), hashlib.sha256(data).hexdigest()), (archive["size"], archive["sha256"]))

    def test_with_a_trusted_certificate_the_signed_update_is_offered_over_https(self):
        manifest, out = self.site("1")
        self.assertGreater(version_parts(manifest["launcher_version"]), version_parts(project_version()))
        self.assertEqual(manifest["launcher_url"], "https://127.0.0.1:18474/downloads/Emberfall-Setup.exe")
        self.assertTrue(manifest["launcher_signature"])
        self.assertTrue((out / "downloads/Emberfall-Setup.exe").is_file())


if __name__ == "__main__":
    unittest.main()
