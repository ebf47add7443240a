"""emberfall-publish as an operator runs it: keygen, release and verify on
small folders, the output compared byte by byte and damaged on purpose."""

import base64
import datetime
import hashlib
import json
import os
import pathlib
import shutil
import stat
import struct
import subprocess
import tempfile
import time
import unittest
import zipfile

PUBLISH = os.environ.get("EMBERFALL_PUBLISH_BIN", "")
MANIFEST = pathlib.Path("api/launcher/manifest")
SIGNATURE = pathlib.Path("api/launcher/manifest.sig")

ORIGIN = "https://emberfall.example"
BASE_URL = f"{ORIGIN}/client/"
ADDON_BASE_URL = f"{ORIGIN}/addons/"
ARCHIVE_URL = f"{ORIGIN}/archive/Emberfall-client.zip"
LAUNCHER_URL = f"{ORIGIN}/downloads/Emberfall-Setup.exe"

# Names with blanks, Cyrillic and nested folders: each reaches the archive,
# the URL and the folder layout unchanged.
CLIENT = {
    "Emberfall.exe": b"MZ" + b"\0" * 510 + b"game\n",
    "Data/common.mpq": os.urandom(300_000),
    "Data/ruRU/Шрифт 1.dat": "данные\n".encode() * 500,
    "Interface/FrameXML/Intro.lua": b"-- intro\n",
    "realmlist.wtf": b"set realmlist 127.0.0.1\n",
}


def addon(name, folder, version):
    return {
        f"{folder}.toc": f"## Interface: 30300\n## Title: {name}\n## Version: {version}\n{folder}.lua\n".encode(),
        f"{folder}.lua": f"-- {name}\n".encode(),
    }


def later(seconds=30 * 86400):
    moment = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=seconds)
    return moment.strftime("%Y-%m-%dT%H:%M:%SZ")


def write_tree(root, files):
    for path, content in files.items():
        target = root / path
        target.parent.mkdir(parents=True, exist_ok=True)
        target.write_bytes(content)


def tree(root):
    """Every file under root by its relative path, with its bytes."""
    return {str(p.relative_to(root)): p.read_bytes() for p in sorted(root.rglob("*")) if p.is_file()}


def run(*args):
    return subprocess.run([PUBLISH, *map(str, args)], capture_output=True, text=True, timeout=120)


class PublishCase(unittest.TestCase):
    def setUp(self):
        if not PUBLISH:
            self.skipTest("EMBERFALL_PUBLISH_BIN is not set")
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="publish-test-"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)
        self.client = self.tmp / "client"
        write_tree(self.client, CLIENT)
        self.addons = [self.tmp / "addons" / "EmberfallUI", self.tmp / "addons" / "Emberfall Maps"]
        write_tree(self.addons[0], addon("Emberfall UI", "EmberfallUI", "1.0"))
        write_tree(self.addons[1], addon("Emberfall Maps", "Emberfall Maps", "1.1"))
        self.installer = self.tmp / "Emberfall-Setup.exe"
        self.installer.write_bytes(b"MZ installer " * 100)
        self.keys = self.tmp / "keys"
        made = run("keygen", self.keys)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.public_key = made.stdout.strip()
        self.key = self.keys / "release-signing-key.pem"
        self.expires = later()

    def release_args(self, out, **changes):
        options = {
            "--client": self.client, "--base-url": BASE_URL, "--release-version": 3, "--expires": self.expires,
            "--key": self.key, "--out": out, "--archive": ARCHIVE_URL,
            "--addon-base-url": ADDON_BASE_URL, "--launcher": self.installer, "--launcher-url": LAUNCHER_URL,
            "--launcher-version": "1.2.0",
        }
        options.update(changes)
        args = ["release"]
        for name, value in options.items():
            if value is not None:
                args += [name, value]
        if "--addon" not in changes:
            for folder in self.addons:
                args += ["--addon", folder]
        return args

    def publish(self, out, **changes):
        done = run(*self.release_args(out, **changes))
        self.assertEqual(done.returncode, 0, done.stderr)
        return out

    def verify(self, folder, key=None):
        return run("verify", folder, "--public-key", key or self.public_key)

    def assert_nothing_left(self, out):
        self.assertFalse(out.exists())
        self.assertEqual([p.name for p in out.parent.iterdir() if ".publishing-" in p.name], [])


