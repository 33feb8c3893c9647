"""Per changed file, the smallest correct encoding: a patch in each format the
base's patch tool applies, or the whole file when no patch is smaller than
the file packed in the payload."""

import lzma
import os

from pkg_common import PackageError, run_tool
from pkg_delta import make_delta_patch
from pkg_lzdict import MAX_WINDOW, make_lzdict_patch
from pkg_tool import DELTA, LZDICT

# zstd's largest window a 32-bit decoder accepts.
MAX_WINDOW_LOG = 30
MIN_WINDOW_LOG = 10
MAX_ZSTD_LEVEL = 22
# Beyond this the packed size of a whole file is not worth estimating: a
# patch this small against the file always wins.
_CLEAR_WIN = 1 / 64.0
# What an update carries beyond its patch and a new file does not: the base
# file's MD5 in the manifest, 16 bytes that do not compress.
_UPDATE_EXTRA = 16
# zstd --patch-from turns long-distance matching on by itself from this size
# of input on: the window it picks outgrows the reach of its level 22 search.
_LDM_ALWAYS = 32 << 20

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


def zstd_candidates(old_full, new_full, level):
    """zstd's option sets worth trying for one file. Long-distance matching
    finds far repeats beyond the optimal parser's reach, but where that parser
    covers the file whole its matches can displace better ones; from
    _LDM_ALWAYS bytes on zstd turns it on by itself, so one run is all there
    is. Frames carry no checksum: the updater checks every patched file's
    MD5."""
    base = ["zstd", "-q", "-f", "--no-check"] + (["--ultra"] if level > 19 else [])
    base.append("-%d" % level)
    new_size = os.path.getsize(new_full)
    if new_size == 0:
        # zstd's reference mode cannot take an empty input; a plain frame of
        # nothing decodes the same with any reference.
        return [base]
    log = window_log(os.path.getsize(old_full), new_size)
    reference = ["--patch-from=" + old_full]
    candidates = [base + ["--long=%d" % log] + reference]
    if new_size < _LDM_ALWAYS:
        candidates.append(base + reference)
    return candidates


def frame_window(path):
    """The window a zstd frame asks its decoder for, in bytes (RFC 8878)."""
    with open(path, "rb") as stream:
        head = stream.read(14)
    if len(head) < 6 or head[:4] != b"\x28\xb5\x2f\xfd":
        raise PackageError("zstd wrote no frame to %s" % path)
    descriptor = head[4]
    if not descriptor & 0x20:  # the window descriptor follows
        exponent, mantissa = head[5] >> 3, head[5] & 7
        base = 1 << (10 + exponent)
        return base + (base >> 3) * mantissa
    # Single segment: the window is the content size.
    offset = 5 + (0, 1, 2, 4)[descriptor & 3]
    width = (1, 2, 4, 8)[descriptor >> 6]
    size = int.from_bytes(head[offset:offset + width], "little")
    return size + 256 if width == 2 else size


def make_zstd_patch(old_full, new_full, patch_full, level):
    """The smallest of zstd's frames (see zstd_candidates) that rebuild the
    new file with the old one as reference prefix and that a 32-bit decoder
    takes."""
    best = None
    candidate = patch_full + ".try"
    for arguments in zstd_candidates(old_full, new_full, level):
        run_tool(arguments + [new_full, "-o", candidate],
                 "making the patch for %s" % new_full)
        if frame_window(candidate) > 1 << MAX_WINDOW_LOG:
            continue
        size = os.path.getsize(candidate)
        if best is None or size < best:
            best = size
            os.replace(candidate, patch_full)
    if os.path.exists(candidate):
        os.remove(candidate)
    if best is None:
        raise PackageError("zstd made no patch for %s that a 32-bit decoder takes" % new_full)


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
    if LZDICT in formats and \
            os.path.getsize(old_full) + os.path.getsize(new_full) <= MAX_WINDOW:
        lzdict_path = scratch_base + ".lzdict"
        make_lzdict_patch(old_full, new_full, lzdict_path, is_x86_code(new_full))
        made.append((lzdict_path, LZDICT))
    sized = sorted((os.path.getsize(path), path, name) for path, name in made)
    for _, path, _ in sized[1:]:
        os.remove(path)
    size, path, name = sized[0]
    return path, size, name


def patch_beats_whole(patch_size, new_full):
    new_size = os.path.getsize(new_full)
    if patch_size <= new_size * _CLEAR_WIN:
        return True
    return patch_size + _UPDATE_EXTRA < whole_file_cost(new_full)
