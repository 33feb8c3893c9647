"""Per changed file, the smallest correct encoding: a patch in each format the
base's patch tool applies, or the whole file when no patch is smaller than
the file packed in the payload."""

import lzma
import os

from pkg_common import run_tool
from pkg_delta import make_delta_patch
from pkg_tool import DELTA

# zstd's largest window a 32-bit decoder accepts.
MAX_WINDOW_LOG = 30
MIN_WINDOW_LOG = 10
MAX_ZSTD_LEVEL = 22
# Beyond this the packed size of a whole file is not worth estimating: a
# patch this small against the file always wins.
_CLEAR_WIN = 1 / 64.0

_I386, _AMD64 = 0x014C, 0x8664


def pe_machine(path):
    """The machine type of a PE file, or None for any other file."""
    with open(path, "rb") as stream:
        head = stream.read(64)
        if len(head) < 64 or head[:2] != b"MZ":
            return None
        offset = int.from_bytes(head[60:64], "little")
        stream.seek(offset)
        pe = stream.read(6)
    if len(pe) < 6 or pe[:4] != b"PE\0\0":
        return None
    return int.from_bytes(pe[4:6], "little")


def is_x86_code(path):
    """32- and 64-bit x86 programs and libraries: the files BCJ2 helps."""
    return pe_machine(path) in (_I386, _AMD64)


def window_log(*sizes):
    largest = max(sizes + (1,))
    return max(MIN_WINDOW_LOG, min(MAX_WINDOW_LOG, largest.bit_length()))


def make_zstd_patch(old_full, new_full, patch_full, level):
    """A zstd frame that rebuilds the new file with the old one as reference
    prefix."""
    ultra = ["--ultra"] if level > 19 else []
    if os.path.getsize(new_full) == 0:
        # zstd's reference mode cannot take an empty input; a plain frame of
        # nothing decodes the same with any reference.
        arguments = ["zstd", "-q", "-f", "-%d" % level, new_full, "-o", patch_full]
    else:
        log = window_log(os.path.getsize(old_full), os.path.getsize(new_full))
        arguments = ["zstd", "-q", "-f"] + ultra + [
            "-%d" % level, "--long=%d" % log, "--patch-from=" + old_full, new_full,
            "-o", patch_full]
    run_tool(arguments, "making the patch for %s" % new_full)


def whole_file_cost(path):
    """About what the file adds to the payload when it travels whole."""
    with open(path, "rb") as stream:
        data = stream.read()
    filters = [{"id": lzma.FILTER_X86}] if is_x86_code(path) else []
    filters.append({"id": lzma.FILTER_LZMA1, "preset": 9,
                    "dict_size": max(4096, min(1 << 24, len(data)))})
    return len(lzma.compress(data, format=lzma.FORMAT_RAW, filters=filters))


def best_patch(old_full, new_full, scratch_base, level, formats):
    """Makes a patch in each applicable format; returns (path, size, format)
    of the smallest, the others deleted."""
    made = []
    zstd_path = scratch_base + ".zst"
    make_zstd_patch(old_full, new_full, zstd_path, level)
    made.append((zstd_path, "zstd"))
    if DELTA in formats and os.path.getsize(new_full) > 0:
        delta_path = scratch_base + ".delta"
        make_delta_patch(old_full, new_full, delta_path)
        made.append((delta_path, DELTA))
    sized = sorted((os.path.getsize(path), path, name) for path, name in made)
    for _, path, _ in sized[1:]:
        os.remove(path)
    size, path, name = sized[0]
    return path, size, name


def patch_beats_whole(patch_size, new_full):
    new_size = os.path.getsize(new_full)
    if patch_size <= new_size * _CLEAR_WIN:
        return True
    return patch_size < whole_file_cost(new_full)
