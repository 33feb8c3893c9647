"""Applying a patch of any format on this machine, as the updater's
patch.exe would: for the builder's verification and the benchmarks."""

import subprocess

import pkg_delta
import pkg_lzdict
from pkg_common import PackageError
from pkg_tool import DELTA, LZDICT, ZSTD

_MAGICS = ((pkg_delta.MAGIC, DELTA), (pkg_lzdict.MAGIC, LZDICT))


def patch_format(path):
    """The format's name, by the patch's first bytes as patch.exe tells them;
    anything unmarked is read as Zstandard frames."""
    with open(path, "rb") as stream:
        head = stream.read(8)
    return next((name for magic, name in _MAGICS if head == magic), ZSTD)


def native_command(old_full, patch_full, new_full):
    """The command line that applies the patch natively."""
    kind = patch_format(patch_full)
    if kind == LZDICT:
        return [pkg_lzdict.helper_path(), "decode", old_full, patch_full, new_full]
    if kind == ZSTD:
        return ["zstd", "-d", "-q", "-f", "--long=31", "--patch-from=" + old_full,
                patch_full, "-o", new_full]
    return None


def apply_patch(old_full, patch_full, new_full):
    """Rebuilds new_full; raises PackageError when the patch does not apply."""
    command = native_command(old_full, patch_full, new_full)
    if command is None:
        pkg_delta.apply_delta_patch(old_full, patch_full, new_full)
        return
    completed = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if completed.returncode != 0:
        raise PackageError(completed.stdout.decode("utf-8", "replace").strip())
