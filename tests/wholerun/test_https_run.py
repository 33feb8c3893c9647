"""Whole runs over real HTTPS: nginx serves a release tree written by
publish.py with certificates from a private CA, which the test's Wine prefix
trusts for the duration of the test only."""
import json
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from harness import SOURCE_DIR, WorkFolder, run_windows, wait_for, win_path  # noqa: E402
from install_fixture import Installation, cut_package, registry_value, same_tree, tree_snapshot  # noqa: E402
from nginx_instance import Nginx, nginx_available, readable_temp_folder  # noqa: E402
from pki import Pki  # noqa: E402
from wine_trust import TrustedRoot  # noqa: E402

PUBLISH = os.path.join(SOURCE_DIR, "tools", "publish", "publish.py")
REPORT = os.path.join(SOURCE_DIR, "tools", "publish", "stats_report.py")
NOTHING = b"<update><updatable>false</updatable></update>"


def publish(tree, *args):
    subprocess.run([sys.executable, PUBLISH, "--tree", tree] + list(args), check=True,
                   stdout=subprocess.DEVNULL)


@unittest.skipUnless(nginx_available(), "nginx is not installed (scripts/setup.sh installs it)")
class HttpsRunTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = readable_temp_folder("zemora-https-")
        cls.addClassCleanup(shutil.rmtree, cls.folder, True)
        pki = Pki(os.path.join(cls.folder, "pki"), os.path.basename(cls.folder))
        good = (pki.issue("good", "localhost"), pki.key)
        tree = os.path.join(cls.folder, "tree")
        nginx = cls.nginx = Nginx(os.path.join(cls.folder, "nginx"))
        ports = {
            "good": nginx.add_server("good", None, tls=good, update_tree=tree),
            "selfsigned": nginx.add_server("selfsigned", None, update_tree=tree,
                                           tls=(pki.self_signed("selfsigned", "localhost"), pki.key)),
            "wronghost": nginx.add_server("wronghost", None, update_tree=tree,
                                          tls=(pki.issue("wronghost", "update.zemora.example"), pki.key)),
            "expired": nginx.add_server("expired", None, update_tree=tree,
                                        tls=(pki.issue_expired("expired", "localhost"), pki.key)),
            "plain": nginx.add_server("plain", None, update_tree=tree),
            "stat": nginx.add_server("stat", None, stats=True),
        }
        ports["redirect"] = nginx.add_server(
            "redirect", "location / { return 302 http://localhost:%d$request_uri; }" % ports["plain"],
            tls=good)
        cls.base = {name: "https://localhost:%d" % port for name, port in ports.items()}
        cls.stat_base = "http://localhost:%d" % ports["stat"]

        cls.setup = Installation()
        cls.addClassCleanup(cls.setup.cleanup)
        package, config = cut_package(cls.setup.old, cls.setup.new, cls.setup.out,
                                      "https://placeholder/pkg-2.0.0.0.zzd")
        reply = os.path.join(cls.folder, "reply.xml")
        with open(reply, "w", encoding="utf-8") as f:
            f.write(config["replies"]["abc"])
        nothing = os.path.join(cls.folder, "nothing.xml")
        with open(nothing, "wb") as f:
            f.write(NOTHING)
        publish(tree, "--default", "--reply", nothing)
        publish(tree, "--channel", "abc", "--reply", reply, "--package", package,
                "--base-url", cls.base["good"])
        # The same package, but fetched from a server the updater must not trust.
        publish(tree, "--channel", "untrusted", "--reply", reply, "--package", package,
                "--base-url", cls.base["selfsigned"])

        nginx.start()
        cls.addClassCleanup(nginx.stop)
        cls.trust = TrustedRoot(pki.ca_der())
        cls.addClassCleanup(cls.trust.remove)

    def run_updater(self, service, channel, update_path=None):
        work = WorkFolder()
        self.addCleanup(work.cleanup)
        env = work.env(ZEMORA_UPDATE_SERVICE=service, ZEMORA_STAT_SERVICE=self.stat_base)
        args = ["--parent=1", "--channel=" + channel,
                "--update_path=" + win_path(update_path or self.setup.install) + "\\"]
        code, _ = run_windows("Update.exe", args, env=env, timeout=120)
        return code, work

    def reports(self):
        """(code, channel) of every statistics report nginx logged."""
        lines = self.nginx.log_lines("stats")
        out = []
        for row in json.loads(subprocess.run(
                [sys.executable, REPORT, "--json", self.nginx.log_path("stats")],
                capture_output=True, text=True, check=True).stdout)["counts"]:
            out += [(row["code"], row["channel"])] * row["reports"]
        self.assertEqual(len(out), len(lines))
        return sorted(out)

    def test_an_incremental_update_over_https_installs_the_new_version(self):
        before = self.reports()
        code, work = self.run_updater(self.base["good"], "abc")
        self.assertEqual(code, 0, work.log())
        self.assertIn("DoIncrementInstall result: 0", work.log())
        install = self.setup.install
        self.assertTrue(same_tree(os.path.join(install, "2.0.0.0"), self.setup.new))
        self.assertEqual(registry_value("HKCU\\Software\\Varnholt\\Zemora", "Version"), "2.0.0.0")
        requests = " ".join(self.nginx.log_lines("good"))
        self.assertIn("GET /v2/update/ostrel?versionCode=186&versionName=general&channel=abc ", requests)
        self.assertRegex(requests, r"GET /packages/[0-9a-f]{64}/pkg-2\.0\.0\.0\.zzd HTTP/1\.1\" 200 ")
        self.assertTrue(wait_for(lambda: len(self.reports()) > len(before), 10))
        self.assertEqual(self.reports(), sorted(before + [(3000, "abc")]))

    def test_servers_without_a_trusted_certificate_for_the_host_are_refused(self):
        before = tree_snapshot(self.setup.install)
        for name in ("selfsigned", "wronghost", "expired"):
            with self.subTest(server=name):
                code, work = self.run_updater(self.base[name], "abc")
                self.assertEqual(code, 3, work.log())
                self.assertEqual(self.nginx.log_lines(name), [], "no request got through")
        self.assertEqual(tree_snapshot(self.setup.install), before)

    def test_a_redirect_to_plain_http_is_refused(self):
        code, work = self.run_updater(self.base["redirect"], "none")
        self.assertEqual(len(self.nginx.log_lines("redirect")), 1)
        self.assertEqual(self.nginx.log_lines("plain"), [], "nothing may go out unencrypted")
        self.assertEqual(code, 3, work.log())

    def test_a_package_on_an_untrusted_server_is_refused(self):
        before = tree_snapshot(self.setup.install)
        reports = self.reports()
        # The pristine old version matches the increment's checksums, whatever
        # the other tests did to the installation.
        code, work = self.run_updater(self.base["good"], "untrusted", self.setup.old)
        self.assertEqual(code, 6, work.log())
        self.assertEqual(self.nginx.log_lines("selfsigned"), [])
        self.assertFalse(os.path.exists(work.file("Update", "pkg-2.0.0.0.zzd")))
        self.assertNotIn("md5 of file", work.log())
        self.assertEqual(tree_snapshot(self.setup.install), before)
        self.assertTrue(wait_for(lambda: len(self.reports()) > len(reports), 10))
        self.assertEqual(self.reports(), sorted(reports + [(3006, "untrusted")]))


if __name__ == "__main__":
    unittest.main()
