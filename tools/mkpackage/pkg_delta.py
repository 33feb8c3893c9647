"""Patches in the delta format that the updater's newer patch.exe applies
(docs/package-format.md): a native helper finds the matches and writes the
control, difference and extra streams; each is packed here as raw LZMA."""

import lzma
import os
import struct
import subprocess
import tempfile
import zlib

from pkg_common import PackageError
from pkg_native import compiled_helper, native_source

MAGIC = b"ZMDELTA1"
_HEADER = struct.Struct("<8sQQI")
_STREAM = struct.Struct("<QQ5s")
# Everything the helper is built from; its digest names the built helper.
_INPUTS = (native_source("delta_diff.cpp"),
           native_source(os.path.join("..", "..", "patch", "delta_words.h")))
# What the 32-bit decoder may allocate per stream; larger streams still
# decode, with a dictionary of this size.
MAX_DICTIONARY = 64 << 20
# (lc, lp, pb) per stream: the control numbers and the mostly-zero
# differences have no byte context worth modelling; the extra bytes are new
# code and data.
_LITERAL_MODELS = ((0, 0, 0), (0, 0, 0), (3, 0, 0))


def helper_path():
    """The native encoder (pkg_native)."""
    return compiled_helper("delta_diff", _INPUTS, libraries=("divsufsort",),
                           needs="the Debian package libdivsufsort-dev")


def _pack(data, model):
    lc, lp, pb = model
    dictionary = max(4096, min(MAX_DICTIONARY, 1 << max(12, (len(data) - 1).bit_length())))
    packed = lzma.compress(data, format=lzma.FORMAT_RAW, filters=[{
        "id": lzma.FILTER_LZMA1, "preset": 9 | lzma.PRESET_EXTREME,
        "dict_size": dictionary, "lc": lc, "lp": lp, "pb": pb}])
    properties = bytes([(pb * 5 + lp) * 9 + lc]) + struct.pack("<I", dictionary)
    return packed, properties


def _crc_file(path):
    crc = 0
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(1 << 20), b""):
            crc = zlib.crc32(block, crc)
    return crc & 0xFFFFFFFF


def make_delta_patch(old_full, new_full, patch_full):
    """Writes a delta patch that rebuilds new_full from old_full."""
    helper = helper_path()
    with tempfile.TemporaryDirectory(prefix="mkpackage-delta-") as scratch:
        prefix = os.path.join(scratch, "streams")
        completed = subprocess.run([helper, old_full, new_full, prefix],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        if completed.returncode != 0:
            raise PackageError("the delta encoder failed on %s: %s" % (
                new_full, completed.stdout.decode("utf-8", "replace").strip()))
        streams = []
        for suffix, model in zip((".control", ".diff", ".extra"), _LITERAL_MODELS):
            with open(prefix + suffix, "rb") as stream:
                raw = stream.read()
            streams.append((len(raw),) + _pack(raw, model))
    header = _HEADER.pack(MAGIC, os.path.getsize(old_full), os.path.getsize(new_full),
                          _crc_file(new_full))
    with open(patch_full, "wb") as stream:
        stream.write(header)
        for raw_size, packed, properties in streams:
            stream.write(_STREAM.pack(raw_size, len(packed), properties))
        for _, packed, _ in streams:
            stream.write(packed)


def _unpack(packed, properties, raw_size):
    model, dictionary = properties[0], struct.unpack("<I", properties[1:])[0]
    if model >= 9 * 5 * 5:
        raise PackageError("bad LZMA properties")
    lc, lp, pb = model % 9, model // 9 % 5, model // 45
    decoder = lzma.LZMADecompressor(format=lzma.FORMAT_RAW, filters=[{
        "id": lzma.FILTER_LZMA1, "dict_size": dictionary, "lc": lc, "lp": lp, "pb": pb}])
    raw = decoder.decompress(packed, raw_size)
    if len(raw) != raw_size:
        raise PackageError("a stream holds fewer bytes than its header says")
    return raw


def apply_delta_patch(old_full, patch_full, new_full):
    """Rebuilds new_full as the updater's patch.exe does: the streams are
    unpacked here, the steps applied by the helper; raises PackageError on any
    inconsistency."""
    with open(patch_full, "rb") as stream:
        patch = stream.read()
    if len(patch) < _HEADER.size + 3 * _STREAM.size:
        raise PackageError("truncated header")
    magic, old_size, new_size, crc = _HEADER.unpack_from(patch)
    if magic != MAGIC or old_size != os.path.getsize(old_full):
        raise PackageError("not a delta patch for an old file of %d bytes"
                           % os.path.getsize(old_full))
    offset = _HEADER.size + 3 * _STREAM.size
    streams = []
    for index in range(3):
        raw_size, packed_size, properties = _STREAM.unpack_from(
            patch, _HEADER.size + index * _STREAM.size)
        streams.append(_unpack(patch[offset:offset + packed_size], properties, raw_size))
        offset += packed_size
    if offset != len(patch):
        raise PackageError("the streams do not end where the patch does")
    with tempfile.TemporaryDirectory(prefix="mkpackage-undelta-") as scratch:
        prefix = os.path.join(scratch, "streams")
        for suffix, data in zip((".control", ".diff", ".extra"), streams):
            with open(prefix + suffix, "wb") as stream:
                stream.write(data)
        completed = subprocess.run([helper_path(), "--apply", old_full, prefix, new_full],
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    if completed.returncode != 0:
        raise PackageError(completed.stdout.decode("utf-8", "replace").strip())
    if os.path.getsize(new_full) != new_size or _crc_file(new_full) != crc:
        raise PackageError("the rebuilt file is not the one the patch describes")
