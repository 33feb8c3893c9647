"""Update.exe killed at observed points of an incremental install, in both
layouts, over an install folder of a few hundred files. Right after each kill
the install folder must hold one complete version; an unchanged rerun must
leave the new version complete, nothing extra, and the registry naming it.

CI runs a spread of points; ZEMORA_KILL_POINTS=all runs every point and
prints the table (ZEMORA_KILL_POINTS=a,b,c runs the named ones)."""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from harness import WorkFolder, program, win_path, wine_env  # noqa: E402
from install_fixture import (cut_package, make_new_version, make_old_version, same_tree,  # noqa: E402
                             remove_product_key, set_install_dir, tree_snapshot, write)
from updateservice import UpdateService  # noqa: E402

OLD, NEW = "1.0.0.0", "2.0.0.0"
PRODUCT_KEY = "HKEY_CURRENT_USER\\Software\\Varnholt\\Zemora"
UNINSTALL_KEY = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zemora"


def make_wide_old(folder):
    """The usual old version plus 150 files at the top and 150 in subfolders."""
    make_old_version(folder)
    for i in range(150):
        write(os.path.join(folder, "res_%03d.dat" % i), ("resource %d " % i) * (20 + i))
    for p in range(10):
        for i in range(15):
            write(os.path.join(folder, "plugins", "p%02d" % p, "part_%02d.bin" % i),
                  bytes((i * 31 + p + k) % 256 for k in range(900 + 50 * i)))


def make_wide_new(old, new):
    make_new_version(old, new)
    for i in range(0, 150, 30):
        write(os.path.join(new, "res_%03d.dat" % i), ("changed resource %d " % i) * 40)
    for p in range(0, 10, 3):
        os.remove(os.path.join(new, "plugins", "p%02d" % p, "part_03.bin"))
        write(os.path.join(new, "plugins", "p%02d" % p, "added.txt"), "added to plugin %d\n" % p)


def files_at(folder):
    out = {}
    for root, _, names in os.walk(folder):
        for n in names:
            out[os.path.relpath(os.path.join(root, n), folder)] = os.path.join(root, n)
    return out


def count_files(folder):
    return sum(len(names) for _, _, names in os.walk(folder))


def size(path):
    try:
        return os.stat(path).st_size
    except OSError:
        return -1


