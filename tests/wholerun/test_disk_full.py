"""Whole runs of an incremental update on a drive that fills up in one phase
each: the work folder on a small drive (download, unpacking, base copy,
patching), then the install folder on it (final move, executables). Each
failure names the phase with the system error (112, not enough space),
leaves the installed application as it was, and once space is freed the
next run succeeds.

The small drive is a tmpfs mounted for the test and mapped as a drive letter
of the test's own Wine prefix; without the right to mount, the test skips."""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.environ.get("ZEMORA_SOURCE_DIR", os.path.join(HERE, "../..")),
                                "tools", "mkpackage"))
from harness import WorkFolder, program, win_path, wine_env  # noqa: E402
from install_fixture import (cut_package, make_new_version, make_old_version, same_tree,  # noqa: E402
                             remove_product_key, set_install_dir, tree_snapshot, write)
import mkpackage  # noqa: E402,F401
from pkg_container import extract_archive, read_container  # noqa: E402
from updateservice import UpdateService  # noqa: E402

PAGE = 4096
DRIVE_SIZE = 24 << 20


def pages(n):
    return (n + PAGE - 1) // PAGE * PAGE


def tree_bytes(folder):
    return sum(pages(os.path.getsize(os.path.join(r, n))) for r, _, names in os.walk(folder) for n in names)


class SmallDrive:
    """A tmpfs mapped as a free drive letter of the Wine prefix."""

    def __init__(self):
        self.mount = tempfile.mkdtemp(prefix="zemora-drive-")
        done = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%d" % DRIVE_SIZE, "tmpfs", self.mount],
                              capture_output=True, text=True)
        if done.returncode != 0:
            os.rmdir(self.mount)
            raise unittest.SkipTest("cannot mount a tmpfs: " + (done.stderr.strip() or str(done.returncode)))
        devices = os.path.join(os.environ["WINEPREFIX"], "dosdevices")
        for letter in "yxwvu":
            self.link = os.path.join(devices, letter + ":")
            if not os.path.lexists(self.link):
                os.symlink(self.mount, self.link)
                self.letter = letter.upper() + ":"
                return
        self.close()
        raise unittest.SkipTest("no free drive letter in the Wine prefix")

    def path(self, *parts):
        return os.path.join(self.mount, *parts)

    def windows(self, *parts):
        return "\\".join([self.letter] + list(parts))

    def leave_free(self, amount):
        """Fills the drive with ballast until `amount` bytes are free."""
        stat = os.statvfs(self.mount)
        free = stat.f_bavail * stat.f_frsize
        with open(self.path("ballast"), "wb") as f:
            f.write(b"\0" * (free - pages(amount)))

    def free_ballast(self):
        os.remove(self.path("ballast"))

    def clear(self):
        for name in os.listdir(self.mount):
            p = self.path(name)
            shutil.rmtree(p) if os.path.isdir(p) else os.remove(p)

    def close(self):
        if getattr(self, "link", None) and os.path.islink(self.link):
            os.remove(self.link)
        subprocess.run(["umount", self.mount], check=False)
        os.rmdir(self.mount)


class DiskFullTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.drive = SmallDrive()
        cls.root = tempfile.mkdtemp(prefix="zemora-full-")
        cls.old = os.path.join(cls.root, "old")
        cls.new = os.path.join(cls.root, "new")
        make_old_version(cls.old)
        make_new_version(cls.old, cls.new)
        # Big enough to fail alone: a new main program and a new data file.
        write(os.path.join(cls.new, "zemora.exe"), b"MZ new main program " + os.urandom(300000))
        write(os.path.join(cls.new, "data", "large.bin"), os.urandom(1500000))
        cls.service = UpdateService({})
        cls.url = cls.service.start()
        out = os.path.join(cls.root, "out")
        os.makedirs(out)
        package, config = cut_package(cls.old, cls.new, out, cls.url + "/packages/pkg-2.0.0.0.zzd")
        cls.service.set_config(config)
        with open(package, "rb") as f:
            data = f.read()
        cls.package_bytes = pages(len(data))
        unpacked = os.path.join(cls.root, "unpacked")
        for i, sub in enumerate(read_container(data).subpackages):
            extract_archive(sub, unpacked, "part %d" % i)
        cls.unpacked_bytes = tree_bytes(unpacked)
        cls.base_bytes = tree_bytes(cls.old)
        cls.new_bytes = tree_bytes(cls.new)

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        cls.drive.close()
        remove_product_key()
        shutil.rmtree(cls.root, ignore_errors=True)

    def tearDown(self):
        self.drive.clear()

    def run_updater(self, work_env, install):
        env = dict(work_env, ZEMORA_UPDATE_SERVICE=self.url, ZEMORA_STAT_SERVICE=self.url)
        return subprocess.run(["wine", program("Update.exe"), "--parent=1", "--channel=abc",
                               "--update_path=" + install + "\\"],
                              env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=300).returncode

    def fill_and_retry(self, install, install_windows, work_env, log, free, expected_code, lines):
        """Runs with `free` bytes left on the drive, checks the failure (`lines`
        all in the log, or a tuple of such lists, one of which must be), then
        frees the space and runs again."""
        set_install_dir(install_windows)
        before = tree_snapshot(install)
        self.drive.leave_free(free)
        code = self.run_updater(work_env, install_windows)
        text = log()
        self.assertEqual(code, expected_code, text)
        choices = lines if isinstance(lines, tuple) else (lines,)
        self.assertTrue(any(all(line in text for line in choice) for choice in choices), text)
        self.assertEqual(tree_snapshot(install), before, text)
        # The report keeps the check's code and adds the install's own result.
        installed = re.findall(r"DoIncrementInstall result: (\d+)", text)
        report = self.service.stats()[-1]
        self.assertEqual(report["code"], 3000 + expected_code)
        self.assertEqual(report["query"].get("installResult"), installed[-1] if installed else None)
        self.drive.free_ballast()
        code = self.run_updater(work_env, install_windows)
        text = log()
        self.assertEqual(code, 0, text)
        self.assertEqual(self.service.stats()[-1]["query"].get("installResult"), "0")
        self.assertIn("DoIncrementInstall result: 0", text)
        self.assertTrue(same_tree(os.path.join(install, "2.0.0.0"), self.new), text)
        self.assertTrue(same_tree(os.path.join(install, "1.0.0.0"), self.old), text)

    def test_work_folder_fills_up(self):
        p, u, b = self.package_bytes, self.unpacked_bytes, self.base_bytes
        cases = [
            ("download", p // 2, 6, ["package download failed: error 112"]),
            ("unpacking", p + u // 2, 0, ["cannot write an unpacked file: 112", "extract setup.xml failed",
                                          "DoIncrementInstall result: 13"]),
            # The payload is unpacked while the base is copied: either may be
            # the one that finds the drive full.
            ("base copy", p + u + b // 2, 0, (["did not arrive whole: 112", "copy base files failed",
                                               "DoIncrementInstall result: 15"],
                                              ["cannot write an unpacked file: 112", "extract setup.xml failed",
                                               "DoIncrementInstall result: 13"])),
            ("patching", p + u + b + 700000, 0, ["large.bin failed: 112", "DoIncrementInstall result: 19"]),
        ]
        for phase, free, code, lines in cases:
            with self.subTest(phase):
                self.drive.clear()
                install = os.path.join(self.root, "install-" + phase.replace(" ", "-"))
                shutil.copytree(self.old, install)
                os.makedirs(self.drive.path("work"))
                open(self.drive.path("work", "Update.log"), "wb").close()

                def log():
                    with open(self.drive.path("work", "Update.log"), "rb") as f:
                        return f.read().decode("latin-1")
                work_env = wine_env(ZEMORA_WORK_DIR=self.drive.windows("work"))
                self.fill_and_retry(install, win_path(install), work_env, log, free, code, lines)

    def test_install_folder_fills_up(self):
        n = self.new_bytes
        zemora_new = pages(os.path.getsize(os.path.join(self.new, "zemora.exe")))
        cases = [
            ("final move", n // 2, ["did not arrive whole: 112", "move folder from ",
                                    "DoIncrementInstall result: 23"]),
            ("executables", n + zemora_new // 3,
             ["copy zemora.exe to upper folder failed: 112", "copy zemora_new.exe to upper folder failed: 112",
              "DoIncrementInstall result: 20"]),
        ]
        for phase, free, lines in cases:
            with self.subTest(phase):
                self.drive.clear()
                work = WorkFolder()
                self.addCleanup(work.cleanup)
                install = self.drive.path("Zemora")
                shutil.copytree(self.old, install)
                self.fill_and_retry(install, self.drive.windows("Zemora"), work.env(), work.log, free, 0, lines)


if __name__ == "__main__":
    unittest.main()
