"""Whole runs of signed replies against the local update service: Update.exe
(built trusting the test root key) takes a valid signed release, and refuses
each forged, stale, replayed or rolled-back one with exit code 4, status
2006 and its own statistics code, before any package request and with
nothing installed."""
import base64
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "status"))
from harness import SOURCE_DIR, WorkFolder, win_path, wine_env  # noqa: E402
from install_fixture import (PRODUCT_KEY, Installation, cut_package, registry_value,  # noqa: E402
                             remove_product_key, set_install_dir, tree_snapshot)
from test_statusmon_run import MonitoredRun, status_codes  # noqa: E402
from updateservice import UpdateService  # noqa: E402

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "trust"))
import trustlib  # noqa: E402

KEYS = os.path.join(SOURCE_DIR, "tests", "keys")
TRUST_STATE = "HKCU\\Software\\Varnholt\\Zemora\\UpdateTrust"
DAY = 86400
NOW = int(time.time())


def key(name):
    return trustlib.load_signing_key(os.path.join(KEYS, name + ".key"))


def public(name):
    return trustlib.public_key_of(key(name))


def key_list(epoch=3, signer="test_root", release="test_release"):
    keys = [("release", public(release), NOW + 365 * DAY),
            ("online", public("test_online"), NOW + 365 * DAY)]
    return trustlib.sign(key(signer), trustlib.key_list_body(epoch, keys))


