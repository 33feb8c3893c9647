#!/usr/bin/env python3
"""Writes container seeds for container_fuzzer into a folder: each manifest
seed wrapped as the first sub-package of a well-formed container, with the
right sizes and CRC-32s, and a few broken headers."""
import os
import struct
import sys
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))


def container(parts, count=None):
    out = b"zzd." + struct.pack("<H", len(parts) if count is None else count)
    for part in parts:
        out += struct.pack("<II", len(part), zlib.crc32(part)) + part
    return out


def main(folder):
    os.makedirs(folder, exist_ok=True)
    manifests = os.path.join(HERE, "corpus", "manifest")
    seeds = {"short": b"zzd.\x02\x00", "count1": container([b"x"], 1),
             "too_long": b"zzd.\x02\x00" + struct.pack("<II", 0xFFFFFFF0, 0) + b"ab"}
    for name in sorted(os.listdir(manifests)):
        with open(os.path.join(manifests, name), "rb") as f:
            manifest = f.read()
        seeds[name] = container([manifest, b"7z payload"])
        seeds[name + ".cut"] = container([manifest])
    for name, data in seeds.items():
        with open(os.path.join(folder, name + ".zzd"), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main(sys.argv[1])
