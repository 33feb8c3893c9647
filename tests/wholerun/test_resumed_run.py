"""A whole update run through nginx configured as deploy/ configures it,
with the package transfer cut part-way by the network: the updater continues
it with a range request and installs the new version in the same run."""
import os
import shutil
import subprocess
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from cutting_proxy import CuttingProxy  # noqa: E402
from harness import SOURCE_DIR, WorkFolder, run_windows, win_path  # noqa: E402
from install_fixture import Installation, cut_package, registry_value, same_tree  # noqa: E402
from nginx_instance import Nginx, nginx_available, readable_temp_folder  # noqa: E402

PUBLISH = os.path.join(SOURCE_DIR, "tools", "publish", "publish.py")


@unittest.skipUnless(nginx_available(), "nginx is not installed (scripts/setup.sh installs it)")
class ResumedRunTest(unittest.TestCase):
    def setUp(self):
        self.folder = readable_temp_folder("zemora-resumed-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        tree = os.path.join(self.folder, "tree")
        nginx = self.nginx = Nginx(os.path.join(self.folder, "nginx"))
        port = nginx.add_server("update", None, update_tree=tree)
        stat_port = nginx.add_server("stat", None, stats=True)
        self.stat_base = "http://127.0.0.1:%d" % stat_port

        self.setup = Installation()
        self.addCleanup(self.setup.cleanup)
        package, config = cut_package(self.setup.old, self.setup.new, self.setup.out,
                                      "http://placeholder/pkg-2.0.0.0.zzd")
        self.package_size = os.path.getsize(package)
        self.proxy = CuttingProxy(port, "/packages/", self.package_size // 2).start()
        self.addCleanup(self.proxy.stop)
        self.base = "http://127.0.0.1:%d" % self.proxy.port
        reply = os.path.join(self.folder, "reply.xml")
        with open(reply, "w", encoding="utf-8") as f:
            f.write(config["replies"]["abc"])
        subprocess.run([sys.executable, PUBLISH, "--tree", tree, "--channel", "abc",
                        "--reply", reply, "--package", package, "--base-url", self.base],
                       check=True, stdout=subprocess.DEVNULL)
        nginx.start()
        self.addCleanup(nginx.stop)

    def test_a_cut_package_transfer_resumes_and_installs(self):
        work = WorkFolder()
        self.addCleanup(work.cleanup)
        env = work.env(ZEMORA_UPDATE_SERVICE=self.base, ZEMORA_STAT_SERVICE=self.stat_base)
        args = ["--parent=1", "--channel=abc", "--update_path=" + win_path(self.setup.install) + "\\"]
        code, _ = run_windows("Update.exe", args, env=env, timeout=120)
        self.assertEqual(code, 0, work.log())
        self.assertEqual(self.proxy.cuts, 1)
        self.assertEqual(work.log().count("package download attempt broke off, trying again"), 1)
        package_lines = [l for l in self.nginx.log_lines("update") if "GET /packages/" in l]
        self.assertEqual(len(package_lines), 2, package_lines)
        self.assertIn('" 200 ', package_lines[0])
        self.assertIn('" 206 ', package_lines[1])  # the rest, not the whole again
        # The package crossed once, plus the reply and the response heads.
        self.assertLess(self.proxy.bytes_to_client, self.package_size + 16384)
        self.assertTrue(same_tree(os.path.join(self.setup.install, "2.0.0.0"), self.setup.new))
        self.assertEqual(registry_value("HKCU\\Software\\Varnholt\\Zemora", "Version"), "2.0.0.0")
        self.assertFalse(os.path.exists(work.file("Update", "pkg-2.0.0.0.zzd.tdl")))


if __name__ == "__main__":
    unittest.main()