def reg(*args):
    subprocess.run(["wine", "reg"] + list(args), env=wine_env(), check=False,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def with_text(reply, path, text):
    """The reply with the text of the element at `path` replaced."""
    root = ET.fromstring(reply)
    root.find(path).text = text
    return trustlib.serialize_reply(root)


def with_key_list(reply, signed):
    """The reply with another key list beside its statement (the tools sign
    no statement under a list that revokes the signer)."""
    root = ET.fromstring(reply)
    element = root.find("signed_release/key_list")
    element.set("signer", trustlib.public_hex(signed.signer))
    element.set("signature", base64.b64encode(signed.signature).decode())
    element.text = base64.b64encode(signed.body).decode()
    return trustlib.serialize_reply(root)


class SignedReleaseRunTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.service = UpdateService({})
        cls.base = cls.service.start()
        cls.addClassCleanup(cls.service.stop)
        cls.setup = Installation()
        cls.addClassCleanup(cls.setup.cleanup)
        url = cls.base + "/packages/pkg-2.0.0.0.zzd"
        cls.package, config = cut_package(cls.setup.old, cls.setup.new, cls.setup.out, url)
        cls.reply = config["replies"]["abc"].encode("utf-8")
        cls.files = config["files"]
        # The same versions the other way round: an increment from 2.0.0.0 to 1.0.0.0.
        down = os.path.join(cls.setup.root, "down")
        os.makedirs(down)
        cls.down_package, config = cut_package(
            cls.setup.new, cls.setup.old, down, cls.base + "/packages/down/pkg-2.0.0.0.zzd",
            extra=["--old-version", "2.0.0.0", "--new-version", "1.0.0.0"])
        cls.down_reply = config["replies"]["abc"].encode("utf-8")
        cls.down_files = config["files"]

    def setUp(self):
        # Each run starts from a user whose updater remembers nothing, and
        # the next test (signed or not) from the same.
        reg("delete", TRUST_STATE, "/f")
        self.addCleanup(reg, "delete", TRUST_STATE, "/f")
        self.install = tempfile.mkdtemp(prefix="zemora-signed-")
        self.addCleanup(shutil.rmtree, self.install, True)

    def place(self, tree, version):
        folder = os.path.join(self.install, "Zemora")
        shutil.copytree(tree, folder)
        set_install_dir(win_path(folder))
        reg("add", PRODUCT_KEY, "/v", "Version", "/d", version, "/f")
        self.addCleanup(remove_product_key)
        return folder

    def sign(self, reply=None, package=None, kind=("increment", "1.0.0.0"), keys=None,
             signer="test_release", channels=("abc",), version="2.0.0.0", now=NOW,
             lifetime=30 * DAY, downgrade=False):
        entry = trustlib.package_entry(kind[0], kind[1], package or self.package)
        return trustlib.sign_reply(reply or self.reply, key(signer), keys or key_list(),
                                   list(channels), version, [entry], now, lifetime,
                                   downgrade=downgrade)

    def run_update(self, reply, files=None, served=None):
        files = dict(files or self.files)
        if served:
            files = {path: served for path in files}
        self.service.set_config({
            "replies": {"abc": reply.decode("utf-8")}, "files": files,
            # Late, so that the monitor is surely connected first.
            "faults": {"/v2/update/ostrel": {"delay_ms_per_chunk": 1500, "chunk": 1 << 20}}})
        requests_before = len(self.service.requests())
        stats_before = len(self.service.stats())
        work = WorkFolder()
        self.addCleanup(work.cleanup)
        env = work.env(ZEMORA_UPDATE_SERVICE=self.base, ZEMORA_STAT_SERVICE=self.base)
        run = MonitoredRun(work)
        code = run.run_updater(env, ["--parent=1", "--channel=abc",
                                     "--update_path=" + win_path(self.folder) + "\\"])
        _, events = run.finish()
        requests = self.service.requests()[requests_before:]
        stats = [s["code"] for s in self.service.stats()[stats_before:]]
        return code, status_codes(events), requests, stats, work

    def assert_refused(self, reply, report, tree=None, version="1.0.0.0"):
        self.folder = self.place(tree or self.setup.old, version)
        before = tree_snapshot(self.folder)
        code, codes, requests, stats, work = self.run_update(reply)
        self.assertEqual(code, 4, work.log())
        self.assertIn(2006, codes)
        self.assertEqual([r for r in requests if "/packages/" in r], [])
        self.assertEqual(tree_snapshot(self.folder), before)
        self.assertEqual(registry_value(PRODUCT_KEY, "Version"), version)
        self.assertEqual(stats, [report], work.log())
        return work

    def test_each_refused_statement(self):
        valid = self.sign()
        statement = "signed_release/statement"
        signed = ET.fromstring(valid).find(statement).text
        body = bytearray(base64.b64decode(signed))
        body[len(body) // 2] ^= 0x01
        other_md5 = "0123456789abcdef0123456789abcdef"
        cases = [
            ("one flipped bit", with_text(valid, statement, base64.b64encode(body).decode()), 3040, {}),
            ("unknown root key", self.sign(keys=key_list(signer="test_root2")), 3040, {}),
            ("another channel", self.sign(channels=("beta",)), 3043, {}),
            ("expired", self.sign(now=NOW - 40 * DAY), 3041, {}),
            ("replayed serial", valid, 3042, {"StatementSerial": ("REG_QWORD", NOW + 100)}),
            ("lower epoch", valid, 3040, {"KeyEpoch": ("REG_DWORD", 4)}),
            ("revoked key", with_key_list(valid, key_list(epoch=4, release="test_release2")), 3040, {}),
            ("md5 differing from the statement", with_text(valid, "increment/md5", other_md5), 3045, {}),
            ("unsigned after a signed reply", self.reply, 3046, {"SignedSeen": ("REG_DWORD", 1)}),
        ]
        for name, reply, report, remembered in cases:
            with self.subTest(name):
                reg("delete", TRUST_STATE, "/f")
                for value, (kind, data) in remembered.items():
                    reg("add", TRUST_STATE, "/v", value, "/t", kind, "/d", str(data), "/f")
                self.assert_refused(reply, report)
                remove_product_key()
                shutil.rmtree(self.folder, ignore_errors=True)

    def test_a_valid_statement_installs_and_is_remembered(self):
        self.folder = self.place(self.setup.old, "1.0.0.0")
        code, codes, requests, stats, work = self.run_update(self.sign())
        self.assertEqual(code, 0, work.log())
        self.assertIn(2016, codes)
        self.assertEqual(registry_value(PRODUCT_KEY, "Version"), "2.0.0.0", work.log())
        self.assertEqual(registry_value(TRUST_STATE, "SignedSeen"), "0x1")
        self.assertEqual(registry_value(TRUST_STATE, "KeyEpoch"), "0x3")
        self.assertEqual(registry_value(TRUST_STATE, "HighestVersion"), "2.0.0.0")
        self.assertEqual(stats, [3000])

    def test_a_package_longer_than_the_signed_one_is_not_installed(self):
        self.folder = self.place(self.setup.old, "1.0.0.0")
        longer = os.path.join(self.install, "longer.zzd")
        with open(self.package, "rb") as f, open(longer, "wb") as out:
            out.write(f.read() + b"\0" * 4096)
        before = tree_snapshot(self.folder)
        code, codes, requests, stats, work = self.run_update(self.sign(), served=longer)
        self.assertEqual(code, 6, work.log())
        self.assertIn(2010, codes)
        self.assertEqual(tree_snapshot(self.folder), before)
        self.assertEqual(registry_value(PRODUCT_KEY, "Version"), "1.0.0.0")

    def test_a_downgrade_needs_the_statements_leave(self):
        down = self.sign(reply=self.down_reply, package=self.down_package,
                         kind=("increment", "2.0.0.0"), version="1.0.0.0")
        self.assert_refused(down, 3044, tree=self.setup.new, version="2.0.0.0")

    def test_a_downgrade_with_leave_installs(self):
        self.folder = self.place(self.setup.new, "2.0.0.0")
        down = self.sign(reply=self.down_reply, package=self.down_package,
                         kind=("increment", "2.0.0.0"), version="1.0.0.0", downgrade=True)
        code, codes, requests, stats, work = self.run_update(down, files=self.down_files)
        self.assertEqual(code, 0, work.log())
        self.assertEqual(registry_value(PRODUCT_KEY, "Version"), "1.0.0.0", work.log())

    def test_an_unsigned_increment_going_down_is_refused(self):
        self.folder = self.place(self.setup.new, "2.0.0.0")
        code, codes, requests, stats, work = self.run_update(self.down_reply, files=self.down_files)
        self.assertIn((2016), codes)
        self.assertEqual(registry_value(PRODUCT_KEY, "Version"), "2.0.0.0", work.log())
        self.assertIn("is below its base 2.0.0.0", work.log())


if __name__ == "__main__":
    unittest.main()
