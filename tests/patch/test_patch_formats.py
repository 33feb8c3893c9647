"""patch.exe with both patch formats, and where it writes: a delta patch made
by the package builder rebuilds the file, damage to it is refused, the output
never touches a file that happens to bear a temporary-looking name, and a
missing folder of NEW is created."""
import os
import random
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "tools", "mkpackage"))

import pkg_delta  # noqa: E402
import pkg_encode  # noqa: E402
from patch_exe import PATCH_EXE, PatchFolder, run_patch  # noqa: E402


def program_like(rng, size):
    """Code-like bytes: instructions with 32-bit relative branch targets."""
    out = bytearray()
    while len(out) < size:
        out += bytes([0xE8]) + rng.randrange(1 << 20).to_bytes(4, "little")
        out += rng.choice([b"\x89\xc3", b"\x8b\x45\x08", b"\x55\x89\xe5", b"\xc3"])
    return out[:size]


def shifted_build(rng, old):
    """The next build: code inserted near the start moves every later call
    target by a few bytes, and one stretch is new."""
    new = bytearray(old[:5000]) + program_like(rng, 700) + bytearray(old[5000:])
    for at in range(5000 + 700, len(new) - 5, 7):
        if new[at] == 0xE8:
            target = int.from_bytes(new[at + 1:at + 5], "little")
            new[at + 1:at + 5] = ((target + 700) & 0xFFFFFFFF).to_bytes(4, "little")
    return bytes(new)


