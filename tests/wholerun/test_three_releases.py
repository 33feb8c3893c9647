"""Release after release, as docs/releasing.md tells a release engineer:
three consecutive releases, each with an Update.exe of its own version code,
cut with mkpackage and published with publish.py into a release tree that
nginx serves. One client, installed flat at 1.0.0.0, is updated through all
three by the updater of the version it runs, started as the main application
starts it; after each, a check finds nothing to do and fetches nothing."""
import os
import shutil
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from harness import BIN_DIR, SOURCE_DIR, WorkFolder, wait_for, win_path, wine_env  # noqa: E402
from install_fixture import (make_old_version, registry_value, remove_product_key,
                             set_installed_version,  # noqa: E402
                             same_tree, set_install_dir, write)
from nginx_instance import Nginx, nginx_available, readable_temp_folder  # noqa: E402

MKPACKAGE = os.path.join(SOURCE_DIR, "tools", "mkpackage", "mkpackage.py")
PUBLISH = os.path.join(SOURCE_DIR, "tools", "publish", "publish.py")
TRUST = os.path.join(SOURCE_DIR, "tools", "trust", "trust.py")
KEYS = os.path.join(SOURCE_DIR, "tests", "keys")
PRODUCT_KEY = "HKCU\\Software\\Varnholt\\Zemora"
# (version, the version code its Update.exe was built with, a file it drops)
RELEASES = [("1.0.0.0", 186, None), ("2.0.0.0", 201, "data/notes.txt"),
            ("3.5.0.0", 202, "data/added-2.0.0.0.txt"), ("4.0.0.0", 203, "obsolete.txt")]


def updater_of(code):
    if code == 186:
        return os.path.join(BIN_DIR, "Update.exe")
    return os.path.join(BIN_DIR, "code-%d" % code, "Update.exe")


def make_release(folder, previous, version, code, dropped):
    """The application as the vendor's build leaves it: the previous release
    with some files changed, one added, one gone, and this release's updater."""
    if previous:
        shutil.copytree(previous, folder)
        with open(os.path.join(folder, "data", "big.bin"), "r+b") as f:
            f.seek(code * 1000 % 250000)
            f.write(("changed in %s" % version).encode() * 50)
        write(os.path.join(folder, "zemora.exe"), b"MZ main program " + version.encode())
        write(os.path.join(folder, "data", "added-%s.txt" % version), "new in %s\n" % version)
        os.remove(os.path.join(folder, dropped))
    else:
        make_old_version(folder)
    shutil.copy(updater_of(code), os.path.join(folder, "Update.exe"))


class ReleaseServiceCase(unittest.TestCase):
    """nginx serving a release tree, the test release key, and the updater
    of an installed version started as the main application starts it."""

    def setUp(self):
        self.folder = readable_temp_folder("zemora-releases-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.tree = os.path.join(self.folder, "tree")
        self.nginx = Nginx(os.path.join(self.folder, "nginx"))
        port = self.nginx.add_server("update", None, update_tree=self.tree)
        stat_port = self.nginx.add_server("stat", None, stats=True)
        self.service = "http://localhost:%d" % port
        self.stat_service = "http://localhost:%d" % stat_port
        self.nginx.start()
        self.addCleanup(self.nginx.stop)
        self.addCleanup(remove_product_key)
        self.work = WorkFolder()
        self.addCleanup(self.work.cleanup)
        # Once: the root key signs the key list that names the release key.
        self.key_list = os.path.join(self.folder, "key-list.txt")
        self.tool(TRUST, "keylist", "--root-key", os.path.join(KEYS, "test_root.key"),
                  "--epoch", "1", "--key", "release", os.path.join(KEYS, "test_release.pub"),
                  str(int(time.time()) + 365 * 86400), "--output", self.key_list)

    def tool(self, script, *args):
        done = subprocess.run([sys.executable, script] + list(args), capture_output=True,
                              text=True)
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)

    def start_updater(self, folder):
        """The main application starts the Update.exe of the version it runs,
        from that version's folder; the update path defaults to it."""
        env = self.work.env(ZEMORA_UPDATE_SERVICE=self.service,
                            ZEMORA_STAT_SERVICE=self.stat_service)
        return subprocess.run(["wine", os.path.join(folder, "Update.exe"), "--parent=1",
                               "--channel=stable"], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                              timeout=300).returncode

    def package_requests(self):
        return [line for line in self.nginx.log_lines("update") if "GET /packages/" in line]

    def make_releases(self):
        folders = []
        for version, code, dropped in RELEASES:
            folders.append(os.path.join(self.folder, "release-" + version))
            make_release(folders[-1], folders[-2] if len(folders) > 1 else None, version, code,
                         dropped)
        return folders