def register_installed(box, install):
    """The registry of an installed OLD in `install`, written at once."""
    reg = os.path.join(box, "state.reg")
    with open(reg, "w", encoding="utf-16") as f:
        f.write("Windows Registry Editor Version 5.00\r\n\r\n[%s]\r\n\"InstallDir\"=\"%s\"\r\n"
                "\"Version\"=\"%s\"\r\n\r\n[%s]\r\n\"DisplayVersion\"=\"%s\"\r\n" % (
                    PRODUCT_KEY, win_path(install).replace("\\", "\\\\"), OLD,
                    UNINSTALL_KEY, OLD))
    subprocess.run(["wine", "regedit", "/S", win_path(reg)], env=wine_env(), check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class KillTest(unittest.TestCase):
    # A real program as "Uninst.exe", which the running application can hold.
    loadable_uninstaller = False

    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="zemora-kill-")
        cls.old = os.path.join(cls.root, "old")
        cls.new = os.path.join(cls.root, "new")
        make_wide_old(cls.old)
        make_wide_new(cls.old, cls.new)
        if cls.loadable_uninstaller:
            shutil.copy(program("empty_program.exe"), os.path.join(cls.old, "Uninst.exe"))
            shutil.copy(program("empty_program.exe"), os.path.join(cls.new, "Uninst.exe"))
            with open(os.path.join(cls.new, "Uninst.exe"), "ab") as f:
                f.write(b"version 2")
        cls.old_files = tree_snapshot(cls.old)
        cls.base_count = len(cls.old_files)
        cls.new_count = count_files(cls.new)
        cls.top_count = len(os.listdir(cls.old))
        cls.service = UpdateService({})
        cls.base_url = cls.service.start()
        out = os.path.join(cls.root, "out")
        os.makedirs(out)
        _, cls.config = cut_package(cls.old, cls.new, out, cls.base_url + "/packages/pkg-2.0.0.0.zzd")
        cls.service.set_config(cls.config)
        cls.main_sizes = (size(os.path.join(cls.old, "zemora.exe")),
                          size(os.path.join(cls.new, "zemora.exe")))
        cls.table = []

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        remove_product_key()
        shutil.rmtree(cls.root, ignore_errors=True)
        if cls.table:
            print("\n%-9s %-28s %-7s %-9s %-7s %s" % ("layout", "point", "killed", "after", "rerun", "end"))
            for row in cls.table:
                print("%-9s %-28s %-7s %-9s %-7s %s" % row)

    # -- one point ---------------------------------------------------------

    def prepare(self, layout):
        box = tempfile.mkdtemp(prefix=layout + "-", dir=self.root)
        install = os.path.join(box, "Zemora")
        if layout == "flat":
            shutil.copytree(self.old, install)
            update_path = install
        else:
            shutil.copytree(self.old, os.path.join(install, OLD))
            for name in ("zemora.exe", "Uninst.exe"):
                shutil.copy(os.path.join(self.old, name), os.path.join(install, name))
            update_path = os.path.join(install, OLD)
        register_installed(box, install)
        work = WorkFolder()
        self.addCleanup(work.cleanup)
        return install, update_path, work

    def start(self, work, update_path):
        env = work.env(ZEMORA_UPDATE_SERVICE=self.base_url, ZEMORA_STAT_SERVICE=self.base_url)
        return subprocess.Popen(["wine", program("Update.exe"), "--parent=1", "--channel=abc",
                                 "--update_path=" + win_path(update_path) + "\\"],
                                env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)

    def wait_for_children(self, work):
        """Waits until no process started by the killed updater (patch.exe) runs."""
        mark = work.path.encode()
        end = time.monotonic() + 20
        while time.monotonic() < end:
            busy = False
            for pid in os.listdir("/proc"):
                if not pid.isdigit():
                    continue
                try:
                    with open("/proc/%s/environ" % pid, "rb") as f:
                        busy = busy or mark in f.read()
                except OSError:
                    pass
            if not busy:
                return
            time.sleep(0.05)

    def kill_at(self, process, predicate, timeout=120):
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            if process.poll() is not None:
                return False
            try:
                hit = predicate()
            except OSError:
                hit = False
            if hit:
                os.kill(process.pid, signal.SIGKILL)
                process.wait()
                return True
            time.sleep(0.002)
        process.kill()
        process.wait()
        return False

    def running_version(self, install, layout):
        """The one complete version the install folder holds, or a failure."""
        main = size(os.path.join(install, "zemora.exe"))
        new_folder = os.path.join(install, NEW)
        old_folder = os.path.join(install, OLD)
        # A version folder under its own name is never partial.
        if os.path.isdir(new_folder):
            self.assertTrue(same_tree(new_folder, self.new), "partial " + new_folder)
        if os.path.isdir(old_folder):
            self.assertTrue(same_tree(old_folder, self.old), "partial " + old_folder)
        if main == self.main_sizes[1]:
            self.assertTrue(os.path.isdir(new_folder))
            return NEW
        self.assertEqual(main, self.main_sizes[0], "no main program of either version")
        if layout == "flat":
            for rel, data in self.old_files.items():
                with open(os.path.join(install, rel), "rb") as f:
                    self.assertEqual(f.read(), data, rel)
        return OLD

    def check_end(self, install, work):
        self.assertTrue(same_tree(os.path.join(install, NEW), self.new), work.log())
        self.assertTrue(same_tree(os.path.join(install, OLD), self.old), work.log())
        self.assertEqual(sorted(os.listdir(install)), sorted([OLD, NEW, "zemora.exe", "Uninst.exe"]),
                         work.log())
        for name in ("zemora.exe", "Uninst.exe"):
            with open(os.path.join(install, name), "rb") as a, open(os.path.join(self.new, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        self.assertEqual(self.registry(PRODUCT_KEY, "Version"), NEW)
        self.assertEqual(self.registry(UNINSTALL_KEY, "DisplayVersion"), NEW)

    def registry(self, key, name):
        out = subprocess.run(["wine", "reg", "query", key, "/v", name], env=wine_env(),
                             capture_output=True, text=True).stdout
        for line in out.splitlines():
            parts = line.split()
            if parts and parts[0] == name:
                return parts[-1]
        return None

    def start_scanner(self, install, work):
        """With ZEMORA_KILL_SCANNER_MS, an on-access scanner holds every fresh
        file of the install and work folders that long, for the whole point."""
        hold = os.environ.get("ZEMORA_KILL_SCANNER_MS")
        if not hold:
            return
        scanner = subprocess.Popen(["wine", program("file_scanner.exe"), hold, win_path(install),
                                    win_path(work.path)], env=wine_env(), stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (scanner.kill(), scanner.wait()))
        time.sleep(0.5)

    def before_rerun(self):
        pass

    def run_point(self, layout, name, predicate):
        install, update_path, work = self.prepare(layout)
        self.start_scanner(install, work)
        staging = work.file("Update", "Zemora", NEW)
        process = self.start(work, update_path)
        killed = self.kill_at(process, lambda: predicate(self, install, staging))
        self.wait_for_children(work)
        after = self.running_version(install, layout)
        self.before_rerun()
        code = subprocess.run(["wine", program("Update.exe"), "--parent=1", "--channel=abc",
                               "--update_path=" + win_path(update_path) + "\\"],
                              env=work.env(ZEMORA_UPDATE_SERVICE=self.base_url,
                                           ZEMORA_STAT_SERVICE=self.base_url),
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=300).returncode
        self.check_end(install, work)
        self.table.append((layout, name, "yes" if killed else "missed", after, str(code), "ok"))
        return killed


def journal(install):
    return os.path.exists(os.path.join(install, "zemora-update.journal"))


def top_old_entries(install):
    return len([n for n in os.listdir(install) if not n.startswith((OLD, NEW))])


# (name, predicate(test, install folder, staging folder), layouts)
POINTS = [
    ("package unpacked", lambda t, i, s: os.path.isdir(os.path.dirname(s)) and
     os.path.exists(os.path.join(os.path.dirname(s), "config", "setup.xml")), ("flat", "versioned")),
    ("base copy begun", lambda t, i, s: count_files(s) >= 1, ("flat", "versioned")),
    ("base copy half", lambda t, i, s: count_files(s) >= t.base_count // 2, ("flat", "versioned")),
    ("patching", lambda t, i, s: count_files(s) >= t.base_count, ("flat", "versioned")),
    ("final move begun", lambda t, i, s: os.path.isdir(os.path.join(i, NEW + ".partial")),
     ("flat", "versioned")),
    ("final move half", lambda t, i, s: count_files(os.path.join(i, NEW + ".partial")) >= t.new_count // 2,
     ("flat", "versioned")),
    ("final move checked", lambda t, i, s: count_files(os.path.join(i, NEW + ".partial")) >= t.new_count,
     ("flat", "versioned")),
    ("journal written", lambda t, i, s: journal(i), ("flat", "versioned")),
    ("new folder renamed", lambda t, i, s: os.path.isdir(os.path.join(i, NEW)), ("flat", "versioned")),
    ("reshape begun", lambda t, i, s: os.path.isdir(os.path.join(i, OLD + ".partial")), ("flat",)),
    ("reshape third", lambda t, i, s: len(os.listdir(os.path.join(i, OLD + ".partial"))) >= t.top_count // 3,
     ("flat",)),
    ("reshape two thirds",
     lambda t, i, s: len(os.listdir(os.path.join(i, OLD + ".partial"))) >= 2 * t.top_count // 3, ("flat",)),
    ("old folder renamed", lambda t, i, s: journal(i) and os.path.isdir(os.path.join(i, OLD)), ("flat",)),
    ("main program staged", lambda t, i, s: os.path.exists(os.path.join(i, "zemora.exe.tmp")),
     ("flat", "versioned")),
    ("main program swapped", lambda t, i, s: size(os.path.join(i, "zemora.exe")) == t.main_sizes[1],
     ("flat", "versioned")),
    ("uninstaller staged", lambda t, i, s: os.path.exists(os.path.join(i, "Uninst.exe.tmp")),
     ("flat", "versioned")),
    ("top folder set aside", lambda t, i, s: size(os.path.join(i, "zemora.exe")) == t.main_sizes[1] and
     any(n.startswith("~zemora-removed.") for n in os.listdir(i)), ("flat",)),
    ("originals leaving", lambda t, i, s: size(os.path.join(i, "zemora.exe")) == t.main_sizes[1] and
     top_old_entries(i) < t.top_count - 5, ("flat",)),
    ("originals half gone", lambda t, i, s: size(os.path.join(i, "zemora.exe")) == t.main_sizes[1] and
     top_old_entries(i) < t.top_count // 2, ("flat",)),
    ("before registration", lambda t, i, s: size(os.path.join(i, "zemora.exe")) == t.main_sizes[1] and
     journal(i) and not os.path.exists(os.path.join(i, "zemora.exe.previous")), ("flat", "versioned")),
]

CI_POINTS = {("flat", "base copy half"), ("flat", "final move half"), ("flat", "journal written"),
             ("flat", "reshape third"), ("flat", "main program swapped"), ("flat", "originals half gone"),
             ("versioned", "final move half"), ("versioned", "new folder renamed"),
             ("versioned", "main program staged"), ("versioned", "before registration")}


def selected(layout, name):
    choice = os.environ.get("ZEMORA_KILL_POINTS", "")
    if choice == "all":
        return True
    if choice:
        return name in choice.split(",")
    return (layout, name) in CI_POINTS


class KillPointsTest(KillTest):
    def test_every_point_leaves_one_complete_version(self):
        missed = []
        for name, predicate, layouts in POINTS:
            for layout in layouts:
                if not selected(layout, name):
                    continue
                with self.subTest(layout=layout, point=name):
                    if not self.run_point(layout, name, predicate):
                        missed.append((layout, name))
        # A point the install ran past before it was seen still proves the
        # rerun; but most points must really be hit.
        self.assertLessEqual(len(missed), max(1, len(self.table) // 4), missed)


def journal_text(install):
    try:
        with open(os.path.join(install, "zemora-update.journal"), encoding="utf-8") as f:
            return f.read()
    except OSError:
        return ""


def set_aside(install):
    return [n for n in os.listdir(install) if n.startswith("~zemora-removed.")]


# A roll back: the running application holds "Uninst.exe", so the new one
# cannot be placed and the old version moves back to the top.
ROLL_BACK_POINTS = [
    ("roll back noted", lambda t, i, s: "aside=" in journal_text(i)),
    ("old folder set aside", lambda t, i, s: "aside=" in journal_text(i) and set_aside(i)),
    ("old folder moved back", lambda t, i, s: "aside=" in journal_text(i) and
     not os.path.isdir(os.path.join(i, OLD)) and not set_aside(i)),
]


class RollBackKillTest(KillTest):
    loadable_uninstaller = True

    def start_scanner(self, install, work):
        ready = os.path.join(work.path, "app-ready")
        self.app = subprocess.Popen(["wine", program("running_app.exe"), win_path(ready),
                                     win_path(work.path), win_path(os.path.join(install, "Uninst.exe"))],
                                    env=wine_env(), stdin=subprocess.DEVNULL,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (self.app.kill(), self.app.wait()))
        end = time.monotonic() + 30
        while not os.path.exists(ready) and time.monotonic() < end:
            time.sleep(0.05)
        self.assertTrue(os.path.exists(ready))

    def before_rerun(self):
        # The application ended: the rerun finishes the roll back, then updates.
        self.app.kill()
        self.app.wait()
        time.sleep(0.5)

    def test_a_killed_roll_back_is_finished_by_the_next_run(self):
        for name, predicate in ROLL_BACK_POINTS:
            with self.subTest(point=name):
                self.run_point("flat", name, predicate)
        # A point the roll back ran past still proves the rerun.
        self.assertGreaterEqual(sum(row[2] == "yes" for row in self.table), 1, self.table)


if __name__ == "__main__":
    unittest.main()
