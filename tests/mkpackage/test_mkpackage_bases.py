#!/usr/bin/env python3
"""Several bases in one call: one package and one reply per base, each the
same as a call for that base alone, with a patch between the same two
contents made once; the reply of each base is named by the version code its
clients send."""

import os
import shutil
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from test_mkpackage import NEW, OLD, md5, run_cli, write_tree  # noqa: E402
from test_mkpackage_release_checks import program, version_info  # noqa: E402
import mkpackage  # noqa: E402
import pkg_diff  # noqa: E402


def with_updater(files, code):
    return dict(files, **{"Update.exe": program(version_info(str(code), code)),
                          "global.dll": b"g", "Downloader/d.txt": b"d"})


# 1.5.0.0 changed other files than 2.0.0.0 does: zemora.exe and sub/lib.dll
# are the same in both bases, so their patches can be shared.
V1 = with_updater(OLD, 190)
V15 = with_updater(dict(OLD, **{"removed.txt": b"changed in 1.5\n", "sub/keep.txt": b"1.5\n"}),
                   191)
V2 = with_updater(NEW, 192)


class SeveralBasesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="mkpackage-bases-")
        cls.addClassCleanup(shutil.rmtree, cls.root, True)
        cls.releases = os.path.join(cls.root, "releases")
        cls.old = {version: write_tree(os.path.join(cls.releases, version), files)
                   for version, files in (("1.0.0.0", V1), ("1.5.0.0", V15))}
        cls.new = write_tree(os.path.join(cls.root, "2.0.0.0"), V2)
        cls.tool = os.path.join(cls.root, "patch.exe")
        with open(cls.tool, "wb") as stream:
            stream.write(b"MZ patch tool")

    def folder(self):
        path = tempfile.mkdtemp(dir=self.root)
        return path

    def read(self, path):
        with open(path, "rb") as stream:
            return stream.read()

    def cli(self, output, *bases):
        return run_cli("--new", self.new, "--new-version", "2.0.0.0", "--channel", "stable",
                       "--url", "http://placeholder/pkg", "--output", output,
                       "--version-code", "192", "--patch-tool", self.tool, *bases)

    def test_each_base_gets_the_package_it_would_get_alone(self):
        made = []
        original = pkg_diff.patch_candidates

        def counted(old_full, new_full, *rest):
            made.append((os.path.basename(new_full), md5(self.read(old_full))))
            return original(old_full, new_full, *rest)
        pkg_diff.patch_candidates = counted
        self.addCleanup(setattr, pkg_diff, "patch_candidates", original)
        out = self.folder()
        bases = [mkpackage.Base(self.old[version], version,
                                os.path.join(out, version + ".zzd"))
                 for version in ("1.0.0.0", "1.5.0.0")]
        results = mkpackage.build_packages(bases, self.new, "2.0.0.0", "stable",
                                           "http://placeholder/pkg", patch_tool=self.tool,
                                           verify=True, version_code=192)
        self.assertEqual(len(made), len(set(made)))
        names = [name for name, _ in made]
        self.assertEqual([names.count(name) for name in ("zemora.exe", "lib.dll", "Update.exe")],
                         [1, 1, 2])
        for base, result in zip(bases, results):
            alone = os.path.join(out, "alone.zzd")
            again = mkpackage.build_package(base.folder, self.new, base.version, "2.0.0.0",
                                            "stable", "http://placeholder/pkg", alone,
                                            patch_tool=self.tool, version_code=192)
            self.assertEqual(self.read(base.output), self.read(alone), base.version)
            self.assertEqual(result.reply, again.reply)
            self.assertEqual(result.checksums, again.checksums)
        self.assertNotEqual(results[0].checksums, results[1].checksums)

    def test_command_line_writes_a_package_and_reply_per_base_code(self):
        out = self.folder()
        done = self.cli(out, "--old", self.old["1.0.0.0"], "--old-version", "1.0.0.0",
                        "--old", self.old["1.5.0.0"], "--old-version", "1.5.0.0")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(sorted(os.listdir(out)), [
            "reply-from-190.xml", "reply-from-191.xml", "zemora-2.0.0.0-from-1.0.0.0.zzd",
            "zemora-2.0.0.0-from-1.5.0.0.zzd"])
        for code, version, files in ((190, "1.0.0.0", V1), (191, "1.5.0.0", V15)):
            increment = ET.parse(os.path.join(out, "reply-from-%d.xml" % code)).find("increment")
            package = self.read(os.path.join(out, "zemora-2.0.0.0-from-%s.zzd" % version))
            self.assertEqual(increment.findtext("md5"), md5(package))
            listed = {entry.get("path"): entry.get("checksum")
                      for entry in increment.find("checksum")}
            self.assertEqual(listed["Update.exe"], md5(files["Update.exe"]))
        # A folder of old releases names the same bases.
        again = self.folder()
        done = self.cli(again, "--old-releases", self.releases)
        self.assertEqual(done.returncode, 0, done.stderr)
        for name in os.listdir(out):
            self.assertEqual(self.read(os.path.join(again, name)),
                             self.read(os.path.join(out, name)), name)

    def test_refusals(self):
        no_updater = write_tree(os.path.join(self.root, "no-updater"), OLD)
        same_code = write_tree(os.path.join(self.root, "same-code"),
                               with_updater(dict(OLD, **{"a.txt": b"a"}), 190))
        junk = os.path.join(self.root, "junk-releases")
        write_tree(os.path.join(junk, "1.0.0.0"), V1)
        write_tree(os.path.join(junk, "latest"), V1)
        one, two = ["--old", self.old["1.0.0.0"], "--old-version", "1.0.0.0"], \
            ["--old", self.old["1.5.0.0"], "--old-version", "1.5.0.0"]
        out = self.folder()
        cases = [
            ("one reply file for several bases", [out] + one + two + ["--reply", "r.xml"], 2,
             "leave out --reply"),
            ("--old without its version", [out] + one + two + ["--old", self.old["1.5.0.0"]],
             2, "one --old-version per --old"),
            ("output not a folder", [os.path.join(out, "p.zzd")] + one + two, 1,
             "existing folder"),
            ("a base whose clients' code is unknown",
             [out] + one + ["--old", no_updater, "--old-version", "1.2.0.0"], 1,
             "has no Update.exe"),
            ("two bases the service cannot tell apart",
             [out] + one + ["--old", same_code, "--old-version", "1.2.0.0"], 1,
             "same version code (190, 190)"),
            ("a release folder not named by a version", [out, "--old-releases", junk], 1,
             "named by its version"),
        ]
        for what, args, status, message in cases:
            done = self.cli(*args)
            self.assertEqual(done.returncode, status, (what, done.stderr))
            self.assertIn(message, done.stderr, what)
        self.assertEqual(os.listdir(out), [])


if __name__ == "__main__":
    unittest.main()
