"""An updater built for another version code (as each release's is) asks
with that code, takes only offers above it, reports it, and carries it in
its version resource."""
import os
import re
import shutil
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("ZEMORA_SOURCE_DIR", os.path.join(HERE, "../.."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "updateservice"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "wholerun"))

from harness import BIN_DIR, WorkFolder, wine_env, win_path  # noqa: E402
from updateservice import UpdateService  # noqa: E402
import subprocess  # noqa: E402

CODE = 201


def resource_code(path):
    with open(path, "rb") as f:
        text = f.read().decode("utf-16le", "replace")
    return re.search(r"VersionCode\x00+(\d+)", text).group(1)


class VersionCodeBuildTest(unittest.TestCase):
    def setUp(self):
        self.work = WorkFolder()
        self.addCleanup(self.work.cleanup)
        # Beside global.dll, as in an install folder.
        self.folder = self.work.file("app")
        os.makedirs(self.folder)
        shutil.copy(os.path.join(BIN_DIR, "code-%d" % CODE, "Update.exe"), self.folder)
        shutil.copy(os.path.join(BIN_DIR, "global.dll"), self.folder)
        self.service = UpdateService({})
        self.base = self.service.start()
        self.addCleanup(self.service.stop)

    def run_updater(self, offered):
        self.service.set_config({"replies": {"abc": (
            "<update><updatable>true</updatable><url>%s/packages/p.exe</url><md5>00</md5>"
            "<version_code>%d</version_code></update>" % (self.base, offered))}})
        env = self.work.env(ZEMORA_UPDATE_SERVICE=self.base, ZEMORA_STAT_SERVICE=self.base)
        return subprocess.run(["wine", os.path.join(self.folder, "Update.exe"), "--parent=1",
                               "--channel=abc"], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=120).returncode

    def test_the_build_code_is_used_throughout(self):
        self.assertEqual(resource_code(os.path.join(self.folder, "Update.exe")), str(CODE))
        self.assertEqual(resource_code(os.path.join(BIN_DIR, "Update.exe")), "186")
        self.assertEqual(self.run_updater(CODE), 0)
        self.assertIn("update version_code is smaller than current version", self.work.log())
        self.assertEqual(self.run_updater(CODE + 1), 6)
        queries = [r for r in self.service.requests() if r.startswith("/v2/update/ostrel")]
        self.assertEqual(queries, ["/v2/update/ostrel?versionCode=%d&versionName=general"
                                   "&channel=abc" % CODE] * 2)
        self.assertEqual([r for r in self.service.requests() if r.startswith("/packages/")],
                         ["/packages/p.exe"])
        self.assertEqual([s["query"]["versionCode"] for s in self.service.stats()], [str(CODE)])


if __name__ == "__main__":
    unittest.main()
