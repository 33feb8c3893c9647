#!/usr/bin/env python3
"""publish.py keeps releases in order: a version code not above the live one
goes out only as a deliberate downgrade, every action says what it did, and
the changes that leave clients failing or a rollout behind are warned of."""
import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("ZEMORA_SOURCE_DIR", os.path.join(HERE, "../.."))
PUBLISH = os.path.join(SOURCE_DIR, "tools", "publish", "publish.py")
BASE = "http://127.0.0.1:18080"


class ReleaseOrderTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="publish-order-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.tree = os.path.join(self.folder, "tree")

    def release(self, code, name=None):
        """A package and the reply offering it with this code; (reply, package)."""
        name = name or "pkg-%d" % code
        package = os.path.join(self.folder, name + ".zzd")
        if not os.path.exists(package):
            with open(package, "wb") as f:
                f.write(name.encode() * 100)
        with open(package, "rb") as f:
            md5 = hashlib.md5(f.read()).hexdigest()
        reply = os.path.join(self.folder, name + ".xml")
        with open(reply, "w") as f:
            f.write("<update><increment><version_name>general</version_name>"
                    "<version_code>%d</version_code><url>x</url><md5>%s</md5><checksum>"
                    "<file path=\"zemora.exe\" checksum=\"00\"/></checksum></increment>"
                    "<updatable>false</updatable></update>" % (code, md5))
        return reply, package

    def run_publish(self, *args):
        return subprocess.run([sys.executable, PUBLISH, "--tree", self.tree] + list(args),
                              capture_output=True, text=True)

    def publish(self, code, *targets, name=None):
        reply, package = self.release(code, name)
        return self.run_publish("--base-url", BASE, "--reply", reply, "--package", package,
                                *(targets or ("--channel", "stable")))

    def reply_file(self, stage="live", channel="stable"):
        path = os.path.join(self.tree, "replies", stage,
                            *(("channel", channel + ".xml") if channel else ("default.xml",)))
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def test_cases(self):
        """(name, steps before, the step, exit code, its line on stdout, a
        warning or refusal on stderr, what the target then holds)."""
        publish, run = self.publish, self.run_publish
        staged = ("--channel", "stable", "--staged")
        cases = [
            ("a higher code", [lambda: publish(201)], lambda: publish(202), 0,
             "published live reply for stable (version code 202)", None, 202),
            ("a lower code", [lambda: publish(201)], lambda: publish(200), 1,
             None, "offers version code 200, not above the live reply's 201 for channel "
             "stable", 201),
            ("a lower code, deliberately", [lambda: publish(201)],
             lambda: publish(200, "--channel", "stable", "--downgrade"), 0,
             "published live reply for stable (version code 200)",
             "warning: deliberate downgrade", 200),
            ("the same code, another package", [lambda: publish(201)],
             lambda: publish(201, name="rebuilt"), 1, None, "--downgrade", 201),
            ("the live release again", [lambda: publish(201)], lambda: publish(201), 0,
             "published live reply", None, 201),
            ("a new channel below the default", [lambda: publish(205, "--default")],
             lambda: publish(201), 0, "published live reply", None, 201),
            ("staged below live", [lambda: publish(201)], lambda: publish(200, *staged), 1,
             None, "not above the live reply's 201", 201),
            ("staged below live, deliberately", [lambda: publish(201)],
             lambda: publish(200, *staged, "--downgrade"), 0,
             "published staged reply for stable (version code 200)", "deliberate downgrade",
             201),
            ("live overtakes the staged reply", [lambda: publish(201),
                                                 lambda: publish(202, *staged)],
             lambda: publish(203), 0, "published live reply for stable (version code 203)",
             "the staged reply for channel stable offers version code 202, not above the "
             "live 203", 203),
            ("promote", [lambda: publish(201), lambda: publish(202, *staged)],
             lambda: run("--promote", "--channel", "stable"), 0,
             "promoted the staged reply for stable to live (version code 202)", None, 202),
            ("promote a staged reply live has passed",
             [lambda: publish(201), lambda: publish(202, *staged), lambda: publish(203)],
             lambda: run("--promote", "--channel", "stable"), 1, None,
             "the staged reply offers version code 202, not above the live reply's 203", 203),
            ("promote where one target has nothing staged",
             [lambda: publish(201), lambda: publish(202, *staged)],
             lambda: run("--promote", "--channel", "stable", "--channel", "beta"), 1, None,
             "no staged reply for beta", 201),
            ("promote it deliberately",
             [lambda: publish(201), lambda: publish(202, *staged), lambda: publish(203)],
             lambda: run("--promote", "--channel", "stable", "--downgrade"), 0,
             "promoted the staged reply", "deliberate downgrade", 202),
            ("withdraw staged", [lambda: publish(201), lambda: publish(202, *staged)],
             lambda: run("--withdraw", *staged), 0,
             "withdrew the staged reply for stable (version code 202)", None, 201),
            ("withdraw live, with a default", [lambda: publish(200, "--default"),
                                               lambda: publish(201)],
             lambda: run("--withdraw", "--channel", "stable"), 0,
             "withdrew the live reply for stable (version code 201)", None, None),
            ("withdraw live, without a default", [lambda: publish(201)],
             lambda: run("--withdraw", "--channel", "stable"), 0,
             "withdrew the live reply for stable", "its clients fail every check (exit 3)",
             None),
            ("withdraw the default", [lambda: publish(201, "--default")],
             lambda: run("--withdraw", "--default"), 0,
             "withdrew the live reply for the default channel (version code 201)",
             "fail every check (exit 3)", None),
        ]
        for name, before, step, exit_code, line, message, holds in cases:
            with self.subTest(name):
                shutil.rmtree(self.tree, ignore_errors=True)
                for earlier in before:
                    done = earlier()
                    self.assertEqual(done.returncode, 0, done.stderr)
                done = step()
                self.assertEqual(done.returncode, exit_code, done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                if line:
                    self.assertIn(line, done.stdout)
                if message:
                    self.assertIn(message, " ".join(done.stderr.split()))
                elif exit_code == 0:
                    self.assertEqual(done.stderr, "")
                live = self.reply_file()
                if holds is None:
                    self.assertIsNone(live)
                else:
                    self.assertIn(b"<version_code>%d</version_code>" % holds, live)

    def test_a_refusal_changes_nothing(self):
        self.assertEqual(self.publish(201, "--channel", "stable", "--channel", "beta")
                         .returncode, 0)
        self.assertEqual(self.publish(202, "--channel", "beta").returncode, 0)
        before = {c: self.reply_file(channel=c) for c in ("stable", "beta")}
        done = self.publish(202, "--channel", "stable", "--channel", "beta", name="other")
        self.assertEqual(done.returncode, 1)
        self.assertIn("for channel beta", done.stderr)
        self.assertEqual({c: self.reply_file(channel=c) for c in before}, before)
        with open(os.path.join(self.folder, "other.zzd"), "rb") as f:
            other = hashlib.sha256(f.read()).hexdigest()
        self.assertNotIn(other, os.listdir(os.path.join(self.tree, "packages")))

    def test_an_unreadable_version_code_is_refused(self):
        reply = os.path.join(self.folder, "bad.xml")
        with open(reply, "w") as f:
            f.write("<update><updatable>true</updatable><url>x</url><md5>00</md5>"
                    "<version_code>2O1</version_code></update>")
        done = self.run_publish("--base-url", BASE, "--reply", reply, "--channel", "stable")
        self.assertEqual(done.returncode, 1)
        self.assertIn("'2O1', which is not a number", done.stderr)


if __name__ == "__main__":
    unittest.main(verbosity=2)
