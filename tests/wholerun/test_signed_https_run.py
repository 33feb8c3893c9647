"""Whole runs of a signed release over real HTTPS: mkpackage signs with the
test release key, publish.py lays the tree out for nginx, and Update.exe
(built trusting the test root key) installs the valid release and refuses a
stale statement before it requests any package."""
import json
import os
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from harness import (SOURCE_DIR, WorkFolder, program, run_windows, wait_for,  # noqa: E402
                     win_path, wine_env)
from install_fixture import (Installation, cut_package, registry_value, same_tree,  # noqa: E402
                             tree_snapshot)
from nginx_instance import Nginx, nginx_available, readable_temp_folder  # noqa: E402
from pki import Pki  # noqa: E402
from wine_trust import TrustedRoot  # noqa: E402

sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "trust"))
import trustlib  # noqa: E402

PUBLISH = os.path.join(SOURCE_DIR, "tools", "publish", "publish.py")
TRUST = os.path.join(SOURCE_DIR, "tools", "trust", "trust.py")
REPORT = os.path.join(SOURCE_DIR, "tools", "publish", "stats_report.py")
KEYS = os.path.join(SOURCE_DIR, "tests", "keys")
TRUST_STATE = "HKCU\\Software\\Varnholt\\Zemora\\UpdateTrust"
DAY = 86400


def key(name):
    return os.path.join(KEYS, name)


def publish(tree, *args):
    subprocess.run([sys.executable, PUBLISH, "--tree", tree] + list(args), check=True,
                   stdout=subprocess.DEVNULL)


def reads_signed_releases():
    """Whether the built updater knows the signed_release element at all."""
    try:
        with open(program("Update.exe"), "rb") as f:
            return b"signed_release" in f.read()
    except OSError:
        return False


@unittest.skipUnless(nginx_available(), "nginx is not installed (scripts/setup.sh installs it)")
@unittest.skipUnless(reads_signed_releases(), "this Update.exe does not check signed releases")
class SignedHttpsRunTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = readable_temp_folder("zemora-signed-https-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        pki = Pki(os.path.join(cls.folder, "pki"), os.path.basename(cls.folder))
        tree = os.path.join(cls.folder, "tree")
        nginx = cls.nginx = Nginx(os.path.join(cls.folder, "nginx"))
        cls.port = nginx.add_server("good", None, update_tree=tree,
                                    tls=(pki.issue("good", "localhost"), pki.key))
        cls.base = "https://localhost:%d" % cls.port
        cls.stat_base = "http://localhost:%d" % nginx.add_server("stat", None, stats=True)

        cls.setup = Installation()
        cls.addClassCleanup(cls.setup.cleanup)
        key_list = os.path.join(cls.folder, "key-list.txt")
        a_year = str(int(time.time()) + 365 * DAY)
        subprocess.run([sys.executable, TRUST, "keylist", "--root-key", key("test_root.key"),
                        "--epoch", "1", "--key", "release", key("test_release.pub"), a_year,
                        "--key", "online", key("test_online.pub"), a_year,
                        "--output", key_list], check=True, stdout=subprocess.DEVNULL)
        package, config = cut_package(
            cls.setup.old, cls.setup.new, cls.setup.out, "https://placeholder/pkg-2.0.0.0.zzd",
            extra=["--release-key", key("test_release.key"), "--key-list", key_list,
                   "--signed-channel", "abc", "--verify", "--root-pub", key("test_root.pub")])
        signed = config["replies"]["abc"].encode("utf-8")
        reply = os.path.join(cls.folder, "reply.xml")
        with open(reply, "wb") as f:
            f.write(signed)
        # The same release, signed 40 days ago for 30 days: the statement a
        # frozen or replaying mirror would serve.
        with open(key_list, "rb") as f:
            signed_list = trustlib.read_key_list_file(f.read())
        stale = os.path.join(cls.folder, "stale.xml")
        with open(stale, "wb") as f:
            f.write(trustlib.sign_reply(
                signed, trustlib.load_signing_key(key("test_release.key")), signed_list,
                ["stale"], "2.0.0.0", [trustlib.package_entry("increment", "1.0.0.0", package)],
                int(time.time()) - 40 * DAY, 30 * DAY))
        roots = ["--root-pub", key("test_root.pub")]
        publish(tree, "--channel", "abc", "--reply", reply, "--package", package,
                "--base-url", cls.base, *roots)
        publish(tree, "--channel", "stale", "--reply", stale, "--package", package,
                "--base-url", cls.base)

        nginx.start()
        cls.addClassCleanup(nginx.stop)
        cls.trust = TrustedRoot(pki.ca_der())
        cls.addClassCleanup(cls.trust.remove)

    def setUp(self):
        # Each run starts from a user whose updater has accepted nothing yet.
        subprocess.run(["wine", "reg", "delete", TRUST_STATE, "/f"], env=wine_env(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def run_updater(self, channel, update_path):
        work = WorkFolder()
        self.addCleanup(work.cleanup)
        env = work.env(ZEMORA_UPDATE_SERVICE=self.base, ZEMORA_STAT_SERVICE=self.stat_base)
        args = ["--parent=1", "--channel=" + channel,
                "--update_path=" + win_path(update_path) + "\\"]
        code, _ = run_windows("Update.exe", args, env=env, timeout=120)
        return code, work

    def reports(self):
        """(code, channel) of every statistics report nginx logged."""
        out = []
        for row in json.loads(subprocess.run(
                [sys.executable, REPORT, "--json", self.nginx.log_path("stats")],
                capture_output=True, text=True, check=True).stdout)["counts"]:
            out += [(row["code"], row["channel"])] * row["reports"]
        return sorted(out)

    def package_requests(self):
        return [line for line in self.nginx.log_lines("good") if "/packages/" in line]

    def test_a_stale_statement_is_refused_before_any_package_request(self):
        before = tree_snapshot(self.setup.install)
        reports = self.reports()
        requests = self.package_requests()
        code, work = self.run_updater("stale", self.setup.install)
        self.assertEqual(code, 4, work.log())
        self.assertEqual(self.package_requests(), requests)
        self.assertEqual(tree_snapshot(self.setup.install), before)
        self.assertTrue(wait_for(lambda: len(self.reports()) > len(reports), 10))
        self.assertEqual(self.reports(), sorted(reports + [(3041, "stale")]))

    def test_a_valid_signed_release_installs(self):
        requests = self.package_requests()
        code, work = self.run_updater("abc", self.setup.install)
        self.assertEqual(code, 0, work.log())
        self.assertIn("DoIncrementInstall result: 0", work.log())
        self.assertTrue(same_tree(os.path.join(self.setup.install, "2.0.0.0"), self.setup.new))
        self.assertEqual(registry_value("HKCU\\Software\\Varnholt\\Zemora", "Version"),
                         "2.0.0.0")
        self.assertEqual(len(self.package_requests()), len(requests) + 1)


if __name__ == "__main__":
    unittest.main()