class Release(PublishCase):
    def test_the_same_input_gives_the_same_bytes(self):
        first = tree(self.publish(self.tmp / "first"))
        # Other times and modes on the inputs change nothing.
        for path in self.client.rglob("*"):
            os.utime(path, (1_000_000, 1_000_000))
        os.chmod(self.client / "Emberfall.exe", 0o755)
        second = tree(self.publish(self.tmp / "second"))
        self.assertEqual(sorted(first), sorted(second))
        for path in first:
            self.assertEqual(first[path], second[path], path)

    def test_the_files_lie_where_their_urls_point(self):
        out = self.publish(self.tmp / "site")
        manifest = json.loads((out / MANIFEST).read_bytes())
        self.assertEqual(manifest["release"], {"version": 3, "expires": self.expires})
        self.assertEqual(sorted(f["path"] for f in manifest["client"]["files"]), sorted(CLIENT))
        for path, content in CLIENT.items():
            self.assertEqual((out / "client" / path).read_bytes(), content)
        self.assertEqual(manifest["client"]["archive"]["url"], ARCHIVE_URL)
        self.assertTrue((out / "archive" / "Emberfall-client.zip").is_file())
        self.assertEqual([(a["name"], a["folder"], a["version"], a["url"]) for a in manifest["addons"]], [
            ("Emberfall UI", "EmberfallUI", "1.0", f"{ADDON_BASE_URL}EmberfallUI.zip"),
            ("Emberfall Maps", "Emberfall Maps", "1.1", f"{ADDON_BASE_URL}Emberfall%20Maps.zip"),
        ])
        self.assertTrue((out / "addons" / "Emberfall Maps.zip").is_file())
        self.assertEqual((out / "downloads" / "Emberfall-Setup.exe").read_bytes(), self.installer.read_bytes())
        self.assertEqual(len(base64.b64decode((out / SIGNATURE).read_text(), validate=True)), 64)

    def test_members_it_does_not_manage_are_kept_and_the_rest_replaced(self):
        previous = self.tmp / "previous.json"
        previous.write_text(json.dumps({"motd": "Добро пожаловать", "client": {"files": []},
                                        "launcher_signature": "old", "release": {"version": 2}}))
        out = self.publish(self.tmp / "site", **{"--previous": previous, "--launcher": None, "--launcher-url": None,
                                                 "--launcher-version": None})
        manifest = json.loads((out / MANIFEST).read_bytes())
        self.assertEqual(manifest["motd"], "Добро пожаловать")
        self.assertEqual(len(manifest["client"]["files"]), len(CLIENT))
        for member in ("launcher_signature", "launcher_url", "launcher_sha256"):
            self.assertNotIn(member, manifest)

        # A new release over the published one reads its members from there,
        # and swaps the whole folder.
        (self.client / "realmlist.wtf").write_bytes(b"set realmlist 10.0.0.1\n")
        self.publish(out, **{"--release-version": 4})
        manifest = json.loads((out / MANIFEST).read_bytes())
        self.assertEqual((manifest["motd"], manifest["release"]["version"]), ("Добро пожаловать", 4))
        self.assertEqual((out / "client" / "realmlist.wtf").read_bytes(), b"set realmlist 10.0.0.1\n")
        self.assertEqual(self.verify(out).returncode, 0)

        older = run(*self.release_args(out, **{"--release-version": 3}))
        self.assertNotEqual(older.returncode, 0)
        self.assertIn("lower than the published 4", older.stderr)
        self.assertEqual(json.loads((out / MANIFEST).read_bytes())["release"]["version"], 4)

    def test_installer_key_signs_the_installer_digest(self):
        update_keys = self.tmp / "update-keys"
        self.assertEqual(run("keygen", update_keys).returncode, 0)
        out = self.publish(self.tmp / "site", **{"--installer-key": update_keys / "release-signing-key.pem"})
        manifest = json.loads((out / MANIFEST).read_bytes())
        signature = base64.b64decode(manifest["launcher_signature"], validate=True)
        digest = self.tmp / "digest"
        digest.write_bytes(bytes.fromhex(manifest["launcher_sha256"]))
        (self.tmp / "sig").write_bytes(signature)
        checked = subprocess.run(["openssl", "pkeyutl", "-verify", "-inkey", update_keys / "release-signing-key.pem",
                                  "-rawin", "-in", digest, "-sigfile", self.tmp / "sig"], capture_output=True, text=True)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)


