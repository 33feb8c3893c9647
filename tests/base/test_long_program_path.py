"""The running program's path comes out whole when the program lies in a
folder deeper than MAX_PATH: base_test.exe is copied there and runs its own
check of it."""
import os
import shutil
import subprocess
import tempfile
import unittest

BIN = os.environ["ZEMORA_BIN_DIR"]


def win_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class LongProgramPathTest(unittest.TestCase):
    def test_path_past_max_path(self):
        top = tempfile.mkdtemp(prefix="zemora-long-path-")
        try:
            deep = os.path.join(top, *(["d" * 60] * 5))
            os.makedirs(deep)
            program = os.path.join(deep, "base_test.exe")
            shutil.copy(os.path.join(BIN, "base_test.exe"), program)
            self.assertGreater(len(win_path(program)), 260)
            env = dict(os.environ, WINEDEBUG="-all", ZEMORA_EXPECTED_PROGRAM=win_path(program))
            # Started from its own folder: Wine refuses a program path this long.
            run = subprocess.run(
                ["wine", "./base_test.exe", "--gtest_filter=FileFactsTest.RunningProgramPath*"],
                cwd=deep, env=env, capture_output=True, timeout=120, stdin=subprocess.DEVNULL)
            self.assertEqual(run.returncode, 0, run.stdout.decode(errors="replace")[-2000:])
            self.assertIn(b"[  PASSED  ] 1 test", run.stdout)
        finally:
            shutil.rmtree(top, ignore_errors=True)


if __name__ == "__main__":
    unittest.main()
