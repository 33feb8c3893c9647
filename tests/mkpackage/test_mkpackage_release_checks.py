#!/usr/bin/env python3
"""What the package builder checks before a release goes out: the reply's
version code is the new Update.exe's own, read from its version resource,
and every file the installed updater needs is named in one message."""

import os
import random
import struct
import sys
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from test_mkpackage import NEW, OLD, Fixture  # noqa: E402
from pkg_common import PackageError  # noqa: E402
from pkg_version_resource import read_version_code  # noqa: E402

BIN_DIR = os.environ.get("ZEMORA_BIN_DIR", "")


def _block(key, value=b"", text=False, children=b""):
    """One VS_VERSIONINFO block: header, UTF-16 name, value, children, each
    aligned to four bytes."""
    name = key.encode("utf-16-le") + b"\0\0"
    head_length = 6 + len(name)
    pad = b"\0" * (-head_length % 4)
    value_length = len(value) // 2 if text else len(value)
    body = name + pad + value + b"\0" * (-len(value) % 4) + children
    return struct.pack("<HHH", 6 + len(body), value_length, 1 if text else 0) + body


def _string(key, text):
    return _block(key, (text + "\0").encode("utf-16-le"), text=True)


def version_info(code_text="201", third=201, strings=None):
    fixed = struct.pack("<13I", 0xFEEF04BD, 0x10000, (1 << 16), (third << 16),
                        (1 << 16), (third << 16), 0x3F, 0, 4, 1, 0, 0, 0)
    strings = strings if strings is not None else [("VersionName", "general")] + (
        [("VersionCode", code_text)] if code_text is not None else [])
    table = _block("040904B0", children=b"".join(_string(k, v) for k, v in strings))
    return _block("VS_VERSION_INFO", fixed, children=_block("StringFileInfo", children=table))


def program(resource=None):
    """A minimal PE32 image whose only section holds the resource tree
    type 16 / name 1 / language 0x409 pointing at the version resource."""
    rva, raw = 0x1000, 0x200
    data = resource if resource is not None else version_info()
    directory = b""
    for level, (entry_id, target) in enumerate(((16, 0x80000018), (1, 0x80000030),
                                                (0x409, 0x48))):
        directory += struct.pack("<IIHHHH", 0, 0, 0, 0, 0, 1) + struct.pack("<II", entry_id,
                                                                             target)
    directory += struct.pack("<IIII", rva + 0x58, len(data), 0, 0) + data
    optional = bytearray(224)
    struct.pack_into("<H", optional, 0, 0x10B)
    struct.pack_into("<I", optional, 92, 16)
    struct.pack_into("<II", optional, 96 + 16, rva, len(directory))
    header = bytearray(64)
    header[:2] = b"MZ"
    struct.pack_into("<I", header, 0x3C, 64)
    header += b"PE\0\0" + struct.pack("<HHIIIHH", 0x14C, 1, 0, 0, 0, 224, 0x102) + optional
    header += struct.pack("<8sIIIIIIHHI", b".rsrc", len(directory), rva, len(directory),
                          raw, 0, 0, 0, 0, 0x40000040)
    return bytes(header) + b"\0" * (raw - len(header)) + directory


