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
# The differences repeat nearby or not at all: a dictionary larger than
# this packed them no smaller on real programs, and costs ten times its
# size in encoder memory.
DIFF_DICTIONARY = 4 << 20
_PRESET = 9 | lzma.PRESET_EXTREME


def helper_path():
    """The native encoder (pkg_native)."""
    return compiled_helper("delta_diff", _INPUTS, libraries=("divsufsort",),
                           needs="the Debian package libdivsufsort-dev")


def _packer(model, dictionary):
    """A raw LZMA encoder and the properties its decoder needs."""
    lc, lp, pb = model
    packer = lzma.LZMACompressor(format=lzma.FORMAT_RAW, filters=[{
        "id": lzma.FILTER_LZMA1, "preset": _PRESET,
        "dict_size": dictionary, "lc": lc, "lp": lp, "pb": pb}])
    return packer, bytes([(pb * 5 + lp) * 9 + lc]) + struct.pack("<I", dictionary)


def _pack(data, model):
    dictionary = max(4096, min(MAX_DICTIONARY, 1 << max(12, (len(data) - 1).bit_length())))
    packer, properties = _packer(model, dictionary)
    return packer.compress(data) + packer.flush(), properties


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
        diff = _pack_differences(helper, old_full, new_full, prefix)
        streams = []
        for suffix, model in ((".control", _LITERAL_MODELS[0]), (".extra", _LITERAL_MODELS[2])):
            with open(prefix + suffix, "rb") as stream:
                raw = stream.read()
            streams.append((len(raw),) + _pack(raw, model))
        streams.insert(1, diff)
    header = _HEADER.pack(MAGIC, os.path.getsize(old_full), os.path.getsize(new_full),
                          _crc_file(new_full))
    with open(patch_full, "wb") as stream:
        stream.write(header)
        for raw_size, packed, properties in streams:
            stream.write(_STREAM.pack(raw_size, len(packed), properties))
        for _, packed, _ in streams:
            stream.write(packed)


def _pack_differences(helper, old_full, new_full, prefix):
    """Runs the helper, packing the difference stream as it arrives; the
    helper's other streams are left at prefix."""
    packer, properties = _packer(_LITERAL_MODELS[1], DIFF_DICTIONARY)
    packed, raw_size = [], 0
    with tempfile.TemporaryFile() as errors:
        process = subprocess.Popen([helper, old_full, new_full, prefix],
                                   stdout=subprocess.PIPE, stderr=errors)
        try:
            with process.stdout:
                for block in iter(lambda: process.stdout.read(1 << 20), b""):
                    raw_size += len(block)
                    packed.append(packer.compress(block))
        except BaseException:
            process.kill()  # no helper left behind writing into a closed pipe
            process.wait()
            raise
        if process.wait() != 0:
            errors.seek(0)
            raise PackageError("the delta encoder failed on %s: %s" % (
                new_full, errors.read().decode("utf-8", "replace").strip()))
    packed.append(packer.flush())
    return raw_size, b"".join(packed), properties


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
