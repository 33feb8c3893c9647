"""patch.exe as the tests start it, and a test class's scratch folder."""
import os
import shutil
import subprocess

PATCH_EXE = os.path.join(os.environ["ZEMORA_BIN_DIR"], "patch.exe")


def win_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_patch_exe(*args):
    """patch.exe with `args` as they are, under Wine."""
    env = dict(os.environ, WINEDEBUG="-all")
    return subprocess.run(["wine", PATCH_EXE] + list(args), env=env, capture_output=True,
                          timeout=300, stdin=subprocess.DEVNULL)


def run_patch(old, patch, new):
    """patch.exe -apply with three Linux paths."""
    return run_patch_exe("-apply", win_path(old), win_path(patch), win_path(new))


class PatchFolder:
    """A test class's scratch folder, and the check that a patch is refused
    without leaving anything in NEW's folder."""

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder, ignore_errors=True)

    @classmethod
    def file(cls, name, data):
        path = os.path.join(cls.folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as stream:
            stream.write(data)
        return path

    def read(self, path):
        with open(path, "rb") as stream:
            return stream.read()

    def assert_refused(self, old, patch_path, why=b"bad patch"):
        folder = os.path.dirname(patch_path)
        before = sorted(os.listdir(folder))
        done = run_patch(old, patch_path, os.path.join(folder, "new.exe"))
        self.assertNotEqual(done.returncode, 0)
        self.assertIn(why, done.stderr)
        self.assertEqual(sorted(os.listdir(folder)), before, "output left behind")
