"""Incremental installs that fail (or must not) at one step each, through
DoIncrementInstall over a real install folder in both layouts: the reported
result, the log line, and what the install folder holds afterwards."""
import os
import shutil
import sys
import tempfile
import re
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("ZEMORA_SOURCE_DIR", os.path.join(HERE, "../.."))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "wholerun"))
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "mkpackage"))
from install_fixture import (container, install_package, same_tree,  # noqa: E402
                             tree_snapshot, versions_and_package)
import mkpackage  # noqa: E402,F401
from pkg_container import extract_archive, make_archive, read_container  # noqa: E402


def same_bytes(a, b):
    with open(a, "rb") as x, open(b, "rb") as y:
        return x.read() == y.read()


class InstallCasesTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="zemora-install-cases-")
        cls.old, cls.new, package = versions_and_package(cls.root)
        with open(package, "rb") as f:
            cls.package = f.read()
        cls.versioned = os.path.join(cls.root, "versioned")
        shutil.copytree(cls.old, os.path.join(cls.versioned, "1.0.0.0"))
        for name in ("zemora.exe", "Uninst.exe"):
            shutil.copy(os.path.join(cls.old, name), os.path.join(cls.versioned, name))

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.root, ignore_errors=True)

    def install(self, base, change=None, hold=None, package=None):
        """Installs over a copy of `base`; returns (result, log, install folder,
        whether the install folder is unchanged)."""
        result, log, install, work, unchanged = install_package(
            self.root, base, package or self.package, change, hold)
        self.assertFalse(os.path.exists(os.path.join(work, "Update", "Zemora")), log)
        return result, log, install, unchanged

    def test_failures_leave_the_install_folder_as_it_was(self):
        def remove(name):
            def change(install):
                target = os.path.join(install, name)
                shutil.rmtree(target) if os.path.isdir(target) else os.remove(target)
            return change

        def block_partial_folder(install):
            with open(os.path.join(install, "2.0.0.0.partial"), "w") as f:
                f.write("in the way")
        cases = [
            ("no zlib1.dll", self.old, remove("zlib1.dll"), None, 25, "cannot copy zlib1.dll"),
            ("no runtime folder", self.old, remove("Microsoft.VC90.CRT"), None, 26,
             "copy vccrt dir for patch.exe failed"),
            ("move blocked", self.old, block_partial_folder, None, 23, "move folder from "),
            ("flat, uninstaller in use", self.old, None, "Uninst.exe", 20,
             "copy Uninst.exe to upper folder failed: 32"),
            ("versioned, uninstaller in use", self.versioned, None, "Uninst.exe", 20,
             "copy Uninst.exe to upper folder failed: 32"),
        ]
        for name, base, change, hold, expected, line in cases:
            with self.subTest(name):
                result, log, install, unchanged = self.install(base, change, hold)
                self.assertEqual(result, expected, log)
                self.assertIn(line, log)
                self.assertIn("DoIncrementInstall result: %d" % expected, log)
                self.assertTrue(unchanged, log)

    def test_running_main_program_in_the_flat_layout(self):
        result, log, install, _ = self.install(self.old, hold="zemora.exe")
        self.assertEqual(result, 0, log)
        self.assertIn("copy zemora.exe to upper folder failed: 32", log)
        self.assertTrue(same_bytes(os.path.join(install, "zemora.exe"), os.path.join(self.old, "zemora.exe")))
        self.assertTrue(same_bytes(os.path.join(install, "zemora_new.exe"), os.path.join(self.new, "zemora.exe")))
        self.assertTrue(same_bytes(os.path.join(install, "Uninst.exe"), os.path.join(self.new, "Uninst.exe")))
        self.assertTrue(same_tree(os.path.join(install, "1.0.0.0"), self.old))
        self.assertTrue(same_tree(os.path.join(install, "2.0.0.0"), self.new))
        self.assertEqual(sorted(os.listdir(install)),
                         ["1.0.0.0", "2.0.0.0", "Uninst.exe", "zemora.exe", "zemora_new.exe"])

    def test_read_only_files_are_installed_in_both_layouts(self):
        def read_only(folder):
            def change(install):
                for rel in ("data/notes.txt", "Downloader/downloader.txt"):
                    os.chmod(os.path.join(install, folder, rel), 0o444)
            return change
        for base, folder in ((self.old, ""), (self.versioned, "1.0.0.0")):
            with self.subTest(folder or "flat"):
                result, log, install, _ = self.install(base, read_only(folder))
                self.assertEqual(result, 0, log)
                self.assertTrue(same_tree(os.path.join(install, "2.0.0.0"), self.new), log)
                self.assertTrue(same_tree(os.path.join(install, "1.0.0.0"), self.old), log)

    def test_an_older_successor_of_the_main_program_goes_with_the_old_version(self):
        def successor(install):
            shutil.copy(os.path.join(install, "zemora.exe"), os.path.join(install, "zemora_new.exe"))
        result, log, install, _ = self.install(self.old, successor)
        self.assertEqual(result, 0, log)
        self.assertEqual(sorted(os.listdir(install)), ["1.0.0.0", "2.0.0.0", "Uninst.exe", "zemora.exe"])
        self.assertTrue(same_bytes(os.path.join(install, "1.0.0.0", "zemora_new.exe"),
                                   os.path.join(self.old, "zemora.exe")))

    def test_leftovers_of_a_killed_run_never_end_up_in_the_new_version(self):
        def leftovers(install):
            # A final move and a reshaping cut short, a staged main program,
            # and the empty base-version folder an older updater left.
            shutil.copytree(os.path.join(self.new, "data"), os.path.join(install, "2.0.0.0", "data"))
            shutil.copytree(os.path.join(self.new, "data"), os.path.join(install, "2.0.0.0.partial", "data"))
            os.makedirs(os.path.join(install, "1.0.0.0.partial"))
            os.makedirs(os.path.join(install, "1.0.0.0"))
            shutil.copy(os.path.join(self.new, "zemora.exe"), os.path.join(install, "zemora.exe.tmp"))
        result, log, install, _ = self.install(self.old, leftovers)
        self.assertEqual(result, 0, log)
        self.assertIn("1.0.0.0\\ removed", log)
        self.assertTrue(same_tree(os.path.join(install, "2.0.0.0"), self.new), log)
        self.assertTrue(same_tree(os.path.join(install, "1.0.0.0"), self.old), log)
        self.assertEqual(sorted(os.listdir(install)), ["1.0.0.0", "2.0.0.0", "Uninst.exe", "zemora.exe"])

    def test_a_journal_without_its_version_folder_is_dropped(self):
        def cut_short(install):
            shutil.copytree(self.new, os.path.join(install, "2.0.0.0.partial"))
            with open(os.path.join(install, "zemora-update.journal"), "w") as f:
                f.write("version=2.0.0.0\nbase=1.0.0.0\nchannel=abc\nflat=1\n")
        result, log, install, _ = self.install(self.old, cut_short)
        self.assertEqual(result, 0, log)
        self.assertIn("is not there, install abandoned", log)
        self.assertTrue(same_tree(os.path.join(install, "2.0.0.0"), self.new), log)
        self.assertEqual(sorted(os.listdir(install)), ["1.0.0.0", "2.0.0.0", "Uninst.exe", "zemora.exe"])

    def test_a_finished_install_run_again_stays_in_place(self):
        box = tempfile.mkdtemp(prefix="done-", dir=self.root)
        result, log, install, _ = self.install(self.old)
        self.assertEqual(result, 0, log)
        shutil.rmtree(box)
        shutil.copytree(install, box)
        result, log, again, _ = self.install(box)
        self.assertEqual(result, 0, log)
        self.assertIn("version 2.0.0.0 is already installed", log)
        self.assertEqual(tree_snapshot(again), tree_snapshot(box))

    def test_a_package_whose_version_is_its_base_is_refused(self):
        first, second = read_container(self.package).subpackages
        folder = os.path.join(self.root, "same-version")
        extract_archive(first, folder, "manifest")
        manifest = os.path.join(folder, "config", "setup.xml")
        with open(manifest, encoding="latin-1") as f:
            text = f.read()
        start = text.index("<info")
        end = text.index(">", start)
        # The new version named like its base, 1.0.0.0.
        info = re.sub(r'tod(\d)="\d+"', lambda m: 'tod%s="%d"' % (m.group(1), m.group(1) == "1"),
                      text[start:end])
        with open(manifest, "w", encoding="latin-1") as f:
            f.write(text[:start] + info + text[end:])
        make_archive(folder, ["config/setup.xml"], folder + ".7z")
        with open(folder + ".7z", "rb") as f:
            data = container([f.read(), second])
        result, log, _, unchanged = self.install(self.old, package=data)
        self.assertEqual(result, 13, log)
        self.assertIn("version 1.0.0.0 is the base version in setup.xml", log)
        self.assertTrue(unchanged)


if __name__ == "__main__":
    unittest.main()
