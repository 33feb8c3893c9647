"""Whole incremental updates on a machine that behaves like a real Windows
one: an on-access scanner holding fresh files, the running application
holding DLLs and its current folder, links to a user's folder where the
install puts its own, names beyond the ANSI code page, stubborn attributes
and an install folder that cannot be written. One table: each case ends with
the new version complete and registered (or the documented refusal), and
nothing outside the install and work folders changed."""
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
from harness import WorkFolder, program, wait_for, win_path, wine_env  # noqa: E402
from install_fixture import cut_package, remove_product_key, same_tree, tree_snapshot, write  # noqa: E402
from test_kill_install import KillTest, make_wide_new, make_wide_old, register_installed  # noqa: E402
from updateservice import UpdateService  # noqa: E402

OLD, NEW = "1.0.0.0", "2.0.0.0"
PRODUCT_KEY = "HKEY_CURRENT_USER\\Software\\Varnholt\\Zemora"
UNINSTALL_KEY = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Zemora"
NOT_WRITABLE = 30


class HostileWindowsTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.root = tempfile.mkdtemp(prefix="zemora-hostile-")
        cls.old = os.path.join(cls.root, "old")
        cls.new = os.path.join(cls.root, "new")
        make_wide_old(cls.old)
        # A real DLL the running application loads from the top and a folder.
        for rel in ("engine.dll", os.path.join("plugins", "p01", "plugin.dll")):
            os.makedirs(os.path.dirname(os.path.join(cls.old, rel)) or cls.old, exist_ok=True)
            shutil.copy(program("archive_probe.dll"), os.path.join(cls.old, rel))
        make_wide_new(cls.old, cls.new)
        cls.service = UpdateService({})
        cls.base_url = cls.service.start()
        out = os.path.join(cls.root, "out")
        os.makedirs(out)
        _, config = cut_package(cls.old, cls.new, out, cls.base_url + "/packages/pkg-2.0.0.0.zzd")
        cls.service.set_config(config)
        cls.table = []

    @classmethod
    def tearDownClass(cls):
        cls.service.stop()
        remove_product_key()
        shutil.rmtree(cls.root, ignore_errors=True)
        print("\n%-34s %-6s %s" % ("case", "exit", "seconds"))
        for row in cls.table:
            print("%-34s %-6s %.1f" % row)

    # -- helpers -----------------------------------------------------------

    def prepare(self, install_name="Zemora", work_name=None, layout="flat"):
        box = tempfile.mkdtemp(prefix="case-", dir=self.root)
        install = os.path.join(box, install_name)
        if layout == "flat":
            shutil.copytree(self.old, install)
        else:
            shutil.copytree(self.old, os.path.join(install, OLD))
            for name in ("zemora.exe", "Uninst.exe"):
                shutil.copy(os.path.join(self.old, name), os.path.join(install, name))
        register_installed(box, install)
        work = WorkFolder()
        self.addCleanup(work.cleanup)
        if work_name:
            work.path = os.path.join(work.path, work_name)
            os.makedirs(work.path)
            open(os.path.join(work.path, "Update.log"), "wb").close()
        return box, install, work

    def run_update(self, name, install, work, update_path=None):
        env = work.env(ZEMORA_UPDATE_SERVICE=self.base_url, ZEMORA_STAT_SERVICE=self.base_url)
        start = time.monotonic()
        code = subprocess.run(["wine", program("Update.exe"), "--parent=1", "--channel=abc",
                               "--update_path=" + win_path(update_path or install) + "\\"],
                              env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL, timeout=600).returncode
        self.table.append((name, code, time.monotonic() - start))
        return code

    def start_helper(self, name, args):
        process = subprocess.Popen(["wine", program(name)] + args, env=wine_env(),
                                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL)
        self.addCleanup(lambda: (process.kill(), process.wait()))
        return process

    registry = KillTest.registry

    def check_new_version(self, install, work, extra_top=()):
        log = work.log()
        self.assertTrue(same_tree(os.path.join(install, NEW), self.new), log)
        self.assertTrue(same_tree(os.path.join(install, OLD), self.old), log)
        self.assertEqual(sorted(os.listdir(install)),
                         sorted([OLD, NEW, "zemora.exe", "Uninst.exe"] + list(extra_top)), log)
        for name in ("zemora.exe", "Uninst.exe"):
            with open(os.path.join(install, name), "rb") as a, \
                    open(os.path.join(self.new, name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        self.assertEqual(self.registry(PRODUCT_KEY, "Version"), NEW)
        self.assertEqual(self.registry(UNINSTALL_KEY, "DisplayVersion"), NEW)

    def user_folder(self, box):
        """A user's folder beside the install, with files that must stay whole."""
        user = os.path.join(box, "Documents")
        write(os.path.join(user, "thesis.txt"), "years of work\n")
        write(os.path.join(user, "photos", "a.jpg"), b"\xff\xd8" * 500)
        return user, tree_snapshot(user)

    # -- the table ---------------------------------------------------------

    def test_cases(self):
        cases = [
            ("scanner holding 100 ms", lambda: self.scanner_case(100)),
            ("scanner holding 400 ms", lambda: self.scanner_case(400)),
            ("scanner holding 1000 ms", lambda: self.scanner_case(1000)),
            ("running application at the top", self.running_application_case),
            ("link as the new version folder", lambda: self.link_case(NEW)),
            ("link as the .partial folder", lambda: self.link_case(NEW + ".partial")),
            ("link as a top folder", lambda: self.link_case("userdata")),
            ("link nested in the old version", lambda: self.nested_link_case("versioned")),
            ("link nested in old top entries", lambda: self.nested_link_case("flat")),
            ("non-ANSI install and work", self.non_ansi_case),
            ("read-only and hidden files", self.attributes_case),
            ("install folder past MAX_PATH", lambda: self.deep_folder_case(6)),
            ("files past MAX_PATH", lambda: self.deep_folder_case(4)),
            ("install folder not writable", self.not_writable_case),
        ]
        only = os.environ.get("ZEMORA_HOSTILE_CASES")
        for name, run in cases:
            if only and not any(part in name for part in only.split(",")):
                continue
            with self.subTest(name):
                run()

    def scanner_case(self, hold_ms):
        box, install, work = self.prepare()
        self.start_helper("file_scanner.exe", [str(hold_ms), win_path(install), win_path(work.path)])
        time.sleep(1)
        self.assertEqual(self.run_update("scanner %d ms" % hold_ms, install, work), 0, work.log())
        self.check_new_version(install, work)

    def running_application_case(self):
        box, install, work = self.prepare()
        ready = os.path.join(box, "ready")
        app = self.start_helper("running_app.exe", [
            win_path(ready), win_path(os.path.join(install, "plugins", "p01")),
            win_path(os.path.join(install, "engine.dll")),
            win_path(os.path.join(install, "plugins", "p01", "plugin.dll"))])
        self.assertTrue(wait_for(lambda: os.path.exists(ready), 30))
        self.assertEqual(self.run_update("running application", install, work), 0, work.log())
        # The held entries stay whole at the top while the application runs.
        for rel in ("engine.dll", os.path.join("plugins", "p01", "plugin.dll")):
            with open(os.path.join(install, rel), "rb") as a, open(os.path.join(self.old, rel), "rb") as b:
                self.assertEqual(a.read(), b.read(), rel)
        self.assertTrue(same_tree(os.path.join(install, "plugins"), os.path.join(self.old, "plugins")),
                        work.log())
        self.assertIn("left for a later run", work.log())
        app.kill()
        app.wait()
        time.sleep(1)
        self.run_update("after the application ended", install, work)
        self.check_new_version(install, work)

    def link_case(self, name):
        box, install, work = self.prepare()
        user, before = self.user_folder(box)
        os.symlink(user, os.path.join(install, name))
        code = self.run_update("link as " + name, install, work)
        self.assertEqual(tree_snapshot(user), before, work.log())
        link = os.path.join(install, name)
        if name == "userdata" or not os.path.islink(link):
            self.assertEqual(code, 0, work.log())
            self.check_new_version(install, work, extra_top=["userdata"] if name == "userdata" else [])
            return
        # Wine cannot remove a symbolic link to a folder (Windows removes a
        # junction): the update then fails and the old version stays whole.
        self.assertIn("cannot remove the link", work.log())
        self.assertNotIn("DoIncrementInstall result: 0", work.log())
        self.assertEqual(tree_snapshot(install), tree_snapshot(self.old), work.log())

    def nested_link_case(self, layout):
        """A link a few levels down in the installed version: the base copy,
        the old version's folder and the removal of the old top entries
        leave it and what it points to alone."""
        box, install, work = self.prepare(layout=layout)
        user, before = self.user_folder(box)
        base = install if layout == "flat" else os.path.join(install, OLD)
        os.symlink(user, os.path.join(base, "plugins", "p05", "userlink"))
        code = self.run_update("nested link, " + layout, install, work, update_path=base)
        log = work.log()
        self.assertEqual(tree_snapshot(user), before, log)
        self.assertEqual(code, 0, log)
        self.assertIn("userlink left alone", log)
        extra = []
        if layout == "flat" and os.path.exists(os.path.join(install, "plugins")):
            # Wine cannot remove a symbolic link to a folder (Windows removes a
            # junction as a link): its top folder then stays whole for a later run.
            self.assertIn("remove plugins from upper folder failed", log)
            self.assertTrue(os.path.islink(os.path.join(install, "plugins", "p05", "userlink")))
            self.assertTrue(same_tree(os.path.join(install, "plugins"), os.path.join(self.old, "plugins")))
            extra = ["plugins", "zemora-update.leftovers"]
        self.check_new_version(install, work, extra_top=extra)

    def non_ansi_case(self):
        box, install, work = self.prepare("Zemora Łódź Ω", "Работа 更新")
        self.assertEqual(self.run_update("non-ANSI names", install, work), 0, work.log())
        self.check_new_version(install, work)

    def attributes_case(self):
        box, install, work = self.prepare()
        marked = {"res_000.dat": "+r", "res_030.dat": "+h",
                  os.path.join("plugins", "p00", "part_03.bin"): "+r",
                  "zemora.exe": "+h", "Uninst.exe": "+r"}
        for rel, flag in marked.items():
            subprocess.run(["wine", "attrib", flag, win_path(os.path.join(install, rel))],
                           env=wine_env(), check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        self.assertEqual(self.run_update("read-only and hidden", install, work), 0, work.log())
        self.check_new_version(install, work)

    def deep_folder_case(self, levels):
        # Each name is ordinary; six of them pass MAX_PATH before the first
        # file, four leave the folder (and patch.exe at its top) just short of it.
        deep = os.path.join(*["level %d of a deep install %s" % (i, "z" * 20) for i in range(levels)])
        box, install, work = self.prepare(os.path.join(deep, "Zemora"))
        deepest = win_path(os.path.join(install, NEW, "plugins", "p00", "added.txt"))
        self.assertGreater(len(deepest), 260)
        self.assertEqual(len(win_path(install)) > 260, levels == 6)
        beside = lambda: {p: d for p, d in tree_snapshot(box).items() if not p.startswith(deep)}
        before = beside()
        self.assertEqual(self.run_update("%d levels deep" % levels, install, work), 0, work.log())
        self.check_new_version(install, work)
        self.assertEqual(beside(), before)
        self.assertEqual(sorted(os.listdir(box)), sorted(["state.reg", deep.split(os.sep)[0]]))

    def not_writable_case(self):
        box, install, work = self.prepare()
        before = tree_snapshot(install)
        # As root only an immutable folder refuses new files; otherwise its mode.
        if subprocess.run(["chattr", "+i", install], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL).returncode == 0:
            self.addCleanup(subprocess.run, ["chattr", "-i", install])
        else:
            os.chmod(install, stat.S_IRUSR | stat.S_IXUSR)
            self.addCleanup(os.chmod, install, stat.S_IRWXU)
        try:
            open(os.path.join(install, "probe"), "wb").close()
            os.remove(os.path.join(install, "probe"))
            self.skipTest("this machine cannot make a folder unwritable")
        except OSError:
            pass
        requests, reports = len(self.service.requests()), len(self.service.stats())
        code = self.run_update("not writable", install, work)
        self.assertEqual(code, NOT_WRITABLE, work.log())
        self.assertIn("cannot be written", work.log())
        # Asked and reported, so that the vendor sees it; nothing fetched.
        self.assertEqual([r for r in self.service.requests()[requests:] if "/packages/" in r], [])
        self.assertEqual([s["code"] for s in self.service.stats()[reports:]], [3030])
        self.assertFalse(os.path.exists(os.path.join(work.path, "Update", "pkg-2.0.0.0.zzd")))
        self.assertEqual(tree_snapshot(install), before)
        self.assertEqual(self.registry(PRODUCT_KEY, "Version"), OLD)


if __name__ == "__main__":
    unittest.main()