class BadInput(PublishCase):
    def test_each_bad_input_is_refused_with_its_reason_and_leaves_nothing(self):
        ec_key = self.tmp / "ec.pem"
        subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256",
                        "-out", ec_key], check=True, capture_output=True)
        not_a_key = self.tmp / "text.pem"
        not_a_key.write_text("hello\n")
        no_version = self.tmp / "NoVersion"
        write_tree(no_version, {"NoVersion.toc": b"## Title: x\n"})
        cases = [
            # (what, options changed, files added to the client, expected text)
            ("missing folder", {"--client": self.tmp / "nowhere"}, {}, "cannot open the folder"),
            ("question mark", {}, {"Data/a?b.dat": b"x"}, "cannot carry"),
            ("percent sign", {}, {"Data/100%.dat": b"x"}, "cannot carry"),
            ("device name", {}, {"Data/con.txt": b"x"}, "device"),
            ("trailing dot", {}, {"Data/name.": b"x"}, "ending in a dot"),
            ("colon", {}, {"Data/a:b": b"x"}, "cannot carry"),
            ("same name on Windows", {}, {"data/COMMON.MPQ": b"x"}, "ignores case"),
            ("control character", {}, {"Data/a\tb": b"x"}, "control character"),
            ("key of another kind", {"--key": ec_key}, {}, "not an Ed25519 private key"),
            ("not a key", {"--key": not_a_key}, {}, "not a PEM private key"),
            ("expiry passed", {"--expires": "2020-01-01T00:00:00Z"}, {}, "has passed"),
            ("expiry not a time", {"--expires": "next year"}, {}, "not an RFC 3339 time"),
            ("version zero", {"--release-version": "0"}, {}, "not a positive whole number"),
            ("version negative", {"--release-version": "-3"}, {}, "not a positive whole number"),
            ("version fraction", {"--release-version": "1.5"}, {}, "not a positive whole number"),
            ("base URL without slash", {"--base-url": f"{ORIGIN}/client"}, {}, "must end with"),
            ("base URL not http", {"--base-url": "ftp://example/client/"}, {}, "not an absolute http"),
            ("launcher over http", {"--launcher-url": "http://example/setup.exe"}, {}, "must be https"),
            ("add-on without version", {"--addon": no_version}, {}, "\"## Version:\""),
            ("a name where a block map lies", {}, {"Data/common.mpq.blockmap": b"x"}, "where block maps lie"),
            ("the same in capitals", {}, {"Data/Other.BLOCKMAP": b"x"}, "where block maps lie"),
            ("threshold not bytes", {"--block-map-threshold": "16MB"}, {}, "not a number of bytes"),
            ("threshold past 64 bits", {"--block-map-threshold": "17179869184GiB"}, {}, "not a number of bytes"),
        ]
        out = self.tmp / "out"
        for what, changes, extra, expected in cases:
            with self.subTest(what):
                added = [self.client / path for path in extra]
                write_tree(self.client, extra)
                try:
                    done = run(*self.release_args(out, **changes))
                finally:
                    for path in added:
                        path.unlink()
                self.assertNotEqual(done.returncode, 0)
                self.assertIn(expected, done.stderr)
                self.assert_nothing_left(out)

    def test_links_and_special_files_are_refused(self):
        out = self.tmp / "out"
        (self.client / "Data" / "link.mpq").symlink_to(self.client / "Data" / "common.mpq")
        done = run(*self.release_args(out))
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("is a symbolic link", done.stderr)
        self.assert_nothing_left(out)

    def test_an_unreadable_file_is_refused(self):
        if os.geteuid() == 0:
            self.skipTest("root reads any file")
        (self.client / "Data" / "common.mpq").chmod(0)
        out = self.tmp / "out"
        done = run(*self.release_args(out))
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("cannot read", done.stderr)
        self.assert_nothing_left(out)

    def test_a_folder_that_is_not_a_release_is_not_replaced(self):
        out = self.tmp / "home"
        write_tree(out, {"notes.txt": b"mine"})
        done = run(*self.release_args(out))
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("holds something other than a release", done.stderr)
        self.assertEqual(tree(out), {"notes.txt": b"mine"})


