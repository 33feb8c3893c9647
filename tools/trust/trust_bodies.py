"""Writing the signed bodies: key list, statement, renewal, package
statement, each refused here when the updater would refuse it."""

import hashlib

from trust_format import (CHANNEL, HEX16, HEX32, INT32_MAX, KEY_LIST_HEADER, MAX_BODY,
                          PACKAGE_HEADER, RENEWAL_HEADER, ROLES, STATEMENT_HEADER,
                          UINT64_MAX, parse_version)
from trust_keys import public_hex


def _number(value, what, limit=UINT64_MAX):
    if isinstance(value, bool) or not isinstance(value, int) or not 0 <= value <= limit:
        raise ValueError("%s must be a whole number from 0 to %d, not %r" % (what, limit, value))
    return "%d" % value


def _version(value, what):
    if not isinstance(value, str) or not parse_version(value):
        raise ValueError("%s %r is not four dotted numbers such as 2.0.0.0" % (what, value))
    return value


def _hex(value, pattern, what):
    if not isinstance(value, str) or not pattern.match(value):
        raise ValueError("%s %r is not lowercase hexadecimal of the right length" % (what, value))
    return value


def _body(header, lines):
    data = (header + "\n" + "".join("%s=%s\n" % line for line in lines)).encode("utf-8")
    if len(data) > MAX_BODY:
        raise ValueError("the body is %d bytes, above the limit of %d" % (len(data), MAX_BODY))
    return data


def key_list_body(epoch, keys):
    if not keys:
        raise ValueError("a key list names at least one key")
    lines = [("epoch", _number(epoch, "epoch", 0xFFFFFFFF))]
    for role, public_key, expires in keys:
        if role not in ROLES:
            raise ValueError("role %r is not one of %s" % (role, ", ".join(ROLES)))
        if isinstance(public_key, str):
            public_key = bytes.fromhex(public_key)
        if len(public_key) != 32:
            raise ValueError("a public key is 32 bytes")
        lines.append(("key", "%s %s %s" % (role, public_hex(public_key),
                                           _number(expires, "key expiry"))))
    return _body(KEY_LIST_HEADER, lines)


def statement_body(channels, version, version_code, packages, issued, expires,
                   serial=None, min_version=None, downgrade=False):
    if not channels:
        raise ValueError("a statement names at least one channel")
    if not packages:
        raise ValueError("a statement names at least one package")
    lines = []
    for channel in channels:
        if channel is None:
            channel = ""
        if not CHANNEL.match(channel):
            raise ValueError("channel %r is not a channel name, '' or '*'" % channel)
        lines.append(("channel", channel))
    lines.append(("version", _version(version, "version")))
    lines.append(("version_code", _number(version_code, "version code", INT32_MAX)))
    if min_version is not None:
        lines.append(("min_version", _version(min_version, "minimum version")))
    lines.append(("downgrade", "1" if downgrade else "0"))
    lines.append(("issued", _number(issued, "issued")))
    lines.append(("expires", _number(expires, "expires")))
    lines.append(("serial", _number(issued if serial is None else serial, "serial")))
    for kind, base, sha256, size, md5 in packages:
        if kind == "increment":
            base = _version(base, "base version")
        elif kind == "full" and base in (None, "-"):
            base = "-"
        else:
            raise ValueError("package kind %r with base %r: use increment with a "
                             "version or full with none" % (kind, base))
        lines.append(("package", "%s %s %s %s %s" % (
            kind, base, _hex(sha256, HEX32, "SHA-256"), _number(size, "size"),
            _hex(md5, HEX16, "MD5"))))
    return _body(STATEMENT_HEADER, lines)


def renewal_body(statement, issued, expires, serial=None):
    return _body(RENEWAL_HEADER, [
        ("statement_sha256", hashlib.sha256(statement).hexdigest()),
        ("issued", _number(issued, "issued")),
        ("expires", _number(expires, "expires")),
        ("serial", _number(issued if serial is None else serial, "serial"))])


def package_body(version, base, sub1_sha256, sub2_sha256):
    return _body(PACKAGE_HEADER, [
        ("version", _version(version, "version")),
        ("base", _version(base, "base version")),
        ("sub1_sha256", _hex(sub1_sha256, HEX32, "SHA-256")),
        ("sub2_sha256", _hex(sub2_sha256, HEX32, "SHA-256"))])
