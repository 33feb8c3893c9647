"""Which patch formats a patch.exe applies. The updater runs the installed
base's patch.exe when there is one, so a package may only hold patches that
this tool applies; the builder reads them from its version resource."""

import struct

ZSTD = "zstd"
DELTA = "delta1"
LZDICT = "lzdict1"
# Every patch.exe applies Zstandard patches. Releases before the version
# resource named its formats knew nothing else and did not create NEW's
# folder; those that name them also create it.
_KNOWN_RELEASES = {(1, 0, 186, 0): frozenset([ZSTD])}
_OLDEST = frozenset([ZSTD])
_KEY = "PatchFormats".encode("utf-16-le") + b"\0\0"
_FIXED_SIGNATURE = struct.pack("<I", 0xFEEF04BD)


class ToolFormats:
    def __init__(self, formats, creates_folders, source):
        self.formats = frozenset(formats)
        self.creates_folders = creates_folders  # NEW's missing folders made by the tool
        self.source = source                    # how they were learned, for notes

    def __repr__(self):
        return "ToolFormats(%s, %s)" % (sorted(self.formats), self.source)


def _named_formats(data):
    at = data.find(_KEY)
    if at < 0:
        return None
    start = at + len(_KEY)
    start += (-start) % 4     # the value starts on a 32-bit boundary
    end = start
    while end + 1 < len(data) and data[end:end + 2] != b"\0\0":
        end += 2
    text = data[start:end].decode("utf-16-le", "replace")
    return frozenset(text.split())


def _file_version(data):
    at = data.find(_FIXED_SIGNATURE)
    if at < 0 or at + 16 > len(data):
        return None
    ms, ls = struct.unpack_from("<II", data, at + 8)
    return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def tool_formats(path):
    """The formats the patch.exe at path applies."""
    if path is None:
        return ToolFormats(_OLDEST, False, "no patch tool")
    with open(path, "rb") as stream:
        data = stream.read()
    named = _named_formats(data)
    if named:
        return ToolFormats(named | {ZSTD}, True, "its version resource")
    version = _file_version(data)
    if version in _KNOWN_RELEASES:
        return ToolFormats(_KNOWN_RELEASES[version], False,
                           "release %d.%d.%d.%d" % version)
    return ToolFormats(_OLDEST, False, "an unknown release: Zstandard patches only")