@unittest.skipUnless(nginx_available(), "nginx is not installed (scripts/setup.sh installs it)")
class ThreeReleasesTest(ReleaseServiceCase):
    def cut_and_publish(self, old, new, old_version, version, code):
        out = os.path.join(self.folder, "out-" + version)
        os.makedirs(out)
        package = os.path.join(out, "zemora-%s.zzd" % version)
        reply = os.path.join(out, "reply.xml")
        self.tool(MKPACKAGE, "--old", old, "--new", new, "--old-version", old_version,
                  "--new-version", version, "--version-code", str(code), "--channel", "stable",
                  "--url", "https://placeholder/pkg", "--output", package, "--reply", reply,
                  "--patch-tool", os.path.join(new, "patch.exe"), "--verify",
                  "--release-key", os.path.join(KEYS, "test_release.key"),
                  "--key-list", self.key_list)
        self.tool(PUBLISH, "--tree", self.tree, "--base-url", self.service, "--reply", reply,
                  "--package", package, "--channel", "stable")

    def test_one_client_through_three_releases(self):
        folders = self.make_releases()
        install = os.path.join(self.folder, "Zemora")
        shutil.copytree(folders[0], install)
        set_install_dir(win_path(install))
        # Whatever an earlier test left, this client has the first release.
        set_installed_version(RELEASES[0][0])
        running = install  # flat: the first release lies in the install folder itself

        for i in range(1, len(RELEASES)):
            old_version, (version, code, _) = RELEASES[i - 1][0], RELEASES[i]
            with self.subTest(release=version):
                self.cut_and_publish(folders[i - 1], folders[i], old_version, version, code)
                reports = len(self.nginx.log_lines("stats"))
                # The release's own updater replaces the running one, which
                # starts it from the work folder to finish the install (21).
                self.assertEqual(self.start_updater(running), 21, self.work.log())
                self.assertTrue(wait_for(lambda: len(self.nginx.log_lines("stats")) > reports, 180),
                                self.work.log())
                self.assertIn("DoIncrementInstall result: 0", self.work.log())
                self.assertIn("signed release %s accepted" % version, self.work.log())
                self.assertTrue(same_tree(os.path.join(install, version), folders[i]))
                self.assertEqual(registry_value(PRODUCT_KEY, "Version"), version)
                self.assertTrue(same_tree(os.path.join(install, old_version), folders[i - 1]))
                for top in ("zemora.exe", "Uninst.exe"):
                    with open(os.path.join(install, top), "rb") as a, \
                            open(os.path.join(folders[i], top), "rb") as b:
                        self.assertEqual(a.read(), b.read(), top)
                running = os.path.join(install, version)

                # Up to date: the same reply offers nothing to this updater.
                fetched = len(self.package_requests())
                self.assertEqual(self.start_updater(running), 0, self.work.log())
                self.assertIn("version_code under increment not match: %d <= %d" % (code, code),
                              self.work.log())
                self.assertEqual(len(self.package_requests()), fetched)
        queries = [line for line in self.nginx.log_lines("update") if "ostrel?" in line]
        codes = [line.split("versionCode=")[1].split("&")[0] for line in queries]
        self.assertEqual(codes, ["186", "201", "201", "202", "202", "203"])


if __name__ == "__main__":
    unittest.main()
