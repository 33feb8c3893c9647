#!/usr/bin/env python3
"""trust.py as the release engineer, cron and support people run it: what it
signs verifies, renewing is idempotent and never leaves a broken reply, and
verify names why a reply is refused."""

import base64
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

SOURCE = os.environ.get("ZEMORA_SOURCE_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..")
TOOL = os.path.join(SOURCE, "tools", "trust", "trust.py")
KEYS = os.path.join(SOURCE, "tests", "keys")

NOW = 1765584000
DAY = 86400
PACKAGE = b"increment bytes " * 100
REPLY = ("""<?xml version="1.0" encoding="UTF-8"?>
<update>
  <increment>
    <version_name>1.0.0.61</version_name>
    <version_code>187</version_code>
    <url>https://127.0.0.1/p/inc.bin</url>
    <md5>%s</md5>
  </increment>
  <updatable>false</updatable>
</update>
""" % hashlib.md5(PACKAGE).hexdigest()).encode()


def key(name):
    return os.path.join(KEYS, name)


def run(*arguments):
    return subprocess.run([sys.executable, TOOL] + [str(a) for a in arguments],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


class TrustCliTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="trust-cli-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.key_list = self.path("key-list.txt")
        self.ok(run("keylist", "--root-key", key("test_root.key"), "--epoch", 2,
                    "--key", "release", key("test_release.pub"), NOW + 365 * DAY,
                    "--key", "online", key("test_online.pub"), "2027-06-01",
                    "--output", self.key_list))
        self.package = self.path("inc.bin")
        self.write(self.package, PACKAGE)
        self.reply = self.path("reply.xml")
        self.write(self.reply, REPLY)

    def path(self, name):
        return os.path.join(self.folder, name)

    def write(self, path, data):
        with open(path, "wb") as stream:
            stream.write(data)

    def read(self, path):
        with open(path, "rb") as stream:
            return stream.read()

    def ok(self, done):
        self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        return done

    def sign(self, *extra, reply=None):
        return run("sign", "--release-key", key("test_release.key"), "--key-list",
                   self.key_list, "--reply", reply or self.reply, "--version", "2.0.0.0",
                   "--channel", "stable", "--increment", self.package, "--base", "1.0.0.0",
                   "--days", 20, "--now", NOW, *extra)

    def verify(self, *extra, root="test_root.pub", reply=None):
        return run("verify", "--reply", reply or self.reply, "--root-pub", key(root), *extra)

    def renew(self, now, *extra):
        return run("renew", self.reply, "--online-key", key("test_online.key"),
                   "--root-pub", key("test_root.pub"), "--now", now, *extra)

    def test_verify_names_each_refusal(self):
        self.ok(self.sign())
        cases = [
            ("accepted", ("--channel", "stable", "--now", NOW + DAY), "test_root.pub",
             0, "ACCEPTED"),
            ("wrong root", ("--now", NOW), "test_root2.pub", 1, "report code 3040"),
            ("expired", ("--now", NOW + 21 * DAY), "test_root.pub", 1, "report code 3041"),
            ("replay", ("--now", NOW, "--min-serial", NOW + 1), "test_root.pub", 1,
             "report code 3042"),
            ("another channel", ("--channel", "beta", "--now", NOW), "test_root.pub", 1,
             "report code 3043"),
            ("lower than installed", ("--installed", "3.0.0.0", "--now", NOW),
             "test_root.pub", 1, "report code 3044"),
        ]
        for name, extra, root, code, message in cases:
            with self.subTest(name):
                done = self.verify(*extra, root=root)
                self.assertEqual(done.returncode, code, done.stdout + done.stderr)
                self.assertIn(message, done.stdout)
                self.assertIn("version 2.0.0.0, version_code 187", done.stdout)

    def test_tampered_replies_are_refused(self):
        self.ok(self.sign())
        signed = self.read(self.reply).decode()
        statement = re.search(r"<statement [^>]*>([^<]*)<", signed).group(1)
        body = base64.b64decode(statement)
        edited = base64.b64encode(body.replace(b"version=2.0.0.0", b"version=3.0.0.0"))
        cases = [
            ("statement edited", signed.replace(statement, edited.decode()), "3040"),
            ("md5 edited", signed.replace(hashlib.md5(PACKAGE).hexdigest(), "0" * 32, 1),
             "3045"),
            ("signed element dropped", re.sub(r"<signed_release>.*</signed_release>", "",
                                              signed, flags=re.S), "3046"),
        ]
        for name, text, code in cases:
            with self.subTest(name):
                tampered = self.path("tampered.xml")
                self.write(tampered, text.encode())
                done = self.verify("--now", NOW, reply=tampered)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertIn("report code " + code, done.stdout)

    def test_sign_refuses_what_the_updater_would_refuse(self):
        self.write(self.package, PACKAGE + b"!")
        done = self.sign()
        self.assertEqual(done.returncode, 1)
        self.assertIn("md5", done.stderr)
        self.assertEqual(self.read(self.reply), REPLY)
        self.write(self.package, PACKAGE)
        for extra, message in ((("--version-code", "188"), "version_code"),
                               (("--full", self.package), "offers no full package"),
                               (("--release-key", key("test_release2.key")),
                                "not a release key of the key list")):
            done = self.sign(*extra)
            self.assertEqual(done.returncode, 1)
            self.assertIn(message, done.stderr)
            self.assertEqual(self.read(self.reply), REPLY)

    def test_renew_is_idempotent_and_refuses_what_it_cannot_check(self):
        self.ok(self.sign())
        signed = self.read(self.reply)
        self.assertIn("left as it is", self.ok(self.renew(NOW + 5 * DAY)).stdout)
        self.assertEqual(self.read(self.reply), signed)
        self.assertIn("renewed", self.ok(self.renew(NOW + 15 * DAY)).stdout)
        renewed = self.read(self.reply)
        self.assertIn(b"<renewal ", renewed)
        self.assertIn("left as it is", self.ok(self.renew(NOW + 16 * DAY)).stdout)
        self.assertEqual(self.read(self.reply), renewed)
        self.ok(self.verify("--now", NOW + 40 * DAY, "--min-serial", NOW + 15 * DAY))
        # An expired statement is renewed too: that is how cron recovers.
        self.ok(self.renew(NOW + 60 * DAY))
        self.ok(self.verify("--now", NOW + 61 * DAY))
        before = self.read(self.reply)
        refusals = [
            ("key the list does not name", "test_online2.key", "test_root.pub"),
            ("untrusted root", "test_online.key", "test_root2.pub"),
        ]
        for name, online, root in refusals:
            with self.subTest(name):
                done = run("renew", self.reply, "--online-key", key(online),
                           "--root-pub", key(root), "--now", NOW + 85 * DAY)
                self.assertEqual(done.returncode, 1, done.stdout)
                self.assertEqual(self.read(self.reply), before)
        self.assertEqual([name for name in os.listdir(self.folder) if "part" in name], [])

    def test_keygen_never_overwrites(self):
        prefix = self.path("vendor_root")
        first = self.ok(run("keygen", prefix))
        public = self.read(prefix + ".pub").decode().strip()
        self.assertIn(public, first.stdout)
        done = run("keygen", prefix)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(self.read(prefix + ".pub").decode().strip(), public)


if __name__ == "__main__":
    unittest.main()
