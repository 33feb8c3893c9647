"""Per changed file, the smallest correct encoding: a patch in each format the
base's patch tool applies, or the whole file when no patch is smaller than
the file packed in the payload."""

import lzma
import os
import subprocess
import threading

from pkg_common import PackageError
from pkg_delta import DIFF_DICTIONARY, MAX_DICTIONARY, make_delta_patch
from pkg_lzdict import MAX_WINDOW, encode_command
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
# How often a running encoder is checked against the smallest patch
# of its file finished so far.
_WATCH_SECONDS = 0.25
# The whole file is packed in pieces of this size, to stop early.
_WHOLE_CHUNK = 1 << 20
# From this size on a file first gets a quick zstd patch and its delta
# patch; lzdict and zstd at the full level then run only if they could still
# beat both: on real program pairs their patches never came below 0.41 times
# the quick one (up to 0.76), and _REACH leaves a margin. Smaller files try
# every format: they cost little.
_ESTIMATE_FROM = 1 << 20
_QUICK_LEVEL = 9
_REACH = 0.3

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


class Smallest:
    """The smallest patch of one file finished so far, shared by the steps
    that make its candidates."""

    def __init__(self):
        self._lock = threading.Lock()
        self._size = None

    def offer(self, size):
        with self._lock:
            if size is not None and (self._size is None or size < self._size):
                self._size = size
        return size

    def beaten(self, size):
        """A patch already larger than a finished one cannot win."""
        with self._lock:
            return self._size is not None and size > self._size


def _watched(command, patch_full, smallest, what):
    """Runs an encoder that only appends to patch_full; stops it, deletes
    the patch and returns False once what it wrote is larger than a finished
    patch of the same file. True when it ran to its end."""
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    while True:
        try:
            output, _ = process.communicate(timeout=_WATCH_SECONDS)
            break
        except subprocess.TimeoutExpired:
            if os.path.exists(patch_full) and smallest.beaten(os.path.getsize(patch_full)):
                process.kill()
                process.communicate()
                os.remove(patch_full)
                return False
    if process.returncode != 0:
        text = output.decode("utf-8", "replace").strip()
        raise PackageError("%s failed (%s exited with code %d)%s" % (
            what, os.path.basename(command[0]), process.returncode,
            (": " + text[-2000:]) if text else ""))
    return True


def _zstd_frame(arguments, new_full, patch_full, smallest):
    """One zstd candidate; its size, or None when it was stopped (see
    _watched) or a 32-bit decoder would refuse its window."""
    if not _watched(arguments + [new_full, "-o", patch_full], patch_full, smallest,
                    "making the patch for %s" % new_full):
        return None
    if frame_window(patch_full) > 1 << MAX_WINDOW_LOG:
        os.remove(patch_full)
        return None
    return smallest.offer(os.path.getsize(patch_full))


def _delta_patch(old_full, new_full, patch_full, smallest):
    make_delta_patch(old_full, new_full, patch_full)
    return smallest.offer(os.path.getsize(patch_full))


def _lzdict_patch(old_full, new_full, patch_full, smallest):
    if not _watched(encode_command(old_full, new_full, patch_full, is_x86_code(new_full)),
                    patch_full, smallest, "the lzdict encoder on %s" % new_full):
        return None
    return smallest.offer(os.path.getsize(patch_full))


def _zstd_memory(old_size, new_size, level, long_distance):
    """About what zstd's patch mode holds (565 MB measured for 23 MB of old
    and new file at level 22, 62 MB at level 9): both files, its match
    tables (sized by the window over both, capped by the level's), and the
    long-distance table."""
    log = window_log(old_size + new_size)
    ldm = (1 << max(0, log - 2)) if long_distance else 0
    if level <= _QUICK_LEVEL:
        return 2 * (old_size + new_size) + 4 * ((1 << min(21, log)) + (1 << min(22, log))) + \
            ldm + (16 << 20)
    tables = 4 * ((1 << min(27, log + 1)) + (1 << min(25, log)))
    if level < 20:
        tables //= 2
    return 2 * (old_size + new_size) + tables + ldm + (128 << 20)


def _lzma_memory(dictionary):
    """liblzma's preset 9 (bt4) encoder: about 11 bytes per byte of
    dictionary."""
    return 11 * dictionary + (8 << 20)


def _lzdict_memory(old_size, new_size):
    """The lzdict helper's bt2 encoder: about 9 bytes per byte of its
    dictionary of old + new (the window half again, two tree links per
    position); the new file streams through."""
    return 9 * max(4096, old_size + new_size) + (8 << 20)


def _delta_memory(old_size, new_size):
    """The helper's suffix array, its prefix table (64 MiB from an old file
    of 64 MiB on) and both files beside the encoder of the differences, then
    the encoder of the extra bytes (at most the new file)."""
    table = (64 << 20) if old_size >= (64 << 20) else 0
    helper = 5 * old_size + 2 * new_size + table + _lzma_memory(DIFF_DICTIONARY)
    packer = _lzma_memory(min(MAX_DICTIONARY, new_size)) + 2 * new_size
    return max(helper, packer) + (16 << 20)


class Candidate:
    """One patch of one changed file, made by one step (pkg_parallel)."""

    def __init__(self, path, name, make, memory, after=()):
        self.path = path
        self.name = name
        self.make = make        # makes the patch at path; its size, or None
        self.memory = memory
        self.after = after      # candidates of the same file made before it
        self.size = None

    @property
    def later(self):
        """zstd's patches rarely win where another format applies: made
        last, they stop as soon as they grow past the smallest one."""
        return self.name == "zstd"