class VersionResourceTest(unittest.TestCase):
    def read(self, data):
        path = os.path.join(self.folder, "Update.exe")
        with open(path, "wb") as stream:
            stream.write(data)
        return read_version_code(path)

    def setUp(self):
        self.folder = Fixture(self.addCleanup).root

    def test_the_stamped_code_is_read(self):
        self.assertEqual(self.read(program()), 201)
        self.assertEqual(self.read(program(version_info("4000", 4000))), 4000)

    def test_the_built_updaters_state_their_codes(self):
        built = [(os.path.join(BIN_DIR, "Update.exe"), 186)] + [
            (os.path.join(BIN_DIR, "code-%d" % code, "Update.exe"), code)
            for code in (201, 202, 203)]
        built = [(path, code) for path, code in built if os.path.isfile(path)]
        if not built:
            self.skipTest("needs the built Update.exe (ZEMORA_BIN_DIR)")
        for path, code in built:
            with self.subTest(path):
                self.assertEqual(read_version_code(path), code)

    def test_unusable_resources_are_refused(self):
        cases = [
            ("no VersionCode", program(version_info(None)), "no VersionCode value"),
            ("file version disagrees", program(version_info("201", 200)),
             "disagrees with the file version 1.0.200.0"),
            ("not a number", program(version_info("20a", 20)), "is not a number"),
            ("two tables disagree", program(version_info(strings=[
                ("VersionCode", "201"), ("VersionCode", "202")])), "different version codes"),
            ("not a program", b"#!/bin/sh\n", "no MZ header"),
            ("no PE header", b"MZ" + b"\0" * 100, "no PE header"),
            ("cut in its header", program()[:0x50], "lies outside the file"),
            ("no resources", program()[:0x200], "outside the file's sections"),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                with self.assertRaises(PackageError) as caught:
                    self.read(data)
                self.assertIn(message, str(caught.exception))

    def test_damage_ends_in_a_message(self):
        """Cut short or with bytes changed anywhere, the file never makes the
        reader fail with anything but its own error."""
        good = program()
        rng = random.Random(7)
        damaged = [good[:length] for length in range(0, len(good), 7)]
        for _ in range(400):
            data = bytearray(good)
            for _ in range(rng.randrange(1, 4)):
                data[rng.randrange(len(data))] = rng.randrange(256)
            damaged.append(bytes(data))
        for data in damaged:
            try:
                self.read(data)
            except PackageError:
                pass


class VersionCodeCheckTest(unittest.TestCase):
    """mkpackage compares --version-code with the new Update.exe's code."""

    def cli(self, new_updater, code):
        new = dict(NEW)
        if new_updater is not None:
            new["Update.exe"] = new_updater
        fixture = Fixture(self.addCleanup, new=new)
        return fixture, fixture.cli("--version-code", str(code),
                                    "--reply", os.path.join(fixture.root, "reply.xml"))

    def test_cases(self):
        cases = [
            ("codes agree", program(), 201, 0, None),
            ("code below the build's", program(), 200, 1,
             "--version-code 200 differs from the version code 201 stamped into the "
             "new version's Update.exe"),
            ("code above the build's", program(version_info("187", 187)), 201, 1,
             "-DZEMORA_VERSION_CODE=201, or give --version-code 187"),
            ("damaged Update.exe", b"MZ", 201, 1, "the version resource of"),
            ("no Update.exe", None, 201, 0,
             "warning: the new version folder has no Update.exe, so --version-code 201 "
             "is not checked"),
        ]
        for name, updater, code, exit_code, message in cases:
            with self.subTest(name):
                fixture, done = self.cli(updater, code)
                self.assertEqual(done.returncode, exit_code, done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                if message:
                    self.assertIn(message, " ".join(done.stderr.split()))
                self.assertEqual(os.path.exists(fixture.package), exit_code == 0)


class RequirementsTest(unittest.TestCase):
    """Verification is the default and names every missing requirement."""

    UPDATER = {"Update.exe": program(), "global.dll": b"g", "Downloader/d.txt": b"d"}

    def without(self, files, *names):
        return {k: v for k, v in files.items()
                if not any(k == n or k.startswith(n + "/") for n in names)}

    def test_each_missing_requirement_and_all_at_once(self):
        old = dict(OLD, **self.UPDATER)
        new = dict(NEW, **dict(self.UPDATER, **{"Update.exe": program() + b"new build"}))
        lines = {
            "patch.exe": ["cannot find patch.exe: neither the old version nor the package"],
            "zlib1.dll": ["cannot copy zlib1.dll",
                          "replaces Update.exe, which needs zlib1.dll"],
            "Microsoft.VC90.CRT": ["copy vccrt dir for patch.exe failed",
                                   "replaces Update.exe, which needs Microsoft.VC90.CRT"],
            "global.dll": ["replaces Update.exe, which needs global.dll"],
            "Downloader": ["replaces Update.exe, which needs Downloader"],
            "Uninst.exe": ["copy Uninst.exe to upper folder failed"],
        }
        cases = [([name], messages) for name, messages in lines.items()]
        cases.append((list(lines), sum(lines.values(), [])))
        for names, messages in cases:
            with self.subTest(names):
                fixture = Fixture(self.addCleanup, old=self.without(old, *names),
                                  new=self.without(new, *names),
                                  patch_tool="patch.exe" not in names)
                done = fixture.cli("--version-code", "201")
                self.assertEqual(done.returncode, 3, done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                for message in messages:
                    self.assertIn(message, done.stderr)
                self.assertIn("%d requirement" % len(messages), done.stderr)
                self.assertFalse(os.path.exists(fixture.package))

    def test_no_verify_builds_what_verification_refuses(self):
        fixture = Fixture(self.addCleanup, patch_tool=False)
        self.assertEqual(fixture.cli().returncode, 3)
        done = fixture.cli("--no-verify")
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertNotIn("verified", done.stdout)
        self.assertTrue(os.path.exists(fixture.package))


if __name__ == "__main__":
    unittest.main(verbosity=2)
