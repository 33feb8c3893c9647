#!/usr/bin/env python3
"""Tests of the package builder: operations, container, manifest, reply,
verification and the refusals of bad input."""

import hashlib
import json
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile
import threading
import time
import types
import unittest
import urllib.request
from unittest import mock
import xml.etree.ElementTree as ET
import zlib

SOURCE = os.environ.get("ZEMORA_SOURCE_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..")
TOOL_DIR = os.path.join(SOURCE, "tools", "mkpackage")
SCRIPT = os.path.join(TOOL_DIR, "mkpackage.py")
sys.path.insert(0, TOOL_DIR)

import mkpackage  # noqa: E402
from pkg_common import PackageError  # noqa: E402
import pkg_delta  # noqa: E402
import pkg_diff  # noqa: E402
import pkg_encode  # noqa: E402
import pkg_lzdict  # noqa: E402
from pkg_container import (extract_archive, list_archive, make_archive,  # noqa: E402
                           read_container, write_container)
from pkg_manifest import parse_manifest  # noqa: E402
from pkg_parallel import Step, run_steps  # noqa: E402
from pkg_verify import VerifyError, verify_package  # noqa: E402

RANDOM = random.Random(3).randbytes(30000)

# What every installed version holds for the updater: the programs it copies
# up and the runtime it places beside the patch tool.
RUNTIME = {
    "zlib1.dll": b"zlib",
    "Microsoft.VC90.CRT/msvcr90.dll": b"crt",
    "Uninst.exe": b"uninstaller",
}

OLD = dict(RUNTIME, **{
    "zemora.exe": RANDOM,
    "same.txt": b"unchanged\n",
    "removed.txt": b"going away\n",
    "gone/moved.dat": b"content that moves\n",
    "sub/lib.dll": RANDOM[:9000] + b"v1" + RANDOM[9000:],
    "sub/keep.txt": b"kept\n",
    "to_empty.txt": b"will be emptied\n",
    "was_empty.txt": b"",
})
NEW = dict(RUNTIME, **{
    "zemora.exe": RANDOM + b"version 2",
    "same.txt": b"unchanged\n",
    "sub/deep/moved.dat": b"content that moves\n",
    "another/copy.dat": b"content that moves\n",
    "sub/lib.dll": RANDOM[:9000] + b"v2" + RANDOM[9000:],
    "sub/keep.txt": b"kept\n",
    "sub/deep/added.txt": b"brand new\n",
    "empty.txt": b"",
    "to_empty.txt": b"",
    "was_empty.txt": b"now filled\n",
})


def write_tree(root, files):
    for relative, data in files.items():
        path = os.path.join(root, *relative.split("/"))
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as stream:
            stream.write(data)
    os.makedirs(root, exist_ok=True)
    return root


def md5(data):
    return hashlib.md5(data).hexdigest()


def windows_path(path):
    """The path as a Windows program under Wine sees it (drive Z: is /)."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run_cli(*arguments):
    return subprocess.run([sys.executable, SCRIPT] + list(arguments),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)


class Fixture:
    """An old and a new version folder in a scratch folder."""

    def __init__(self, add_cleanup, old=OLD, new=NEW, patch_tool=True):
        self.root = tempfile.mkdtemp(prefix="mkpackage-test-")
        add_cleanup(shutil.rmtree, self.root, True)
        self.old = write_tree(os.path.join(self.root, "old"), old)
        self.new = write_tree(os.path.join(self.root, "new"), new)
        self.tool = None
        if patch_tool:
            self.tool = os.path.join(self.root, "patch.exe")
            with open(self.tool, "wb") as stream:
                stream.write(b"MZ patch tool")
        self.package = os.path.join(self.root, "pkg.bin")

    def build(self, **options):
        options.setdefault("patch_tool", self.tool)
        return mkpackage.build_package(self.old, self.new, "1.0.0.0", "2.0.0.0", "stable",
                                       "http://127.0.0.1/packages/pkg.bin", self.package,
                                       **options)

    def cli(self, *extra):
        arguments = ["--old", self.old, "--new", self.new, "--old-version", "1.0.0.0",
                     "--new-version", "2.0.0.0", "--channel", "stable",
                     "--url", "http://127.0.0.1/packages/pkg.bin", "--output", self.package]
        if self.tool:
            arguments += ["--patch-tool", self.tool]
        return run_cli(*(arguments + list(extra)))


def parse_container(data):
    """The container read independently of the builder's own reader."""
    magic, count = struct.unpack_from("<4sH", data, 0)
    offset, parts = 6, []
    for _ in range(2):
        length, crc = struct.unpack_from("<II", data, offset)
        parts.append((data[offset + 8:offset + 8 + length], crc))
        offset += 8 + length
    return magic, count, parts, offset


def rewrite_subpackage(package, index, edit):
    """Unpacks sub-package index, lets edit change the files, packs it again
    with a correct CRC: damage only the updater's own checks can find."""
    with open(package, "rb") as stream:
        container = read_container(stream.read())
    scratch = tempfile.mkdtemp()
    try:
        folder = os.path.join(scratch, "files")
        extract_archive(container.subpackages[index], folder, "test")
        edit(folder)
        names = sorted(os.path.relpath(os.path.join(current, name), folder)
                       for current, _, files in os.walk(folder) for name in files)
        archives = []
        for number, data in enumerate(container.subpackages):
            path = os.path.join(scratch, "%d.7z" % number)
            if number == index:
                make_archive(folder, names, path)
            else:
                with open(path, "wb") as stream:
                    stream.write(data)
            archives.append(path)
        write_container(package, archives)
    finally:
        shutil.rmtree(scratch)