def _recorded(candidate):
    """candidate.make, keeping the size on the candidate as soon as it is
    known, for the candidates that come after it."""
    make = candidate.make

    def run():
        candidate.size = make()
        return candidate.size
    return run


def _within_reach(make, quick, first):
    """make, unless the quick patch shows that its patch cannot beat the
    smallest of the first ones; then no patch (None). Weighed against
    those only, the choice does not hang on which step ends first."""
    def gated():
        made = [candidate.size for candidate in first if candidate.size is not None]
        if quick.size is not None and made and min(made) < quick.size * _REACH:
            return None
        return make()
    return gated


def patch_candidates(old_full, new_full, scratch_base, level, formats):
    """The patches worth making for one file: zstd's option sets, and each
    other format the base's patch tool applies. Their names order equal
    sizes as the builder always has. On a large file the slow ones run
    after a quick zstd patch and the delta patch, and only while they can
    still win."""
    old_size, new_size = os.path.getsize(old_full), os.path.getsize(new_full)
    smallest = Smallest()
    first, gated = [], []
    zstd_options = zstd_candidates(old_full, new_full, level)
    quick = None
    if new_size >= _ESTIMATE_FROM and level > _QUICK_LEVEL:
        path = scratch_base + ".zstq"
        arguments = zstd_candidates(old_full, new_full, _QUICK_LEVEL)[0]
        # Run to its end even when larger than another patch: its size is
        # the estimate.
        quick = Candidate(path, "zstd", lambda arguments=arguments, path=path: smallest.offer(
            _zstd_frame(arguments, new_full, path, Smallest())),
            _zstd_memory(old_size, new_size, _QUICK_LEVEL, True))
        first.append(quick)
    can_lzdict = LZDICT in formats and old_size + new_size <= MAX_WINDOW
    # With the same old file to match from, LZMA's coding beats zstd's at any
    # level (by 13-16 % on the programs measured), and zstd at level 22 needs
    # twice lzdict's memory: a large file that can have lzdict gets no frame.
    for number, arguments in enumerate([] if quick and can_lzdict else zstd_options):
        path = scratch_base + (".zst" if number == 0 else ".zst%d" % (number + 1))
        gated.append(Candidate(
            path, "zstd",
            lambda arguments=arguments, path=path: _zstd_frame(arguments, new_full, path,
                                                               smallest),
            _zstd_memory(old_size, new_size, level, any(a.startswith("--long") for a in arguments))))
    if DELTA in formats and new_size > 0:
        delta = scratch_base + ".delta"
        first.append(Candidate(delta, DELTA, lambda: _delta_patch(old_full, new_full, delta,
                                                                  smallest),
                               _delta_memory(old_size, new_size)))
    if can_lzdict:
        lzdict = scratch_base + ".lzdict"
        gated.append(Candidate(lzdict, LZDICT, lambda: _lzdict_patch(
            old_full, new_full, lzdict, smallest), _lzdict_memory(old_size, new_size)))
    if quick is not None:
        for candidate in first:
            candidate.make = _recorded(candidate)
        for candidate in gated:
            candidate.make = _within_reach(candidate.make, quick, first)
            candidate.after = tuple(first)
    return first + gated


def smallest_patch(candidates, new_full):
    """(path, size, format) of the smallest patch made, the others deleted."""
    sized = sorted((candidate.size, candidate.path, candidate.name)
                   for candidate in candidates if candidate.size is not None)
    if not sized:
        raise PackageError("zstd made no patch for %s that a 32-bit decoder takes" % new_full)
    for _, path, _ in sized[1:]:
        os.remove(path)
    size, path, name = sized[0]
    return path, size, name


def whole_file_cost(path, limit=None):
    """About what the file adds to the payload when it travels whole; past
    limit bytes of packed output it stops and returns what it has (already
    more than limit)."""
    filters = [{"id": lzma.FILTER_X86}] if is_x86_code(path) else []
    filters.append({"id": lzma.FILTER_LZMA1, "preset": 9,
                    "dict_size": _whole_dictionary(os.path.getsize(path))})
    packer = lzma.LZMACompressor(format=lzma.FORMAT_RAW, filters=filters)
    packed = 0
    with open(path, "rb") as stream:
        for piece in iter(lambda: stream.read(_WHOLE_CHUNK), b""):
            packed += len(packer.compress(piece))
            if limit is not None and packed > limit:
                return packed
    return packed + len(packer.flush())


def _whole_dictionary(size):
    return max(4096, min(1 << 24, size))


def whole_file_memory(path):
    return _lzma_memory(_whole_dictionary(os.path.getsize(path))) + _WHOLE_CHUNK


def patch_clearly_wins(patch_size, new_full, patch_format):
    """A patch this small against the file needs no estimate of the whole
    file's packed size. Nor does a large file's lzdict patch: it is the new
    file packed by LZMA with more effort than the estimate, the same x86
    conversion, a dictionary no smaller and the old file to match from as
    well, so it comes out no larger short of its header's few bytes (which
    are nothing beside a file of a megabyte)."""
    new_size = os.path.getsize(new_full)
    if patch_format == LZDICT and new_size >= _ESTIMATE_FROM:
        return True
    return patch_size <= new_size * _CLEAR_WIN


def patch_beats_whole(patch_size, new_full):
    """Whether the patch adds less to the payload than the whole file; the
    packing stops as soon as it settles that."""
    bound = patch_size + _UPDATE_EXTRA
    return bound < whole_file_cost(new_full, limit=bound)
