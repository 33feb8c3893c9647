"""Reads the version code stamped into a Windows program's version resource:
the StringFileInfo value "VersionCode", checked against the third number of
the fixed file version. Every offset is checked before use: the file is a
build product, but a damaged one must end in a message, not a traceback."""

import struct

from pkg_common import PackageError

RT_VERSION = 16
FIXED_SIGNATURE = 0xFEEF04BD
VERSION_CODE_KEY = "VersionCode"
# A program larger than this is not an updater; reading it whole would only
# cost memory.
MAX_PROGRAM_SIZE = 256 << 20


class _Reader:
    def __init__(self, data, what):
        self.data = data
        self.what = what

    def fail(self, reason):
        raise PackageError("%s: %s" % (self.what, reason))

    def unpack(self, layout, offset, item):
        if offset < 0 or offset + struct.calcsize(layout) > len(self.data):
            self.fail("%s lies outside the file" % item)
        return struct.unpack_from(layout, self.data, offset)


def _sections(reader):
    """(virtual address, file offset, raw size) of each section,
    and the resource directory's RVA and size."""
    if reader.data[:2] != b"MZ":
        reader.fail("not a Windows program (no MZ header)")
    (pe_offset,) = reader.unpack("<I", 0x3C, "the PE header offset")
    if reader.data[pe_offset:pe_offset + 4] != b"PE\0\0":
        reader.fail("not a Windows program (no PE header)")
    _, count, _, _, _, optional_size, _ = reader.unpack("<HHIIIHH", pe_offset + 4,
                                                        "the file header")
    optional = pe_offset + 24
    (magic,) = reader.unpack("<H", optional, "the optional header")
    directories = {0x10B: 96, 0x20B: 112}.get(magic)
    if directories is None:
        reader.fail("unknown optional header magic 0x%x" % magic)
    (directory_count,) = reader.unpack("<I", optional + directories - 4, "the directory count")
    if directory_count <= 2 or directories + 8 * 3 > optional_size:
        reader.fail("the program has no resource directory")
    resource_rva, resource_size = reader.unpack("<II", optional + directories + 16,
                                                "the resource directory entry")
    if resource_rva == 0 or resource_size == 0:
        reader.fail("the program has no resources")
    sections = []
    table = optional + optional_size
    for index in range(count):
        _, _, address, raw_size, raw_offset = reader.unpack(
            "<8sIIII", table + 40 * index, "section %d" % (index + 1))
        sections.append((address, raw_offset, raw_size))
    return sections, resource_rva


def _file_offset(reader, sections, rva, size, item):
    for address, raw_offset, raw_size in sections:
        if address <= rva and rva + size <= address + raw_size:
            offset = raw_offset + rva - address
            if offset + size > len(reader.data):
                break
            return offset
    reader.fail("%s lies outside the file's sections" % item)


def _version_data(reader):
    """The bytes of the first RT_VERSION resource."""
    sections, resource_rva = _sections(reader)
    root = _file_offset(reader, sections, resource_rva, 16, "the resource directory")
    offset = root
    for level in ("type", "name", "language"):
        _, _, _, _, named, ids = reader.unpack("<IIHHHH", offset, "a resource directory")
        entries = offset + 16
        chosen = None
        for index in range(named + ids):
            name, target = reader.unpack("<II", entries + 8 * index, "a resource entry")
            if level != "type" or (not name & 0x80000000 and name == RT_VERSION):
                chosen = target
                break
        if chosen is None:
            reader.fail("the program has no version resource")
        is_directory = bool(chosen & 0x80000000)
        if is_directory != (level != "language"):
            reader.fail("the resource tree is malformed at its %s level" % level)
        offset = root + (chosen & 0x7FFFFFFF)
    data_rva, size, _, _ = reader.unpack("<IIII", offset, "the version resource entry")
    start = _file_offset(reader, sections, data_rva, size, "the version resource")
    return reader.data[start:start + size]


def _align(offset):
    return (offset + 3) & ~3


def _block(reader, data, offset, end):
    """(key, value bytes, value length field, type, children's span, block end)
    of the version block at offset."""
    if offset + 6 > end:
        reader.fail("a version block is cut short")
    length, value_length, kind = struct.unpack_from("<HHH", data, offset)
    block_end = offset + length
    if length < 6 or block_end > end:
        reader.fail("a version block has a length outside its parent")
    key_end = offset + 6
    while True:
        if key_end + 2 > block_end:
            reader.fail("a version block's name is not terminated")
        if data[key_end:key_end + 2] == b"\0\0":
            break
        key_end += 2
    key = data[offset + 6:key_end].decode("utf-16-le", "replace")
    value_start = _align(key_end + 2)
    value_bytes = value_length * 2 if kind == 1 else value_length
    value_end = min(value_start + value_bytes, block_end)
    return key, data[value_start:value_end], kind, _align(value_end), block_end


def _children(reader, data, start, end):
    offset = start
    while offset < end:
        block = _block(reader, data, offset, end)
        yield block
        offset = _align(block[4])


def _string_value(raw):
    text = raw.decode("utf-16-le", "replace")
    return text.split("\0", 1)[0]


def read_version_code(path):
    """The version code a program's version resource states; raises
    PackageError when it is missing, unreadable or contradicts itself."""
    what = "the version resource of %s" % path
    try:
        with open(path, "rb") as stream:
            data = stream.read(MAX_PROGRAM_SIZE + 1)
    except OSError as error:
        raise PackageError("cannot read %s: %s" % (path, error.strerror or error))
    if len(data) > MAX_PROGRAM_SIZE:
        raise PackageError("%s is larger than %d MB; not an updater"
                           % (path, MAX_PROGRAM_SIZE >> 20))
    reader = _Reader(data, what)
    resource = _version_data(reader)
    key, fixed, _, children, end = _block(reader, resource, 0, len(resource))
    if key != "VS_VERSION_INFO":
        reader.fail("the version resource starts with %r, not VS_VERSION_INFO" % key)
    if len(fixed) < 52 or struct.unpack_from("<I", fixed, 0)[0] != FIXED_SIGNATURE:
        reader.fail("the fixed file information is missing")
    file_ms, file_ls = struct.unpack_from("<II", fixed, 8)
    file_version = (file_ms >> 16, file_ms & 0xFFFF, file_ls >> 16, file_ls & 0xFFFF)
    codes = []
    for key, _, _, tables, info_end in _children(reader, resource, children, end):
        if key != "StringFileInfo":
            continue
        for _, _, _, strings, table_end in _children(reader, resource, tables, info_end):
            for name, value, _, _, _ in _children(reader, resource, strings, table_end):
                if name == VERSION_CODE_KEY:
                    codes.append(_string_value(value).strip())
    if not codes:
        reader.fail("no %s value in its StringFileInfo" % VERSION_CODE_KEY)
    if len(set(codes)) > 1:
        reader.fail("its string tables state different version codes: %s"
                    % ", ".join(sorted(set(codes))))
    if not codes[0].isdigit() or not codes[0].isascii():
        reader.fail("the %s value %r is not a number" % (VERSION_CODE_KEY, codes[0]))
    code = int(codes[0])
    if file_version[2] != code & 0xFFFF or code > 0xFFFF:
        reader.fail("%s %d disagrees with the file version %s, whose third number "
                    "is the version code" % (VERSION_CODE_KEY, code,
                                             ".".join(map(str, file_version))))
    return code
