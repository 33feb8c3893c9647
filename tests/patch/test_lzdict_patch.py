"""patch.exe with lzdict1 patches (LZMA with the old file as dictionary) made
by the package builder: they rebuild the file with and without the x86
branch conversion, in place too, and every damaged or hostile header or
stream is refused without output."""
import os
import random
import struct
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "mkpackage"))

import pkg_lzdict  # noqa: E402
import pkg_tool  # noqa: E402
from test_patch_formats import PATCH_EXE, PatchFolder, run_patch  # noqa: E402


def program(rng, calls, inserted=b"", insert_at=0):
    """Code-like bytes: library functions in the first 4 KiB, then code
    that calls them (32-bit relative targets), with `inserted` code placed
    before the `insert_at`-th instruction. The same `rng` state gives the
    same program, so an insertion moves every later call's displacement,
    while the x86 filter's absolute targets stay."""
    out = bytearray(rng.randbytes(4096))
    for index in range(calls):
        if index == insert_at:
            out += inserted
        target = rng.randrange(4096)
        out += b"\xe8" + ((target - len(out) - 5) & 0xFFFFFFFF).to_bytes(4, "little")
        out += rng.choice([b"\x89\xc3", b"\x8b\x45\x08", b"\x55\x89\xe5", b"\xc3"])
    return bytes(out)


class LzdictPatchTest(PatchFolder, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="zemora-lzdict-")
        cls.old_bytes = program(random.Random(16), 50000)
        cls.new_bytes = program(random.Random(16), 50000, random.Random(17).randbytes(700), 200)
        cls.old = cls.file("old.exe", cls.old_bytes)
        cls.new = cls.file("new.exe", cls.new_bytes)
        cls.patches = {}
        for x86 in (False, True):
            cls.patches[x86] = os.path.join(cls.folder, "new.exe.%s" % ("x86" if x86 else "plain"))
            pkg_lzdict.make_lzdict_patch(cls.old, cls.new, cls.patches[x86], x86)

    def test_the_tool_names_the_format(self):
        self.assertEqual(pkg_tool.tool_formats(PATCH_EXE).formats,
                         {pkg_tool.ZSTD, pkg_tool.DELTA, pkg_tool.LZDICT})

    def test_rebuilds_the_file_with_and_without_the_x86_filter(self):
        # The filter pays off on moved code: the decoder undoes it exactly.
        self.assertLess(os.path.getsize(self.patches[True]), os.path.getsize(self.patches[False]))
        for x86, patch in self.patches.items():
            with self.subTest(x86=x86):
                self.assertEqual(self.read(patch)[28], int(x86))
                out = os.path.join(self.folder, "out-%d" % x86, "deeper", "new.exe")
                done = run_patch(self.old, patch, out)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(self.read(out), self.new_bytes)
                # The old file is the very file replaced.
                in_place = self.file("in-place-%d.exe" % x86, self.old_bytes)
                done = run_patch(in_place, patch, in_place)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(self.read(in_place), self.new_bytes)

    def test_empty_files(self):
        cases = {"new file empty": (self.old_bytes, b""), "both empty": (b"", b""),
                 "old file empty": (b"", self.new_bytes[:3000])}
        for name, (old, new) in cases.items():
            with self.subTest(name):
                folder = name.replace(" ", "-")
                old_path = self.file(os.path.join(folder, "old"), old)
                new_path = self.file(os.path.join(folder, "new"), new)
                patch = os.path.join(self.folder, folder, "patch")
                pkg_lzdict.make_lzdict_patch(old_path, new_path, patch, True)
                out = os.path.join(self.folder, folder, "out")
                done = run_patch(old_path, patch, out)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(self.read(out), new)

    def test_damaged_patches_fail_without_output(self):
        patch = self.read(self.patches[True])
        old_size, new_size = len(self.old_bytes), len(self.new_bytes)

        def header(offset, fmt, value, data=patch):
            return data[:offset] + struct.pack(fmt, value) + data[offset + struct.calcsize(fmt):]

        crc = struct.unpack_from("<I", patch, 24)[0]
        other_old = bytearray(self.old_bytes)
        other_old[1000:1100] = bytes(100)
        cases = {
            "magic only": (self.old, patch[:8]),
            "truncated header": (self.old, patch[:33]),
            "header only": (self.old, patch[:34]),
            "old size off by one": (self.old, header(8, "<Q", old_size + 1)),
            "made for another old file": (self.new, patch),
            "another old file of the same size": (self.file("other-old", other_old), patch),
            "new size one more": (self.old, header(16, "<Q", new_size + 1,
                                                   header(30, "<I", old_size + new_size + 1))),
            "new size one less": (self.old, header(16, "<Q", new_size - 1)),
            "filter 2": (self.old, header(28, "B", 2)),
            "filter 0 on converted files": (self.old, header(28, "B", 0)),
            "dictionary one byte short": (self.old, header(30, "<I", old_size + new_size - 1)),
            "lc, lp and pb out of range": (self.old, header(29, "B", 225)),
            "cut in the stream": (self.old, patch[:len(patch) // 2]),
            "cut by one byte": (self.old, patch[:-1]),
            "one byte more": (self.old, patch + b"\0"),
            "CRC-32 flipped": (self.old, header(24, "<I", crc ^ 1)),
            "damaged stream": (self.old, patch[:200] + bytes([patch[200] ^ 0x5A]) + patch[201:]),
        }
        for name, (old, data) in cases.items():
            with self.subTest(name):
                folder = "broken-" + name.replace(" ", "-")
                self.assert_refused(old, self.file(os.path.join(folder, "p.lzdict"), data))
        # Old and new as large as the format allows: no room in 32 bits.
        huge = header(16, "<Q", 0xFFFFFFFF - old_size, header(30, "<I", 0xFFFFFFFF))
        self.assert_refused(self.old, self.file("huge/p.lzdict", huge), b"out of memory")


if __name__ == "__main__":
    unittest.main()
