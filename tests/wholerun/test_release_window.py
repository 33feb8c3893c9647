"""Increments from the last two releases: each release is cut with mkpackage
from the two before it in one call and published with a reply per version
code, beside a full installer. Clients of each older release in the window
fetch the increment from their own version and never the full installer; an
up-to-date client fetches nothing."""
import os
import shutil
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from harness import wait_for, win_path  # noqa: E402
from install_fixture import (registry_value, same_tree, set_install_dir,  # noqa: E402
                             set_installed_version, write)
from nginx_instance import nginx_available  # noqa: E402
import test_three_releases as releases  # noqa: E402

KEPT = 2
FULL_INSTALLER = "ZemoraSetup-%s.exe"


@unittest.skipUnless(nginx_available(), "nginx is not installed (scripts/setup.sh installs it)")
class ReleaseWindowTest(releases.ReleaseServiceCase):
    def publish_release(self, folders, index):
        """Cuts release `index` from the KEPT releases before it and
        publishes a reply per base code; the latest increment answers
        every other code."""
        version, code, _ = releases.RELEASES[index]
        bases = list(range(max(0, index - KEPT), index))
        out = os.path.join(self.folder, "out-" + version)
        os.makedirs(out)
        full = os.path.join(out, FULL_INSTALLER % version)
        write(full, b"MZ full installer " + version.encode())
        arguments = ["--new", folders[index], "--new-version", version, "--version-code",
                     str(code), "--channel", "stable", "--url", "https://placeholder/pkg",
                     "--full-url", "https://placeholder/full", "--full-package", full,
                     "--patch-tool", os.path.join(folders[index], "patch.exe"),
                     "--release-key", os.path.join(releases.KEYS, "test_release.key"),
                     "--key-list", self.key_list]
        for base in bases:
            arguments += ["--old", folders[base], "--old-version", releases.RELEASES[base][0]]
        if len(bases) == 1:
            base_code = releases.RELEASES[bases[0]][1]
            arguments += ["--output", os.path.join(out, "zemora-%s-from-%s.zzd" % (
                version, releases.RELEASES[bases[0]][0])),
                "--reply", os.path.join(out, "reply-from-%d.xml" % base_code)]
        else:
            arguments += ["--output", out]
        self.tool(releases.MKPACKAGE, *arguments)
        publish = ["--tree", self.tree, "--base-url", self.service, "--channel", "stable",
                   "--keep", str(KEPT), "--package", full]
        for base in bases:
            base_code = releases.RELEASES[base][1]
            publish += ["--reply-from", str(base_code),
                        os.path.join(out, "reply-from-%d.xml" % base_code),
                        "--package", os.path.join(out, "zemora-%s-from-%s.zzd" % (
                            version, releases.RELEASES[base][0]))]
        latest = releases.RELEASES[bases[-1]][1]
        self.tool(releases.PUBLISH, "--reply", os.path.join(out, "reply-from-%d.xml" % latest),
                  *publish)

    def update(self, install, running, base_version, folder):
        """Runs the client's updater once; it must fetch the increment cut
        from its own version alone and install the release."""
        version = os.path.basename(folder)[len("release-"):]
        fetched = len(self.package_requests())
        reports = len(self.nginx.log_lines("stats"))
        installs = self.work.log().count("DoIncrementInstall result: 0")
        # One Wine user holds both installations: each gets back the
        # registry its own install left.
        set_install_dir(win_path(install))
        set_installed_version(base_version)
        # The release's own updater replaces the running one and finishes (21).
        self.assertEqual(self.start_updater(running), 21, self.work.log())
        self.assertTrue(wait_for(lambda: len(self.nginx.log_lines("stats")) > reports, 180),
                        self.work.log())
        requests = self.package_requests()[fetched:]
        self.assertEqual(len(requests), 1, requests)
        self.assertIn("/zemora-%s-from-%s.zzd " % (version, base_version), requests[0])
        self.assertEqual(self.work.log().count("DoIncrementInstall result: 0"), installs + 1,
                         self.work.log())
        self.assertTrue(same_tree(os.path.join(install, version), folder))
        self.assertEqual(registry_value(releases.PRODUCT_KEY, "Version"), version)
        return os.path.join(install, version)

    def test_clients_of_each_kept_release_get_their_own_increment(self):
        folders = self.make_releases()
        # Two installations, each flat as its full installer left it.
        first = os.path.join(self.folder, "Zemora-1")
        second = os.path.join(self.folder, "Zemora-2")
        shutil.copytree(folders[0], first)
        shutil.copytree(folders[1], second)

        for index in (1, 2):
            self.publish_release(folders, index)
        running = self.update(first, first, "1.0.0.0", folders[2])

        self.publish_release(folders, 3)
        self.update(second, second, "2.0.0.0", folders[3])
        running = self.update(first, running, "3.5.0.0", folders[3])

        # Up to date: its own code has no reply, and the channel's offers
        # nothing above it.
        fetched = len(self.package_requests())
        self.assertEqual(self.start_updater(running), 0, self.work.log())
        self.assertEqual(len(self.package_requests()), fetched)
        self.assertFalse([line for line in self.package_requests()
                          if "ZemoraSetup" in line])
        queries = [line for line in self.nginx.log_lines("update") if "ostrel?" in line]
        codes = [line.split("versionCode=")[1].split("&")[0] for line in queries]
        self.assertEqual(codes, ["186", "201", "202", "203"])


if __name__ == "__main__":
    unittest.main()