class PatchFormatsTest(PatchFolder, unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="zemora-patch-formats-")
        rng = random.Random(16)
        old = program_like(rng, 400000)
        cls.new_bytes = shifted_build(rng, old)
        cls.old = cls.file("old.exe", old)
        cls.new = cls.file("new.exe", cls.new_bytes)
        cls.delta = os.path.join(cls.folder, "new.exe.delta")
        pkg_delta.make_delta_patch(cls.old, cls.new, cls.delta)
        cls.zstd = os.path.join(cls.folder, "new.exe.zst")
        subprocess.run(["zstd", "-q", "-f", "--patch-from=" + cls.old, cls.new, "-o", cls.zstd],
                       check=True, stderr=subprocess.DEVNULL)

    def test_each_format_is_recognised_by_its_first_bytes(self):
        self.assertTrue(self.read(self.delta).startswith(b"ZMDELTA1"))
        self.assertLess(os.path.getsize(self.delta), os.path.getsize(self.zstd))
        for name, patch in (("delta", self.delta), ("zstd", self.zstd)):
            with self.subTest(name):
                out = os.path.join(self.folder, "out-" + name, "deeper", "new.exe")
                done = run_patch(self.old, patch, out)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(self.read(out), self.new_bytes)

    def test_loads_no_library_beyond_kernel32_and_the_c_runtime(self):
        # One start per patched file: user32 alone doubled each start's cost.
        dump = subprocess.run(["i686-w64-mingw32-objdump", "-p", PATCH_EXE],
                              capture_output=True, text=True, check=True).stdout
        names = {line.split(":")[1].strip().lower() for line in dump.splitlines()
                 if "DLL Name:" in line}
        self.assertEqual(names, {"kernel32.dll", "msvcrt.dll"})

    def test_every_zstd_frame_the_builder_may_keep_applies(self):
        # With and without long-distance matching, and without a checksum.
        candidates = pkg_encode.zstd_candidates(self.old, self.new, 22)
        self.assertEqual(len(candidates), 2)
        for index, arguments in enumerate(candidates):
            with self.subTest(arguments):
                patch = os.path.join(self.folder, "candidate-%d.zst" % index)
                subprocess.run(arguments + [self.new, "-o", patch], check=True)
                self.assertFalse(self.read(patch)[4] & 4, "frame has a checksum")
                self.assertLessEqual(pkg_encode.frame_window(patch), 1 << 30)
                out = os.path.join(self.folder, "candidate-%d.exe" % index)
                done = run_patch(self.old, patch, out)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(self.read(out), self.new_bytes)

    def test_damaged_delta_patches_fail_without_output(self):
        patch = self.read(self.delta)
        flipped = bytearray(patch)
        flipped[len(flipped) - 200] ^= 0x5A
        huge_dictionary = bytearray(patch)
        huge_dictionary[28 + 21 + 16 + 1:28 + 21 + 16 + 5] = b"\xff\xff\xff\xff"
        cases = {
            "header only": (self.old, patch[:91]),
            "cut by one byte": (self.old, patch[:-1]),
            "one byte more": (self.old, patch + b"\0"),
            "damaged stream": (self.old, bytes(flipped)),
            "dictionary of 4 GiB": (self.old, bytes(huge_dictionary)),
            "wrong old file": (self.new, patch),
        }
        for name, (old, data) in cases.items():
            with self.subTest(name):
                folder = "broken-" + name.replace(" ", "-")
                self.assert_refused(old, self.file(os.path.join(folder, "p.delta"), data))

    def zstd_patch(self, new_bytes, sized=True):
        """A patch against the old file, its frame stating its size or not
        (the CLI cannot make one of no bytes: that one is a plain frame)."""
        command = ["zstd", "-q", "-c"] + (["--patch-from=" + self.old] if new_bytes else [])
        if not sized:
            command.append("--no-content-size")
        return subprocess.run(command + [self.file("frame-source", new_bytes)], check=True,
                              capture_output=True).stdout

    def test_zstd_frames_are_checked_whichever_way_they_are_decoded(self):
        # Frames that state their size are decoded into one buffer and their
        # checksums checked beside the decoder; others go through the
        # decoder's own window and checks.
        tail = self.new_bytes[:1000] + b"tail"
        skippable = (0x184D2A50).to_bytes(4, "little") + (3).to_bytes(4, "little") + b"abc"
        sized, unsized = self.zstd_patch(self.new_bytes), self.zstd_patch(self.new_bytes, False)
        self.assertNotEqual(sized, unsized)

        def damaged_checksum(patch):
            return patch[:-1] + bytes([patch[-1] ^ 1])

        cases = {
            "sized": (sized, self.new_bytes),
            "unsized": (unsized, self.new_bytes),
            "frames, a skippable one and an empty one": (
                sized + skippable + self.zstd_patch(tail) + self.zstd_patch(b""),
                self.new_bytes + tail),
            "sized and unsized frames": (sized + self.zstd_patch(tail, False),
                                         self.new_bytes + tail),
            "sized, damaged checksum": (damaged_checksum(sized), None),
            "unsized, damaged checksum": (damaged_checksum(unsized), None),
            "damaged checksum of the last of two frames": (
                sized + damaged_checksum(self.zstd_patch(tail)), None),
            "bytes after the frames": (sized + b"\0", None),
        }
        for name, (data, expected) in cases.items():
            with self.subTest(name):
                patch = self.file(os.path.join("frames-" + name.replace(" ", "-"), "p.zst"), data)
                if expected is None:
                    self.assert_refused(self.old, patch)
                    continue
                out = os.path.join(os.path.dirname(patch), "new.exe")
                done = run_patch(self.old, patch, out)
                self.assertEqual(done.returncode, 0, done.stderr)
                self.assertEqual(self.read(out), expected)

    def test_files_named_like_a_temporary_are_left_alone(self):
        # An application may ship NEW + ".tmp" or names like a system temporary.
        folder = os.path.join(self.folder, "app")
        bystanders = {name: ("keep " + name).encode() for name in
                      ("new.exe.tmp", "new.tmp", "zpt1.tmp", "zpt0.tmp", "ZPT2.TMP")}
        for name, data in bystanders.items():
            self.file(os.path.join("app", name), data)
        for patch, works in ((self.delta, True), (self.file("bad.patch", b"junk" * 50), False)):
            with self.subTest(works=works):
                done = run_patch(self.old, patch, os.path.join(folder, "new.exe"))
                self.assertEqual(done.returncode == 0, works, done.stderr)
                names = set(os.listdir(folder)) - {"new.exe"}
                self.assertEqual(names, set(bystanders), "a stray or lost file")
                for name, data in bystanders.items():
                    self.assertEqual(self.read(os.path.join(folder, name)), data)

    def test_a_long_step_crosses_the_decoders_pieces(self):
        # 7-byte instructions put a call's displacement across the 4 MiB
        # piece boundary of the decoder's add step.
        unit = b"\xe8\x10\x20\x00\x00\x89\xc3"
        old = unit * (5 * 1024 * 1024 // len(unit))
        new = bytearray(old)
        for at in range(1, len(new), 7 * 3):
            new[at] = 0x50
        old_path, new_path = self.file("long-old.exe", old), self.file("long-new.exe", bytes(new))
        patch = os.path.join(self.folder, "long.delta")
        pkg_delta.make_delta_patch(old_path, new_path, patch)
        out = os.path.join(self.folder, "long-out.exe")
        done = run_patch(old_path, patch, out)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.read(out), bytes(new))

    def test_patches_in_place(self):
        out = os.path.join(self.folder, "in-place.exe")
        shutil.copyfile(self.old, out)
        done = run_patch(out, self.delta, out)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertEqual(self.read(out), self.new_bytes)


if __name__ == "__main__":
    unittest.main()
