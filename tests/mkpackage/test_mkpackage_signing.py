#!/usr/bin/env python3
"""The package builder with a release key: the package carries its own
signature and the reply a statement the updater accepts; damage to either
is found; without a key nothing changes."""

import hashlib
import os
import struct
import sys
import time
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from test_mkpackage import Fixture, md5  # noqa: E402
from pkg_container import (PACKED, make_archive, read_container,  # noqa: E402
                           read_third_sub_package)
import pkg_signature  # noqa: E402
import trustlib  # noqa: E402  (on the path through pkg_signature)

SOURCE = os.environ.get("ZEMORA_SOURCE_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..")
KEYS = os.path.join(SOURCE, "tests", "keys")
NOW = int(time.time())
ROOTS = [trustlib.load_public_key(os.path.join(KEYS, "test_root.pub"))]


def key(name):
    return os.path.join(KEYS, name)


def write_key_list(path, release="test_release"):
    signed = trustlib.sign(trustlib.load_signing_key(key("test_root.key")),
                           trustlib.key_list_body(1, [
                               ("release", trustlib.load_public_key(key(release + ".pub")),
                                NOW + 365 * 86400)]))
    with open(path, "wb") as stream:
        stream.write(trustlib.key_list_file(signed))


def with_sub_package(data, index, edit):
    """The package with one sub-package replaced, its length and CRC fixed."""
    container = read_container(data)
    spans = list(container.spans)
    if index == 2:
        start, length, _ = spans[1]
        third_start = start + length + 8
        spans.append((third_start, len(data) - third_start, 0))
    start, length, _ = spans[index]
    body = edit(data[start:start + length])
    header = struct.pack("<II", len(body), zlib.crc32(body) & 0xFFFFFFFF)
    return data[:start - 8] + header + body + data[start + length:]


class SignedBuildTest(unittest.TestCase):
    def setUp(self):
        self.fixture = Fixture(self.addCleanup)
        self.key_list = os.path.join(self.fixture.root, "key-list.txt")
        write_key_list(self.key_list)
        self.full = os.path.join(self.fixture.root, "full.exe")
        with open(self.full, "wb") as stream:
            stream.write(b"MZ full installer")
        self.reply = os.path.join(self.fixture.root, "reply.xml")

    def signed_cli(self, *extra):
        return self.fixture.cli(
            "--release-key", key("test_release.key"), "--key-list", self.key_list,
            "--version-code", "187", "--reply", self.reply,
            "--full-url", "https://127.0.0.1/full.exe", "--full-package", self.full, *extra)

    def read(self, path):
        with open(path, "rb") as stream:
            return stream.read()

    def test_round_trip(self):
        done = self.signed_cli("--verify", "--root-pub", key("test_root.pub"),
                               "--signed-channel", "stable", "--signed-channel", "",
                               "--min-version", "1.0.0.0")
        self.assertEqual(done.returncode, 0, done.stderr)
        package = self.read(self.fixture.package)
        self.assertEqual(read_container(package).count, 3)
        key_list, statement, trusted = pkg_signature.check_signature(package, ROOTS)
        self.assertTrue(trusted)
        self.assertEqual((statement.version, statement.base), ("2.0.0.0", "1.0.0.0"))
        accepted = trustlib.check_reply(self.read(self.reply), ROOTS, NOW + 60, "",
                                        installed="1.0.0.0")
        self.assertEqual(accepted.notes, [])
        signed = {p.kind: p for p in accepted.statement.packages}
        for kind, data, base in (("increment", package, "1.0.0.0"),
                                 ("full", self.read(self.full), None)):
            self.assertEqual(signed[kind], trustlib.Package(
                kind, base, hashlib.sha256(data).hexdigest(), len(data), md5(data)))
        self.assertEqual(accepted.statement.channels, ["stable", ""])
        self.assertEqual(accepted.statement.version_code, 187)
        self.assertLessEqual(accepted.expires - NOW, 30 * 86400 + 600)

    def test_damage_to_the_package_is_found(self):
        self.assertEqual(self.signed_cli().returncode, 0)
        package = self.read(self.fixture.package)
        third = read_third_sub_package(package, read_container(package))
        unsigned_third = with_sub_package(package, 2, lambda _: b"not an archive")
        cases = [
            ("signature archive holding another name",
             with_sub_package(package, 2, lambda _: self.archive({"other.txt": b"x"}))),
            ("signature archive holding a second file", with_sub_package(
                package, 2, lambda _: self.archive({"signature.txt": b"x", "more.txt": b"y"}))),
            ("payload changed", with_sub_package(package, 1, lambda sub: sub + b"\0")),
            ("manifest changed", with_sub_package(package, 0, lambda sub: sub + b"\0")),
            ("signature not an archive", unsigned_third),
            ("signature's CRC broken", package[:-1] + bytes([package[-1] ^ 1])),
        ]
        for name, data in cases:
            with self.subTest(name), self.assertRaises(Exception) as raised:
                pkg_signature.check_signature(data, ROOTS)
            self.assertIn(type(raised.exception).__name__, ("TrustError", "PackageError"))
        with self.assertRaises(trustlib.TrustError):
            pkg_signature.check_signature(package, [trustlib.load_public_key(
                key("test_root2.pub"))])
        self.assertTrue(third)

    def archive(self, files):
        folder = os.path.join(self.fixture.root, "archive-%d" % len(os.listdir(self.fixture.root)))
        os.makedirs(folder)
        for name, data in files.items():
            with open(os.path.join(folder, name), "wb") as stream:
                stream.write(data)
        path = folder + ".7z"
        make_archive(folder, [(sorted(files), PACKED)], path)
        return self.read(path)

    def test_refusals_write_nothing(self):
        other_list = os.path.join(self.fixture.root, "other-list.txt")
        write_key_list(other_list, "test_release2")
        cases = [
            ("verified against another root", ("--verify", "--root-pub",
                                                key("test_root2.pub")), 3),
            ("release key the list does not name", ("--key-list", other_list), 1),
            ("bad minimum version", ("--min-version", "1.0"), 1),
        ]
        for name, extra, code in cases:
            with self.subTest(name):
                done = self.signed_cli(*extra)
                self.assertEqual(done.returncode, code, done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                self.assertFalse(os.path.exists(self.fixture.package))
                self.assertFalse(os.path.exists(self.reply))
        done = self.fixture.cli("--version-code", "187", "--reply", self.reply,
                                "--release-key", key("test_release.key"), "--key-list",
                                self.key_list, "--full-url", "https://127.0.0.1/f.exe",
                                "--full-md5", "0" * 32)
        self.assertEqual(done.returncode, 1)
        self.assertIn("--full-package", done.stderr)

    def test_unsigned_build_stays_as_it_was(self):
        done = self.fixture.cli("--version-code", "187", "--reply", self.reply, "--verify")
        self.assertEqual(done.returncode, 0, done.stderr)
        package = self.read(self.fixture.package)
        self.assertEqual(read_container(package).count, 2)
        self.assertIsNone(pkg_signature.check_signature(package))
        self.assertNotIn(b"signed_release", self.read(self.reply))


if __name__ == "__main__":
    unittest.main()
