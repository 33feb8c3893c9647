#!/usr/bin/env python3
"""publish.py with signed replies: it publishes only what the statement
signs, for the channels it names, renews expiry from cron without touching
what needs nothing, and refuses plain http to anywhere but this machine."""

import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("ZEMORA_SOURCE_DIR", os.path.join(HERE, "../.."))
PUBLISH = os.path.join(SOURCE_DIR, "tools", "publish", "publish.py")
KEYS = os.path.join(SOURCE_DIR, "tests", "keys")
sys.path.insert(0, os.path.join(SOURCE_DIR, "tools", "trust"))

import trustlib  # noqa: E402

NOW = 1765584000
DAY = 86400
ROOTS = [trustlib.load_public_key(os.path.join(KEYS, "test_root.pub"))]


def key(name):
    return os.path.join(KEYS, name)


def publish(*args):
    return subprocess.run([sys.executable, PUBLISH] + [str(a) for a in args],
                          capture_output=True, text=True)


def unsigned_reply(md5):
    return ("<update><increment><version_name>general</version_name>"
            "<version_code>187</version_code><url>http://build/pkg.zzd</url><md5>%s</md5>"
            "</increment><updatable>false</updatable></update>" % md5).encode()


class SignedPublishTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="publish-signing-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.tree = os.path.join(self.folder, "tree")
        self.package = self.file("pkg.zzd", b"package bytes " * 500)
        self.other = self.file("other.zzd", b"another package")
        key_list = trustlib.sign(trustlib.load_signing_key(key("test_root.key")),
                                 trustlib.key_list_body(1, [
                                     ("release", trustlib.load_public_key(
                                         key("test_release.pub")), NOW + 400 * DAY),
                                     ("online", trustlib.load_public_key(
                                         key("test_online.pub")), NOW + 400 * DAY)]))
        self.key_list = key_list

    def file(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as stream:
            stream.write(data)
        return path

    def read(self, *parts):
        with open(os.path.join(*parts), "rb") as stream:
            return stream.read()

    def signed_reply(self, name, channels, package=None, md5_in_reply=None):
        package = package or self.package
        entry = trustlib.package_entry("increment", "1.0.0.0", package)
        reply = unsigned_reply(md5_in_reply or entry[4])
        statement = trustlib.sign(trustlib.load_signing_key(key("test_release.key")),
                                  trustlib.statement_body(channels, "2.0.0.0", 187, [entry],
                                                          NOW, NOW + 30 * DAY))
        return self.file(name, trustlib.insert_signed_release(reply, self.key_list, statement))

    def publish_reply(self, reply, *targets, package=None, root="test_root.pub", extra=()):
        return publish("--tree", self.tree, "--base-url", "https://update.zemora.example",
                       "--reply", reply, "--package", package or self.package,
                       "--now", NOW, *(("--root-pub", key(root)) if root else ()),
                       *targets, *extra)

    def live(self, channel=None):
        if channel is None:
            return self.read(self.tree, "replies", "live", "default.xml")
        return self.read(self.tree, "replies", "live", "channel", channel + ".xml")

    def test_published_reply_keeps_its_statement_and_gets_new_urls(self):
        reply = self.signed_reply("r.xml", ["stable", "beta"])
        done = self.publish_reply(reply, "--channel", "stable", "--channel", "beta")
        self.assertEqual(done.returncode, 0, done.stderr)
        published = self.live("stable")
        self.assertIn(b"https://update.zemora.example/packages/", published)
        accepted = trustlib.check_reply(published, ROOTS, NOW + DAY, "beta")
        self.assertEqual(accepted.statement.packages[0].md5,
                         hashlib.md5(self.read(self.package)).hexdigest())

    def test_refusals_leave_the_tree_as_it_was(self):
        other_md5 = hashlib.md5(self.read(self.other)).hexdigest()
        mismatched = self.signed_reply("m.xml", ["stable"], md5_in_reply=other_md5)
        stable_only = self.signed_reply("s.xml", ["stable"])
        cases = [
            ("another channel", stable_only, ("--channel", "beta"), {}, "not for the channel"),
            ("default without every channel", stable_only, ("--default",), {},
             "every channel"),
            ("package the statement does not sign", mismatched, ("--channel", "stable"),
             dict(package=self.other, root=None), "not the increment package"),
            ("md5 differs from the statement's", mismatched, ("--channel", "stable"),
             dict(package=self.other), "differs from the statement"),
            ("untrusted root", stable_only, ("--channel", "stable"),
             dict(root="test_root2.pub"), "not a trusted root key"),
        ]
        for name, reply, targets, options, message in cases:
            with self.subTest(name):
                done = self.publish_reply(reply, *targets, **options)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertFalse(os.path.exists(os.path.join(self.tree, "replies")))
        unsigned = self.file("u.xml", unsigned_reply(hashlib.md5(
            self.read(self.package)).hexdigest()))
        done = self.publish_reply(unsigned, "--channel", "stable", extra=("--require-signed",))
        self.assertEqual(done.returncode, 1)
        self.assertIn("no signed statement", done.stderr)

    def test_only_https_or_loopback_http(self):
        reply = self.file("none.xml", b"<update><updatable>false</updatable></update>")
        cases = [
            ("http://update.zemora.example", 1), ("http://10.0.0.8:8080", 1),
            ("ftp://update.zemora.example", 1), ("https://", 1),
            ("https://update.zemora.example", 0), ("http://127.0.0.1:8080", 0),
            ("http://[::1]:8080", 0), ("http://localhost", 0),
        ]
        for base, code in cases:
            with self.subTest(base):
                done = publish("--tree", self.tree, "--base-url", base, "--reply", reply,
                               "--channel", "stable")
                self.assertEqual(done.returncode, code, done.stderr)
                if code:
                    self.assertIn("https", done.stderr)

    def renew(self, now):
        return publish("--tree", self.tree, "--renew", "--quiet", "--online-key",
                       key("test_online.key"), "--root-pub", key("test_root.pub"), "--now", now)

    def test_renew_over_the_tree(self):
        everywhere = self.signed_reply("e.xml", ["*"])
        self.assertEqual(self.publish_reply(everywhere, "--default", "--channel", "beta",
                                            extra=("--reply-from", "150", everywhere))
                         .returncode, 0)
        for_150 = os.path.join(self.tree, "replies", "live", "from", "channel", "beta",
                               "150.xml")
        before_150 = self.read(for_150)
        unsigned = self.file("u.xml", unsigned_reply(hashlib.md5(
            self.read(self.package)).hexdigest()))
        self.assertEqual(self.publish_reply(unsigned, "--channel", "old").returncode, 0)
        before = {name: self.live(name) for name in (None, "beta", "old")}

        done = self.renew(NOW + 5 * DAY)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(done.stdout + done.stderr, "", "cron mails any output")
        self.assertEqual({name: self.live(name) for name in before}, before)
        self.assertEqual(self.read(for_150), before_150)

        done = self.renew(NOW + 25 * DAY)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.live("old"), before["old"])
        for renewed in (self.live(None), self.live("beta"), self.read(for_150)):
            accepted = trustlib.check_reply(renewed, ROOTS, NOW + 50 * DAY, "x",
                                            min_serial=NOW + 25 * DAY)
            self.assertEqual(accepted.expires, NOW + 55 * DAY)
        self.assertEqual(self.read(self.tree, "v2", "update", "ostrel"), self.live())

        # A reply that no longer verifies is reported and left alone; the
        # others are still renewed.
        beta = os.path.join(self.tree, "replies", "live", "channel", "beta.xml")
        damaged = re.sub(rb'(<key_list signer=")(.)',
                         lambda m: m.group(1) + (b"1" if m.group(2) == b"0" else b"0"),
                         self.live("beta"), count=1)
        with open(beta, "wb") as stream:
            stream.write(damaged)
        done = self.renew(NOW + 50 * DAY)
        self.assertEqual(done.returncode, 1)
        self.assertIn("live reply for beta: not renewed", done.stdout)
        self.assertEqual(self.live("beta"), damaged)
        self.assertGreater(trustlib.check_reply(self.live(), ROOTS, NOW + 60 * DAY).expires,
                           NOW + 70 * DAY)

    def test_publishing_renews_a_statement_near_its_expiry(self):
        reply = self.signed_reply("r.xml", ["stable"])
        done = publish("--tree", self.tree, "--base-url", "https://u.example", "--reply", reply,
                       "--package", self.package, "--channel", "stable",
                       "--online-key", key("test_online.key"), "--root-pub",
                       key("test_root.pub"), "--now", NOW + 25 * DAY)
        self.assertEqual(done.returncode, 0, done.stderr)
        accepted = trustlib.check_reply(self.live("stable"), ROOTS, NOW + 40 * DAY, "stable")
        self.assertIsNotNone(accepted.renewal)


if __name__ == "__main__":
    unittest.main()
