"""Patches in the delta format that the updater's newer patch.exe applies
(docs/package-format.md): a native helper finds the matches and writes the
control, difference and extra streams; each is packed here as raw LZMA."""

import hashlib
import lzma
import os
import shutil
import struct
import subprocess
import tempfile
import zlib

from pkg_common import PackageError, run_tool

MAGIC = b"ZMDELTA1"
_HEADER = struct.Struct("<8sQQI")
_STREAM = struct.Struct("<QQ5s")
_SOURCE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "native", "delta_diff.cpp")
# What the 32-bit decoder may allocate per stream; larger streams still
# decode, with a dictionary of this size.
MAX_DICTIONARY = 64 << 20
# (lc, lp, pb) per stream: the control numbers and the mostly-zero
# differences have no byte context worth modelling; the extra bytes are new
# code and data.
_LITERAL_MODELS = ((0, 0, 0), (0, 0, 0), (3, 0, 0))


def _cache_folder():
    base = os.environ.get("XDG_CACHE_HOME") or os.path.join(os.path.expanduser("~"), ".cache")
    return os.path.join(base, "zemora-mkpackage")


def helper_path():
    """The native encoder, compiled for this machine on first use and kept
    under the user's cache folder, named after its source's digest."""
    with open(_SOURCE, "rb") as stream:
        digest = hashlib.sha256(stream.read()).hexdigest()[:16]
    path = os.path.join(_cache_folder(), "delta_diff-" + digest)
    if os.path.isfile(path):
        return path
    compiler = shutil.which("c++") or shutil.which("g++")
    if not compiler:
        raise PackageError("the delta encoder needs a C++ compiler for this machine "
                           "(Debian package g++)")
    os.makedirs(_cache_folder(), exist_ok=True)
    partial = "%s.%d.part" % (path, os.getpid())
    run_tool([compiler, "-O2", "-std=c++17", "-o", partial, _SOURCE],
             "compiling the delta encoder")
    os.replace(partial, path)
    return path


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