class BuiltPackageTest(unittest.TestCase):
    """One package of a pair with every kind of change, checked from outside."""

    @classmethod
    def setUpClass(cls):
        cls.fixture = Fixture(cls.addClassCleanup)
        cls.result = cls.fixture.build(verify=True, version_code=187)
        with open(cls.fixture.package, "rb") as stream:
            cls.data = stream.read()
        cls.work = tempfile.mkdtemp()
        container = read_container(cls.data)
        cls.manifest_items = extract_archive(container.subpackages[0], cls.work, "1")
        cls.payload_items = extract_archive(container.subpackages[1], cls.work, "2")
        cls.manifest_root = ET.parse(os.path.join(cls.work, "config", "setup.xml")).getroot()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.work, True)

    def ops(self):
        return [element.attrib for element in self.manifest_root.find("update").find("files")]

    def test_operations_cover_each_kind_of_change(self):
        got = sorted((op["type"], op["path"], op["old_path"]) for op in self.ops())
        self.assertEqual(got, sorted([
            ("update", "zemora.exe", ""),
            ("update", "sub\\lib.dll", ""),
            ("new", "to_empty.txt", ""),      # no patch is smaller than these
            ("new", "was_empty.txt", ""),
            ("new", "sub\\deep\\added.txt", ""),
            ("new", "empty.txt", ""),
            ("new", "another\\copy.dat", ""),
            ("move", "sub\\deep\\moved.dat", "gone\\moved.dat"),
            ("delete", "removed.txt", ""),
        ]))

    def test_checksums_are_those_of_the_old_and_new_files(self):
        for op in self.ops():
            local = op["path"].replace("\\", "/")
            old_local = (op["old_path"] or op["path"]).replace("\\", "/")
            expected_old = md5(OLD[old_local]) if op["type"] != "new" else ""
            expected_new = md5(NEW[local]) if op["type"] != "delete" else ""
            self.assertEqual((op["old_checksum"], op["new_checksum"]),
                             (expected_old, expected_new), op["path"])

    def test_container_layout_and_crcs(self):
        magic, count, parts, end = parse_container(self.data)
        self.assertEqual(magic, b"\x7a\x7a\x64\x2e")
        self.assertEqual(count, 2)
        self.assertEqual(end, len(self.data))
        for body, crc in parts:
            self.assertEqual(crc, zlib.crc32(body))
            self.assertEqual(body[:6], b"7z\xbc\xaf\x27\x1c")

    def test_manifest_schema(self):
        root = self.manifest_root
        setup, update = root.find("setup"), root.find("update")
        info = setup.find("info").attrib
        self.assertEqual([info["tod%d" % i] for i in range(1, 5)], ["2", "0", "0", "0"])
        self.assertEqual(info["channel"], "stable")
        entries = [entry.attrib for entry in setup.find("ReplacePath")]
        self.assertEqual(entries, [{"DstPathPre": "$INSTDIR", "SrcPathPre": "INSTDIR"}])
        base = update.find("base").attrib
        self.assertEqual([base["tod%d" % i] for i in range(1, 5)], ["1", "0", "0", "0"])
        for op in self.ops():
            self.assertEqual(set(op), {"path", "old_checksum", "new_checksum", "old_path",
                                       "type"})
        parsed = parse_manifest(os.path.join(self.work, "config", "setup.xml"))
        self.assertEqual((parsed.version, parsed.base_version, parsed.install_prefix),
                         ("2.0.0.0", "1.0.0.0", "INSTDIR"))

    def test_archives_hold_files_only_with_forward_slashes(self):
        self.assertEqual(self.manifest_items, ["config/setup.xml"])
        self.assertEqual(sorted(self.payload_items), sorted([
            "INSTDIR/patch.exe", "INSTDIR/zemora.exe.patch", "INSTDIR/sub/lib.dll.patch",
            "INSTDIR/to_empty.txt", "INSTDIR/was_empty.txt",
            "INSTDIR/sub/deep/added.txt", "INSTDIR/empty.txt", "INSTDIR/another/copy.dat"]))
        added = os.path.join(self.work, "INSTDIR", "sub", "deep", "added.txt")
        with open(added, "rb") as stream:
            self.assertEqual(stream.read(), NEW["sub/deep/added.txt"])
        self.assertEqual(os.path.getsize(os.path.join(self.work, "INSTDIR", "empty.txt")), 0)

    def test_patches_apply_with_the_built_patch_tool(self):
        tool = os.path.join(os.environ.get("ZEMORA_BIN_DIR", ""), "patch.exe")
        if not os.path.isfile(tool) or not shutil.which("wine"):
            self.skipTest("needs the built patch.exe and wine")
        out = os.path.join(self.work, "out")
        os.makedirs(out)
        updates = [op for op in self.ops() if op["type"] == "update"]
        self.assertTrue(updates)
        for op in updates:
            local = op["path"].replace("\\", "/")
            with self.subTest(op["path"]):
                new = os.path.join(out, local.replace("/", "_"))
                done = subprocess.run(
                    ["wine", tool, "-apply", windows_path(os.path.join(self.fixture.old, local)),
                     windows_path(os.path.join(self.work, "INSTDIR", local + ".patch")),
                     windows_path(new)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
                self.assertEqual(done.returncode, 0, done.stdout)
                with open(new, "rb") as stream:
                    self.assertEqual(stream.read(), NEW[local])

    def test_updater_patch_is_last_of_the_updates(self):
        fixture = Fixture(self.addCleanup, old=dict(OLD, **{"Update.exe": b"updater 1",
                                                 "global.dll": b"g", "Downloader/d.dll": b"d"}),
                          new=dict(NEW, **{"Update.exe": b"updater 2",
                                           "global.dll": b"g", "Downloader/d.dll": b"d"}))
        kinds = [(op.kind, op.path) for op in fixture.build(verify=True).plan.ops]
        updates = [path for kind, path in kinds if kind == "update"]
        self.assertEqual(updates[-1], "Update.exe")
        self.assertEqual(kinds[:len(updates)], [("update", path) for path in updates])

    def test_reply_offers_the_package(self):
        root = ET.fromstring(self.result.reply)
        increment = root.find("increment")
        self.assertEqual(increment.findtext("version_name"), "general")
        self.assertEqual(increment.findtext("version_code"), "187")
        self.assertEqual(increment.findtext("url"), "http://127.0.0.1/packages/pkg.bin")
        self.assertEqual(increment.findtext("md5"), md5(self.data))
        listed = {entry.get("path"): entry.get("checksum") for entry in increment.find("checksum")}
        self.assertEqual(listed, {
            path.replace("/", "\\"): md5(OLD[path])
            for path in ("zemora.exe", "sub/lib.dll", "gone/moved.dat")})
        self.assertEqual(root.findtext("updatable"), "false")
        self.assertEqual(ET.fromstring(self.result.increment).findtext("md5"), md5(self.data))

    def test_same_input_gives_the_same_package(self):
        again = os.path.join(self.fixture.root, "again.bin")
        mkpackage.build_package(self.fixture.old, self.fixture.new, "1.0.0.0", "2.0.0.0",
                                "stable", "http://127.0.0.1/packages/pkg.bin", again,
                                patch_tool=self.fixture.tool)
        with open(again, "rb") as stream:
            self.assertEqual(stream.read(), self.data)


class ReplyTest(unittest.TestCase):
    def test_full_package_and_lone_element(self):
        fixture = Fixture(self.addCleanup)
        result = fixture.build(version_code=190, full_url="http://h/full.exe",
                               full_md5="ABCDEF", full_version_code=191)
        root = ET.fromstring(result.reply)
        self.assertEqual([root.findtext(name) for name in ("updatable", "url", "md5",
                                                           "version_code")],
                         ["true", "http://h/full.exe", "ABCDEF", "191"])
        self.assertEqual(ET.fromstring(result.increment).tag, "increment")

    def test_without_base_reads_the_main_program_is_listed(self):
        old = dict(RUNTIME, **{"zemora.exe": b"main", "a.txt": b"a"})
        new = dict(RUNTIME, **{"zemora.exe": b"main", "b.txt": b"b"})
        result = Fixture(self.addCleanup, old, new).build(version_code=187, verify=True)
        self.assertEqual(result.checksums, [("zemora.exe", md5(b"main"))])

    def test_reply_files_from_the_command_line(self):
        fixture = Fixture(self.addCleanup)
        reply = os.path.join(fixture.root, "reply.xml")
        element = os.path.join(fixture.root, "increment.xml")
        service = os.path.join(fixture.root, "service.json")
        done = fixture.cli("--reply", reply, "--increment", element, "--version-code", "187",
                           "--service-config", service)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(fixture.package, "rb") as stream:
            package = stream.read()
        for path in (reply, element):
            root = ET.parse(path).getroot()
            found = root if root.tag == "increment" else root.find("increment")
            self.assertEqual(found.findtext("md5"), md5(package))
        self.served_by_update_service(service, reply, package)

    def served_by_update_service(self, config_path, reply_path, package):
        sys.path.insert(0, os.path.join(SOURCE, "tools", "updateservice"))
        try:
            from updateservice import UpdateService
        except ImportError:
            self.skipTest("the local update service is not in this tree")
        with open(config_path) as stream:
            config = json.load(stream)
        with open(reply_path, "rb") as stream:
            reply = stream.read()
        with UpdateService(config) as service:
            query = "/v2/update/ostrel?versionCode=186&versionName=general&channel=stable"
            with urllib.request.urlopen(service.base_url + query) as answer:
                self.assertEqual(answer.read(), reply)
            with urllib.request.urlopen(service.base_url + "/packages/pkg.bin") as answer:
                self.assertEqual(answer.read(), package)


class VerifyTest(unittest.TestCase):
    def test_tampered_package_fails(self):
        def flip_payload_byte(package):
            with open(package, "r+b") as stream:
                stream.seek(-40, os.SEEK_END)
                byte = stream.read(1)
                stream.seek(-40, os.SEEK_END)
                stream.write(bytes([byte[0] ^ 0xFF]))

        def write_file(relative, data):
            def edit(folder):
                with open(os.path.join(folder, *relative.split("/")), "wb") as stream:
                    stream.write(data)
            return edit

        wrong_patch = subprocess.run(["zstd", "-q", "-c"], input=b"something else",
                                     check=True, stdout=subprocess.PIPE).stdout

        cases = [
            ("flipped byte", flip_payload_byte, "CRC verification failed"),
            ("wrong new file", lambda p: rewrite_subpackage(
                p, 1, write_file("INSTDIR/sub/deep/added.txt", b"evil")),
             "content differs: sub\\deep\\added.txt"),
            ("wrong patch", lambda p: rewrite_subpackage(
                p, 1, write_file("INSTDIR/sub/lib.dll.patch", wrong_patch)),
             "patched file md5 not match"),
            ("broken patch", lambda p: rewrite_subpackage(
                p, 1, write_file("INSTDIR/zemora.exe.patch", b"not zstd")),
             "apply patch for zemora.exe failed"),
            ("no manifest", lambda p: rewrite_subpackage(
                p, 0, lambda folder: os.rename(os.path.join(folder, "config", "setup.xml"),
                                               os.path.join(folder, "config", "other.xml"))),
             "cannot load xml file"),
        ]
        fixture = Fixture(self.addCleanup)
        fixture.build()
        pristine = fixture.package + ".good"
        shutil.copyfile(fixture.package, pristine)
        verify_package(pristine, fixture.old, fixture.new)
        for name, damage, message in cases:
            with self.subTest(name):
                shutil.copyfile(pristine, fixture.package)
                damage(fixture.package)
                with self.assertRaises(PackageError) as caught:
                    verify_package(fixture.package, fixture.old, fixture.new)
                self.assertIn(message, str(caught.exception))

    def test_changed_base_fails(self):
        fixture = Fixture(self.addCleanup)
        fixture.build()
        write_tree(fixture.old, {"sub/lib.dll": b"edited by the user"})
        with self.assertRaises(VerifyError) as caught:
            verify_package(fixture.package, fixture.old, fixture.new)
        self.assertIn("base version file checksum not match: sub\\lib.dll", str(caught.exception))
        write_tree(fixture.old, {"sub/lib.dll": OLD["sub/lib.dll"],
                                 "gone/moved.dat": b"edited"})
        with self.assertRaises(VerifyError) as caught:
            verify_package(fixture.package, fixture.old, fixture.new,
                           [("gone\\moved.dat", md5(OLD["gone/moved.dat"]))])
        self.assertIn("md5 of file gone\\moved.dat not match", str(caught.exception))

    def test_command_line_verification_failures_write_nothing(self):
        no_uninstaller = {k: v for k, v in NEW.items() if k != "Uninst.exe"}
        updater = {"Update.exe": b"u1", "global.dll": b"g", "Microsoft.VC90.CRT/x": b"c"}
        cases = [
            ("no patch tool", dict(old=OLD, new=NEW, patch_tool=False), "cannot find patch.exe"),
            ("no uninstaller", dict(old=OLD, new=no_uninstaller),
             "copy Uninst.exe to upper folder failed"),
            ("no zlib", dict(old={k: v for k, v in OLD.items() if k != "zlib1.dll"},
                             new={k: v for k, v in NEW.items() if k != "zlib1.dll"}),
             "cannot copy zlib1.dll"),
            ("new updater without Downloader", dict(
                old=dict(OLD, **updater), new=dict(NEW, **dict(updater, **{"Update.exe": b"u2"}))),
             "needs Downloader"),
        ]
        for name, layout, message in cases:
            with self.subTest(name):
                fixture = Fixture(self.addCleanup, **layout)
                done = fixture.cli("--verify")
                self.assertEqual(done.returncode, 3, done.stderr)
                self.assertIn("verification failed", done.stderr)
                self.assertIn(message, done.stderr)
                self.assertNotIn("Traceback", done.stderr)
                self.assertEqual(os.listdir(fixture.root).count("pkg.bin"), 0)
                self.assertFalse(os.path.exists(fixture.package + ".part"))


def program_like(seed, size, shift=0):
    """Code-like bytes whose call targets all move by `shift` in the next build:
    what the delta format is for."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        out += b"\xe8" + (rng.randrange(1 << 20) + shift).to_bytes(4, "little")
        out += rng.choice([b"\x89\xc3", b"\x8b\x45\x08", b"\x55\x89\xe5", b"\xc3"])
    return bytes(out[:size])


def aligned_calls(seed, size):
    """Calls to 16-byte aligned targets among a few instructions: repetitive
    enough that LZMA's finer coding beats Zstandard's on inserted code."""
    rng = random.Random(seed)
    out = bytearray()
    while len(out) < size:
        out += b"\xe8" + (rng.randrange(1 << 16) * 16).to_bytes(4, "little")
        out += rng.choice([b"\x89\xc3", b"\x8b\x45\x08", b"\x55\x89\xe5", b"\xc3", b"\x48\x8b\x05"])
    return bytes(out[:size])


class EncodingTest(unittest.TestCase):
    """Which patch formats a package may use, and what travels how."""

    @classmethod
    def setUpClass(cls):
        built = os.path.join(os.environ.get("ZEMORA_BIN_DIR", ""), "patch.exe")
        if not os.path.isfile(built):
            raise unittest.SkipTest("needs the built patch.exe")
        with open(built, "rb") as stream:
            cls.new_tool = stream.read()
        # The release before the delta format: the same file without the
        # resource value that names the formats.
        key = "PatchFormats".encode("utf-16-le")
        cls.old_tool = cls.new_tool.replace(key, "PatchFormatX".encode("utf-16-le"))
        # The release before the lzdict format names the other two only.
        named = "zstd delta1 lzdict1".encode("utf-16-le")
        assert named in cls.new_tool
        cls.delta_tool = cls.new_tool.replace(named, "zstd delta1        ".encode("utf-16-le"))

    def build(self, old_tool, new_tool=None, extra_old=None, extra_new=None):
        old = dict(OLD, **{"app.exe": program_like(5, 60000)}, **(extra_old or {}))
        new = dict(NEW, **{"app.exe": program_like(5, 60000, shift=64)}, **(extra_new or {}))
        if old_tool:
            old["patch.exe"] = old_tool
            new["patch.exe"] = old_tool
        fixture = Fixture(self.addCleanup, old=old, new=new, patch_tool=False)
        if new_tool:
            fixture.tool = os.path.join(fixture.root, "patch.exe")
            with open(fixture.tool, "wb") as stream:
                stream.write(new_tool)
        return fixture, fixture.build(verify=True)

    def formats(self, result):
        return {op.path: op.patch_format for op in result.plan.ops if op.kind == "update"}

    def test_patches_use_only_what_the_base_patch_tool_applies(self):
        # app.exe: call targets that all moved (delta wins); engine.bin: a
        # block of new code inserted (lzdict wins, where the tool applies it).
        engine = aligned_calls(1, 100000)
        extra_old = {"engine.bin": engine}
        extra_new = {"engine.bin": engine[:50000] + aligned_calls(2, 15000) + engine[50000:]}
        cases = [("old base tool", self.old_tool, None, "zstd", "zstd"),
                 ("delta base tool", self.delta_tool, None, "delta1", "zstd"),
                 ("new base tool", self.new_tool, None, "delta1", "lzdict1"),
                 ("no base tool, new one carried", None, self.new_tool, "delta1", "lzdict1"),
                 ("old base tool, new one carried", self.old_tool, self.new_tool, "zstd", "zstd")]
        for name, base_tool, carried, app, engine_format in cases:
            with self.subTest(name):
                fixture, result = self.build(base_tool, carried, extra_old, extra_new)
                self.assertEqual(self.formats(result)["app.exe"], app)
                self.assertEqual(self.formats(result)["engine.bin"], engine_format)
                self.assertEqual(self.formats(result)["zemora.exe"], "zstd")

    def test_renamed_and_copied_files_are_patched_from_the_base(self):
        library = program_like(9, 40000)
        extra_old = {"bin/libfoo-1.2.dll": library}
        extra_new = {"bin2/libfoo-1.3.dll": library[:20000] + b"changed" + library[20000:],
                     "copies/app-copy.exe": program_like(5, 60000)}
        for name, tool, into_new_folders in (("old tool", self.old_tool, False),
                                             ("new tool", self.new_tool, True)):
            with self.subTest(name):
                _, result = self.build(tool, extra_old=extra_old, extra_new=extra_new)
                ops = {op.path: (op.kind, op.old_path) for op in result.plan.ops}
                if into_new_folders:
                    self.assertEqual(ops["bin2\\libfoo-1.3.dll"],
                                     ("update", "bin\\libfoo-1.2.dll"))
                    self.assertEqual(ops["copies\\app-copy.exe"], ("update", "app.exe"))
                else:   # that patch.exe cannot create the new folders
                    self.assertEqual(ops["bin2\\libfoo-1.3.dll"][0], "new")
                    self.assertEqual(ops["copies\\app-copy.exe"][0], "new")
                self.assertEqual(ops["bin\\libfoo-1.2.dll"], ("delete", ""))

    def test_payload_methods_by_kind_of_file(self):
        fixture, _ = self.build(None, self.new_tool)
        with open(fixture.package, "rb") as stream:
            container = read_container(stream.read())
        with tempfile.NamedTemporaryFile(suffix=".7z") as archive:
            archive.write(container.subpackages[1])
            archive.flush()
            methods = {item["Path"]: item["Method"] for item in list_archive(archive.name)}
        self.assertEqual(methods["INSTDIR/app.exe.patch"], "Copy")
        self.assertIn("BCJ2", methods["INSTDIR/patch.exe"])
        self.assertNotIn("BCJ2", methods["INSTDIR/sub/deep/added.txt"])


def fake_pe(machine, seed, size=20000):
    """A PE image of the given machine, as far as 7zz's filter choice reads
    one: MZ header, PE signature, file header, optional header magic."""
    header = bytearray(b"MZ" + bytes(58) + struct.pack("<I", 64))
    header += b"PE\0\0" + struct.pack("<HHIIIHH", machine, 0, 0, 0, 0, 0xE0, 0x2102)
    header += struct.pack("<H", 0x10B) + bytes(0xE0 - 2)
    return bytes(header) + program_like(seed, size)


class ForeignCodeTest(unittest.TestCase):
    """Code for other processors gets no filter the updater cannot decode."""

    FOREIGN = {"app-arm64.dll": 0xAA64, "app-arm.dll": 0x01C4,
               "app-thumb.dll": 0x01C2, "app-ia64.dll": 0x0200}

    def methods(self, archive_data):
        with tempfile.NamedTemporaryFile(suffix=".7z") as archive:
            archive.write(archive_data)
            archive.flush()
            return {item["Path"]: item["Method"].split() for item in list_archive(archive.name)}

    def test_only_methods_the_updater_decodes(self):
        new = dict(NEW, **{name: fake_pe(machine, index)
                           for index, (name, machine) in enumerate(self.FOREIGN.items())})
        new["app-x86.dll"] = fake_pe(0x014C, 9)
        fixture = Fixture(self.addCleanup, new=new)
        # Left to choose, 7zz puts its ARM64 filter on such a tree.
        plain = os.path.join(fixture.root, "plain.7z")
        subprocess.run(["7zz", "a", "-t7z", "-mx=9", "-m0=LZMA:d=24", plain, "app-arm64.dll"],
                       cwd=fixture.new, check=True, stdout=subprocess.DEVNULL)
        with open(plain, "rb") as stream:
            self.assertIn("ARM64", self.methods(stream.read())["app-arm64.dll"])

        fixture.build(verify=True)
        with open(fixture.package, "rb") as stream:
            container = read_container(stream.read())
        for index, archive in enumerate(container.subpackages):
            for path, chain in self.methods(archive).items():
                with self.subTest(sub_package=index + 1, item=path):
                    names = {method.split(":")[0] for method in chain}
                    self.assertLessEqual(names, {"LZMA", "LZMA2", "BCJ2", "Copy"})
                    x86 = path == "INSTDIR/app-x86.dll"
                    self.assertEqual("BCJ2" in names, x86)


class ParallelStepsTest(unittest.TestCase):
    """Steps side by side within the memory budget."""

    def test_budget_order_and_errors(self):
        lock = threading.Lock()
        seen = {"used": 0, "running": 0, "peaks": []}

        def step(memory, result):
            def work():
                with lock:
                    seen["used"] += memory
                    seen["running"] += 1
                    seen["peaks"].append((seen["used"], seen["running"]))
                time.sleep(0.05)
                with lock:
                    seen["used"] -= memory
                    seen["running"] -= 1
                if isinstance(result, Exception):
                    raise result
                return result
            return Step(work, memory)

        memories = [6, 5, 4, 3, 20, 1, 2]
        results = run_steps([step(memory, memory * 10) for memory in memories],
                            workers=3, budget=10)
        self.assertEqual(results, [memory * 10 for memory in memories])
        for used, running in seen["peaks"]:
            self.assertTrue(used <= 10 or running == 1, (used, running))
        self.assertTrue(any(running > 1 for _, running in seen["peaks"]))

        steps = [step(1, 1), step(1, ValueError("first")), step(1, 3), step(1, KeyError("x"))]
        with self.assertRaisesRegex(ValueError, "first"):
            run_steps(steps, workers=1, budget=10)

    def test_a_step_starts_once_those_it_comes_after_have_ended(self):
        ended = []

        def step(name, seconds, after=()):
            def work():
                time.sleep(seconds)
                ended.append(name)
                return [name for name in ended]
            return Step(work, 1, after=after)
        slow, quick = step("slow", 0.2), step("quick", 0.01)
        # The largest would start first; waiting keeps it back.
        waiting = Step(lambda: list(ended), 100, after=(slow, quick))
        results = run_steps([waiting, slow, quick], workers=3, budget=1000)
        self.assertEqual(sorted(results[0]), ["quick", "slow"])

        first = Step(lambda: 1, 1)
        first.after = (Step(lambda: 2, 1, after=(first,)),)
        with self.assertRaisesRegex(ValueError, "wait on each other"):
            run_steps([first, first.after[0]], workers=2)


class AbandonedCandidateTest(unittest.TestCase):
    def test_zstd_stops_once_larger_than_a_finished_patch(self):
        root = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, root)
        old, new = os.path.join(root, "old"), os.path.join(root, "new")
        noise = random.Random(4).randbytes(6 << 20)
        write_tree(root, {"old": noise[:3 << 20], "new": noise[3 << 20:]})
        arguments = pkg_encode.zstd_candidates(old, new, 19)[0]
        finished = pkg_encode.Smallest()
        finished.offer(1000)
        self.assertIsNone(pkg_encode._zstd_frame(arguments, new, new + ".zst", finished))
        self.assertFalse(os.path.exists(new + ".zst"))
        # Unbeaten, the same run finishes and is the file's smallest.
        size = pkg_encode._zstd_frame(arguments, new, new + ".zst", pkg_encode.Smallest())
        self.assertEqual(size, os.path.getsize(new + ".zst"))


class QuickEstimateTest(unittest.TestCase):
    """On a large file the slow formats run only while they can still win."""

    def test_slow_formats_only_where_they_can_win(self):
        size = 1200 * 1024
        engine = aligned_calls(1, size)
        inserted = engine[:500000] + aligned_calls(2, 150000) + engine[500000:]
        every = {"zstd", "delta1", "lzdict1"}
        # name, old, new, formats, format chosen, lzdict run, zstd at level 22
        # run, the whole file packed to weigh the patch against
        cases = [
            ("call targets moved", program_like(5, size), program_like(5, size, shift=64),
             every, "delta1", False, False, True),
            # An lzdict patch leaves zstd at level 22 nothing to win, and is
            # the file packed whole with the old one to match from as well.
            ("code inserted", engine, inserted, every, "lzdict1", True, False, False),
            ("code inserted, base without lzdict1", engine, inserted, {"zstd", "delta1"},
             "zstd", False, True, True)]
        for name, old, new, formats, chosen, lzdict_run, ultra_run, weighed in cases:
            with self.subTest(name):
                root = tempfile.mkdtemp()
                self.addCleanup(shutil.rmtree, root)
                write_tree(root, {"old": old, "new": new, "scratch/.keep": b""})
                op = pkg_diff.FileOp(pkg_diff.UPDATE, "app.exe",
                                     types.SimpleNamespace(full=os.path.join(root, "old")),
                                     types.SimpleNamespace(full=os.path.join(root, "new")))
                plan = pkg_diff.Plan([op], None, [])
                levels = []

                def zstd_frame(arguments, *rest):
                    levels.extend(a for a in arguments if a in ("-9", "-22"))
                    return real_zstd_frame(arguments, *rest)
                real_zstd_frame = pkg_encode._zstd_frame
                with mock.patch.object(pkg_encode, "_zstd_frame", zstd_frame), \
                        mock.patch.object(pkg_encode, "_lzdict_patch",
                                          wraps=pkg_encode._lzdict_patch) as lzdict, \
                        mock.patch.object(pkg_diff, "patch_beats_whole",
                                          wraps=pkg_diff.patch_beats_whole) as whole:
                    pkg_diff.encode_updates(plan, os.path.join(root, "scratch"), 22, formats)
                self.assertEqual(plan.ops[0].patch_format, chosen)
                self.assertEqual(lzdict.called, lzdict_run)
                self.assertEqual("-22" in levels, ultra_run, levels)
                self.assertEqual(whole.called, weighed)


class LzdictHelperTest(unittest.TestCase):
    """The host-side lzdict1 encoder and decoder that --verify relies on."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="mkpackage-lzdict-")
        self.addCleanup(shutil.rmtree, self.folder)

    def file(self, name, data):
        path = os.path.join(self.folder, name)
        with open(path, "wb") as stream:
            stream.write(data)
        return path

    def test_round_trip_with_and_without_the_x86_conversion(self):
        old = program_like(3, 50000)
        cases = [("code", old, program_like(3, 50000, shift=96), True),
                 ("data", old, old[:20000] + b"inserted" + old[20000:], False),
                 ("emptied", old, b"", True), ("from nothing", b"", old, False)]
        for name, old_bytes, new_bytes, x86 in cases:
            with self.subTest(name):
                old_path, new_path = self.file("old", old_bytes), self.file("new", new_bytes)
                patch, out = os.path.join(self.folder, "patch"), os.path.join(self.folder, "out")
                pkg_lzdict.make_lzdict_patch(old_path, new_path, patch, x86)
                pkg_lzdict.apply_lzdict_patch(old_path, patch, out)
                with open(out, "rb") as stream:
                    self.assertEqual(stream.read(), new_bytes)

    def test_damage_is_refused(self):
        old = self.file("old", program_like(4, 30000))
        new = self.file("new", program_like(4, 30000, shift=8))
        patch = os.path.join(self.folder, "patch")
        pkg_lzdict.make_lzdict_patch(old, new, patch, True)
        with open(patch, "rb") as stream:
            good = stream.read()

        def flipped(at):
            return good[:at] + bytes([good[at] ^ 1]) + good[at + 1:]
        cases = [("CRC", flipped(24)), ("stream", flipped(len(good) // 2)),
                 ("filter", good[:28] + b"\x02" + good[29:]),
                 ("small dictionary", good[:30] + struct.pack("<I", 4096) + good[34:]),
                 ("truncated", good[:-3]), ("trailing byte", good + b"\0")]
        for name, data in cases:
            with self.subTest(name):
                self.file("bad", data)
                with self.assertRaises(PackageError):
                    pkg_lzdict.apply_lzdict_patch(old, os.path.join(self.folder, "bad"),
                                                  os.path.join(self.folder, "out"))
        with self.assertRaises(PackageError):  # made for another old file
            pkg_lzdict.apply_lzdict_patch(self.file("other", b"x" * 30000), patch,
                                          os.path.join(self.folder, "out"))


PREFIX_WIDTHS = ("2", "3")


class DeltaHelperTest(unittest.TestCase):
    """The host-side delta encoder: it rebuilds every file, and its search
    finds a match wherever in the old file it lies, with the table of
    two-byte prefixes and with the one of three-byte prefixes that only old
    files of 64 MiB or more get unless asked for."""

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="mkpackage-delta-")
        self.addCleanup(shutil.rmtree, self.folder)

    def round_trip(self, old_bytes, new_bytes):
        """The patch's size; fails unless it rebuilds new_bytes."""
        paths = []
        for name, data in (("old", old_bytes), ("new", new_bytes)):
            paths.append(os.path.join(self.folder, name))
            with open(paths[-1], "wb") as stream:
                stream.write(data)
        patch, out = os.path.join(self.folder, "patch"), os.path.join(self.folder, "out")
        pkg_delta.make_delta_patch(paths[0], paths[1], patch)
        pkg_delta.apply_delta_patch(paths[0], patch, out)
        with open(out, "rb") as stream:
            self.assertEqual(stream.read(), new_bytes)
        return os.path.getsize(patch)

    def test_files_at_the_edges_of_the_search(self):
        cases = [("nothing old", b"", RANDOM[:500]), ("one old byte", b"\xff", b"\xff\xff\x00"),
                 ("two old bytes", b"\xff\xff", b"\xff\xff\xff"),
                 ("only the highest prefix", b"\xff" * 5000, b"\xff" * 6000 + b"\x00"),
                 ("only the lowest prefix", b"\0" * 5000, b"\x01" + b"\0" * 4000),
                 ("new ends in one byte", RANDOM[:3000], RANDOM[:2000] + b"\x07"),
                 ("old ends where new goes on", RANDOM[:3000], RANDOM[2000:3000] * 3),
                 ("nothing new", RANDOM[:3000], b"")]
        for width in PREFIX_WIDTHS:
            for name, old_bytes, new_bytes in cases:
                with self.subTest(name, prefix_bytes=width), \
                        mock.patch.dict(os.environ, {"ZEMORA_DELTA_PREFIX_BYTES": width}):
                    self.round_trip(old_bytes, new_bytes)

    def test_blocks_moved_anywhere_are_found(self):
        # 4 KiB blocks of the old file in another order, each with a byte
        # changed. Of two byte values only, so that every two-byte prefix is
        # shared by a quarter of the file: a search that strays from its
        # prefix finds no block, and the blocks go whole into the patch.
        old = bytes(random.Random(5).choices(b"\x00\xff", k=1 << 18))
        blocks = [bytearray(old[at:at + 4096]) for at in range(0, len(old), 4096)]
        random.Random(6).shuffle(blocks)
        for block in blocks:
            block[100] ^= 0x5A
        new = b"".join(blocks)
        for width in PREFIX_WIDTHS:
            with self.subTest(prefix_bytes=width), \
                    mock.patch.dict(os.environ, {"ZEMORA_DELTA_PREFIX_BYTES": width}):
                self.assertLess(self.round_trip(old, new), len(new) // 50)


class InputTest(unittest.TestCase):
    def test_names_windows_cannot_hold_are_refused(self):
        cases = [
            ("two files", {"a.txt": b"1", "A.TXT": b"2"}, "differ only in letter case"),
            ("two folders", {"Sub/x": b"1", "sub/y": b"2"}, "differ only in letter case"),
            ("non-ASCII name", {"caf\u00e9.txt": b"x"}, "outside printable ASCII"),
            ("backslash in name", {"a\\b.txt": b"x"}, "Windows does not allow"),
            ("device name", {"sub/nul.txt": b"x"}, "device name"),
            ("trailing dot", {"name.": b"x"}, "ends with a blank or a dot"),
        ]
        for name, extra, message in cases:
            with self.subTest(name):
                fixture = Fixture(self.addCleanup, new=dict(NEW, **extra))
                done = fixture.cli()
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertIn("the new version folder", done.stderr)
                self.assertFalse(os.path.exists(fixture.package))

    def test_case_only_renames_keep_the_installed_spelling(self):
        old = dict(RUNTIME, **{"zemora.exe": b"main", "Lib.DLL": RANDOM + b"1", "Data/x.txt": b"x"})
        new = dict(RUNTIME, **{"zemora.exe": b"main", "lib.dll": RANDOM + b"2", "data/x.txt": b"x",
                               "data/y.txt": b"y"})
        result = Fixture(self.addCleanup, old, new).build(verify=True)
        self.assertEqual(sorted((op.kind, op.path) for op in result.plan.ops),
                         [("new", "Data\\y.txt"), ("update", "Lib.DLL")])
        self.assertTrue(any("Lib.DLL is spelled lib.dll" in note for note in result.notes))

    def test_patch_name_taken_by_a_new_file(self):
        new = dict(NEW, **{"sub/lib.dll.patch": b"a file of the application"})
        result = Fixture(self.addCleanup, new=new).build(verify=True)
        kinds = {op.path: op.kind for op in result.plan.ops}
        self.assertEqual((kinds["sub\\lib.dll"], kinds["sub\\lib.dll.patch"]), ("new", "new"))

    def test_bad_input_is_reported(self):
        cases = [
            ("same versions", ["--new-version", "1.0.0.0"], "are both 1.0.0.0"),
            ("bad version", ["--old-version", "1.0"], "is not four dotted numbers"),
            ("low version code", ["--reply", "r.xml", "--version-code", "186"],
             "not above 186"),
            ("missing folder", ["--old", "/nonexistent/old"], "is not a folder"),
            ("non-ASCII channel", ["--channel", "st\u00e4ble"], "printable ASCII"),
            ("prefix named config", ["--source-prefix", "Config"], "share its folder"),
            ("patch tool missing", ["--patch-tool", "/nonexistent/patch.exe"], "is not a file"),
        ]
        for name, extra, message in cases:
            with self.subTest(name):
                fixture = Fixture(self.addCleanup)
                done = fixture.cli(*extra)
                self.assertEqual(done.returncode, 1, done.stderr)
                self.assertIn(message, done.stderr)
                self.assertNotIn("Traceback", done.stderr)

    def test_symbolic_link_is_refused(self):
        fixture = Fixture(self.addCleanup)
        os.symlink("same.txt", os.path.join(fixture.new, "link.txt"))
        done = fixture.cli()
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("symbolic link", done.stderr)

    def test_output_inside_a_version_folder_is_refused(self):
        fixture = Fixture(self.addCleanup)
        fixture.package = os.path.join(fixture.new, "pkg.bin")
        done = fixture.cli()
        self.assertEqual(done.returncode, 1, done.stderr)
        self.assertIn("lies inside the version folder", done.stderr)


class ContainerReaderTest(unittest.TestCase):
    """The checks --verify makes on the container, as the updater makes them."""

    @classmethod
    def setUpClass(cls):
        cls.first, cls.second = b"7z first archive", b"7z second archive"

    def package(self, count=2, first=None, extra=b""):
        first = self.first if first is None else first
        data = struct.pack("<4sH", b"zzd.", count)
        for body in (first, self.second):
            data += struct.pack("<II", len(body), zlib.crc32(body)) + body
        return data + extra

    def test_rules(self):
        good = self.package()
        long_first = bytearray(good)
        struct.pack_into("<I", long_first, 6, len(good))
        cases = [
            ("count 1", self.package(count=1), "invalid package count: 1"),
            ("wrong magic", b"zzd!" + good[4:], "magic number not match"),
            ("three bytes", good[:3], "magic number not match"),
            ("header only", good[:10], "invalid file size: 10"),
            ("first too long", bytes(long_first),
             "invalid file size: %d, sub package size: %d" % (len(good), len(good))),
            ("second cut", good[:-3], "sub package size: %d" % len(self.second)),
        ]
        for name, data, message in cases:
            with self.subTest(name):
                with self.assertRaises(PackageError) as caught:
                    read_container(data)
                self.assertIn(message, str(caught.exception))

    def test_third_subpackage_is_ignored(self):
        container = read_container(self.package(count=3, extra=b"\x03\0\0\0\0\0\0\0abc"))
        self.assertEqual(container.subpackages, [self.first, self.second])

    def test_empty_archive_is_a_valid_7z(self):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        archive = os.path.join(folder, "empty.7z")
        make_archive(folder, [], archive)
        self.assertEqual(list_archive(archive), [])


class ManifestReaderTest(unittest.TestCase):
    """The manifest rules --verify applies, as the updater applies them."""

    def parse(self, files='<f path="a" type="UPDATE"/>', info='tod1="2" tod2="0" tod3="0" tod4="1"'):
        folder = tempfile.mkdtemp()
        self.addCleanup(shutil.rmtree, folder)
        path = os.path.join(folder, "setup.xml")
        with open(path, "w") as stream:
            stream.write('<r><setup><info %s/><ReplacePath><e DstPathPre="x$INSTDIR" '
                         'SrcPathPre="P"/></ReplacePath></setup><update><base tod1="1a" '
                         'tod2="0" tod3="0" tod4="0"/><files>%s</files></update></r>'
                         % (info, files))
        return parse_manifest(path)

    def test_rules(self):
        manifest = self.parse('<f path="a" type="UPDATE"/><f path="b" type="copy"/>'
                              '<g path="c" type="Move" old_path="d"/>')
        self.assertEqual([(op.kind, op.path) for op in manifest.ops],
                         [("update", "a"), ("move", "c")])
        self.assertEqual((manifest.version, manifest.base_version, manifest.install_prefix),
                         ("2.0.0.1", "1.0.0.0", "P"))
        with self.assertRaises(PackageError) as caught:
            self.parse(info='tod1="2" tod2="0" tod4="1"')
        self.assertIn("attribute tod3 not found in setup.xml", str(caught.exception))


if __name__ == "__main__":
    unittest.main(verbosity=2)