def flip_last_byte(path):
    data = bytearray(path.read_bytes())
    data[-1] ^= 1
    path.write_bytes(bytes(data))


def edit_manifest(folder, change):
    manifest = json.loads((folder / MANIFEST).read_bytes())
    change(manifest)
    (folder / MANIFEST).write_text(json.dumps(manifest, indent=2, sort_keys=True, ensure_ascii=False) + "\n")


class Verify(PublishCase):
    def test_verify_accepts_the_release_and_refuses_each_damage(self):
        published = self.publish(self.tmp / "site")
        accepted = self.verify(published)
        self.assertEqual(accepted.returncode, 0, accepted.stderr)
        self.assertIn("release 3", accepted.stdout)

        other_keys = self.tmp / "other-keys"
        other_key = run("keygen", other_keys).stdout.strip()
        signature = published / SIGNATURE
        cases = [
            # (what, damage to a copy of the release, key, expected text)
            ("changed file byte", lambda f: flip_last_byte(f / "client/Data/ruRU/Шрифт 1.dat"), None,
             "\"Data/ruRU/Шрифт 1.dat\" differs from its digest"),
            ("missing file", lambda f: (f / "client/realmlist.wtf").unlink(), None, "\"realmlist.wtf\" is missing"),
            ("extra manifest member", lambda f: edit_manifest(f, lambda m: m.update(extra=1)), None,
             "not made by any given key"),
            ("changed manifest member", lambda f: edit_manifest(f, lambda m: m["client"]["files"][0].update(size=1)),
             None, "not made by any given key"),
            ("bad signature", lambda f: (f / SIGNATURE).write_text(signature.read_text()[:40]), None,
             "is not the base64 of an Ed25519 signature"),
            ("wrong key", lambda f: None, other_key, "not made by any given key"),
            ("altered archive", lambda f: flip_last_byte(f / "archive/Emberfall-client.zip"), None,
             "the client archive: ") ,
            ("altered add-on archive", lambda f: flip_last_byte(f / "addons/Emberfall Maps.zip"), None,
             "the add-on \"Emberfall Maps\": "),
            ("altered installer", lambda f: flip_last_byte(f / "downloads/Emberfall-Setup.exe"), None,
             "differs from launcher_sha256"),
        ]
        for what, damage, key, expected in cases:
            with self.subTest(what):
                copy = self.tmp / "copy"
                shutil.rmtree(copy, ignore_errors=True)
                shutil.copytree(published, copy)
                damage(copy)
                refused = self.verify(copy, key)
                self.assertEqual(refused.returncode, 1, refused.stdout)
                self.assertIn(expected, refused.stderr)

    def test_an_expired_release_is_refused(self):
        out = self.publish(self.tmp / "site", **{"--expires": later(2)})
        time.sleep(3)
        refused = self.verify(out)
        self.assertEqual(refused.returncode, 1)
        self.assertIn("expired", refused.stderr)


def parse_block_map(data):
    """The fields of a version-1 block map (docs/block-map.md)."""
    magic = data[:8]
    version, strong, reserved, block_size, file_size, count, reserved2 = struct.unpack_from("<HBBIQII", data, 8)
    return {"magic": magic, "version": version, "strong": strong, "reserved": (reserved, reserved2),
            "block_size": block_size, "file_size": file_size, "count": count, "sha256": data[32:64],
            "table": data[64:]}


def resign(folder, key):
    """Signs the folder's manifest again, as a publisher with the key would."""
    signature = subprocess.run(["openssl", "pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", folder / MANIFEST],
                               check=True, capture_output=True).stdout
    (folder / SIGNATURE).write_text(base64.b64encode(signature).decode() + "\n")


