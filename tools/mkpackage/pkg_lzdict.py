"""Patches in the lzdict1 format (docs/package-format.md): the new file as
one LZMA stream whose dictionary starts out holding the old file, after the
x86 branch conversion of both when they are x86 code. It matches further
and codes tighter than Zstandard, which makes it the smaller patch on most
major steps of programs. A native helper (liblzma) encodes and decodes."""

import subprocess

from pkg_common import PackageError
from pkg_native import compiled_helper, native_source

MAGIC = b"ZMLZDIC1"
_INPUTS = (native_source("lzdict.cpp"), native_source("x86_branches.h"))
# patch.exe holds the old and the new file in one block of memory: as large
# a block as a 32-bit process can count on (see the patch limit).
MAX_WINDOW = 256 << 20


def helper_path():
    return compiled_helper("lzdict", _INPUTS, libraries=("lzma",),
                           needs="the Debian package liblzma-dev")


def _run(arguments, what):
    completed = subprocess.run([helper_path()] + arguments,
                               stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if completed.returncode != 0:
        raise PackageError("%s: %s" % (what, completed.stdout.decode("utf-8", "replace").strip()))


def encode_command(old_full, new_full, patch_full, x86):
    """The command that writes an lzdict1 patch rebuilding new_full from
    old_full, appending to it as it codes; x86 turns on the branch
    conversion, which suits x86 and x64 code only."""
    return [helper_path(), "encode", old_full, new_full, patch_full, "x86" if x86 else "plain"]


def make_lzdict_patch(old_full, new_full, patch_full, x86):
    _run(encode_command(old_full, new_full, patch_full, x86)[1:],
         "the lzdict encoder failed on %s" % new_full)


def apply_lzdict_patch(old_full, patch_full, new_full):
    """Rebuilds new_full, checking the patch's sizes, stream and CRC-32;
    raises PackageError on any inconsistency."""
    _run(["decode", old_full, patch_full, new_full], "bad lzdict1 patch")