# A threshold the tests set small: files of 256 KiB and more get a map.
THRESHOLD = 256 * 1024
BIG = {"Data/common.mpq": CLIENT["Data/common.mpq"], "Data/at.dat": os.urandom(THRESHOLD)}
BELOW = {"Data/below.dat": os.urandom(THRESHOLD - 1)}


class BlockMaps(PublishCase):
    def setUp(self):
        super().setUp()
        write_tree(self.client, {**BIG, **BELOW})

    def publish_with_maps(self, out, **changes):
        return self.publish(out, **{"--block-map-threshold": "256KiB", **changes})

    def test_each_big_file_gets_a_signed_map_of_its_bytes_beside_it(self):
        out = self.publish_with_maps(self.tmp / "site")
        manifest_bytes = (out / MANIFEST).read_bytes()
        records = {f["path"]: f for f in json.loads(manifest_bytes)["client"]["files"]}
        for path, content in BIG.items():
            with self.subTest(path):
                map_bytes = (out / "client" / (path + ".blockmap")).read_bytes()
                self.assertEqual(records[path]["blocks"], {
                    "url": f"{BASE_URL}{path}.blockmap", "size": len(map_bytes),
                    "sha256": hashlib.sha256(map_bytes).hexdigest()})
                fields = parse_block_map(map_bytes)
                self.assertEqual((fields["magic"], fields["version"], fields["reserved"]), (b"EFBLKMAP", 1, (0, 0)))
                self.assertEqual((fields["file_size"], fields["sha256"]), (len(content), hashlib.sha256(content).digest()))
                size, strong = fields["block_size"], fields["strong"]
                self.assertEqual(fields["count"], -(-len(content) // size))
                self.assertEqual(len(fields["table"]), fields["count"] * (4 + strong))
                for block in range(fields["count"]):
                    at = block * (4 + strong) + 4
                    self.assertEqual(fields["table"][at:at + strong],
                                     hashlib.sha256(content[block * size:(block + 1) * size]).digest()[:strong])
        for path in [p for p in [*CLIENT, *BELOW] if p not in BIG]:
            self.assertNotIn("blocks", records[path], path)
            self.assertFalse((out / "client" / (path + ".blockmap")).exists(), path)
        # Not in the one archive: the launcher unpacks that into the game folder.
        with zipfile.ZipFile(out / "archive/Emberfall-client.zip") as archive:
            listed = [name for name in archive.namelist() if not name.endswith("/")]
        self.assertEqual(sorted(listed), sorted({*CLIENT, *BIG, *BELOW}))

        # The signature covers the maps' records: verify takes the release,
        # and refuses it once a record is changed without signing again.
        accepted = self.verify(out)
        self.assertEqual(accepted.returncode, 0, accepted.stderr)
        self.assertIn("2 block maps", accepted.stdout)
        edit_manifest(out, lambda m: m["client"]["files"][0]["blocks"].update(url=f"{ORIGIN}/evil.blockmap"))
        self.assertIn("not made by any given key", self.verify(out).stderr)

        # The same input gives the same maps.
        again = tree(self.publish_with_maps(self.tmp / "again"))
        self.assertEqual(again["api/launcher/manifest"], manifest_bytes)
        self.assertEqual(again["client/Data/common.mpq.blockmap"],
                         (out / "client/Data/common.mpq.blockmap").read_bytes())

    def test_without_big_files_or_with_maps_off_the_release_is_as_before(self):
        # The default threshold, 16 MiB, is above every file here.
        default = tree(self.publish(self.tmp / "default"))
        off = tree(self.publish(self.tmp / "off", **{"--block-map-threshold": "off"}))
        self.assertEqual(default, off)
        self.assertEqual([p for p in default if p.endswith(".blockmap")], [])
        self.assertNotIn(b'"blocks"', default["api/launcher/manifest"])
        # With maps off a client file may take a map's name.
        write_tree(self.client, {"Data/common.mpq.blockmap": b"x"})
        self.publish(self.tmp / "named", **{"--block-map-threshold": "off"})

    def test_verify_names_each_bad_map(self):
        published = self.publish_with_maps(self.tmp / "site")
        common = "client/Data/common.mpq.blockmap"
        other_map = (published / "client/Data/at.dat.blockmap").read_bytes()

        def record(manifest, path):
            return next(f for f in manifest["client"]["files"] if f["path"] == path)

        def replace_map(folder, data):
            (folder / common).write_bytes(data)
            edit_manifest(folder, lambda m: record(m, "Data/common.mpq")["blocks"].update(
                size=len(data), sha256=hashlib.sha256(data).hexdigest()))

        def recount(data):
            return data[:24] + struct.pack("<I", struct.unpack_from("<I", data, 24)[0] - 1) + data[28:]

        what = "the block map of client file \"Data/common.mpq\": "
        cases = [
            # (what, damage to a copy of the release, signed again, expected text)
            ("damaged map", lambda f: flip_last_byte(f / common), False, "differs from its digest"),
            ("missing map", lambda f: (f / common).unlink(), False, "is missing"),
            ("another digest recorded", lambda f: edit_manifest(f, lambda m: record(m, "Data/common.mpq")["blocks"]
                                                                .update(sha256="0" * 64)), True,
             "differs from its digest"),
            ("another size recorded", lambda f: edit_manifest(f, lambda m: record(m, "Data/common.mpq")["blocks"]
                                                              .update(size=1)), True, "the manifest says 1"),
            ("the map of another file", lambda f: replace_map(f, other_map), True, "is not this file's block map"),
            ("a map cut short", lambda f: replace_map(f, (f / common).read_bytes()[:-1]), True, "block map: "),
            ("a count that misses the file", lambda f: replace_map(f, recount((f / common).read_bytes())), True,
             "block map: "),
            ("not a map", lambda f: replace_map(f, b"<html>Not Found</html>"), True, "block map: "),
        ]
        for name, damage, signed_again, expected in cases:
            with self.subTest(name):
                copy = self.tmp / "copy"
                shutil.rmtree(copy, ignore_errors=True)
                shutil.copytree(published, copy)
                damage(copy)
                if signed_again:
                    resign(copy, self.key)
                refused = self.verify(copy)
                self.assertEqual(refused.returncode, 1, refused.stdout)
                self.assertIn(what, refused.stderr)
                self.assertIn(expected, refused.stderr)


class Keygen(unittest.TestCase):
    def setUp(self):
        if not PUBLISH:
            self.skipTest("EMBERFALL_PUBLISH_BIN is not set")
        self.tmp = pathlib.Path(tempfile.mkdtemp(prefix="publish-keygen-"))
        self.addCleanup(shutil.rmtree, self.tmp, ignore_errors=True)

    def test_keygen_writes_a_private_key_only_its_owner_reads_and_never_replaces_it(self):
        folder = self.tmp / "keys"
        made = run("keygen", folder)
        self.assertEqual(made.returncode, 0, made.stderr)
        public_key = made.stdout.strip()
        self.assertEqual(len(base64.b64decode(public_key, validate=True)), 32)
        private = folder / "release-signing-key.pem"
        self.assertEqual(stat.S_IMODE(private.stat().st_mode), 0o600)
        self.assertTrue(private.read_text().startswith("-----BEGIN PRIVATE KEY-----"))
        self.assertEqual((folder / "release-signing-key.pub").read_text().strip(), public_key)
        # OpenSSL reads the key back as the Ed25519 key whose public half was printed.
        der = subprocess.run(["openssl", "pkey", "-in", private, "-pubout", "-outform", "DER"],
                             check=True, capture_output=True).stdout
        self.assertEqual(base64.b64encode(der[-32:]).decode(), public_key)

        before = private.read_bytes()
        again = run("keygen", folder)
        self.assertNotEqual(again.returncode, 0)
        self.assertIn("already exists", again.stderr)
        self.assertEqual(private.read_bytes(), before)
        self.assertEqual(sorted(p.name for p in folder.iterdir()), ["release-signing-key.pem", "release-signing-key.pub"])


if __name__ == "__main__":
    unittest.main()
