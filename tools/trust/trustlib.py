"""Signed releases for the tools: keys, key lists, release statements,
renewals, package signatures, the reply's `signed_release` element, and the
checks the updater makes on them (docs/release-signing.md has the format).

Needs PyNaCl (Debian's python3-nacl, on /usr/bin/python3).

Keys
    load_signing_key(path) -> SigningKey       .key file: 32-byte seed, hex
    load_public_key(path) -> bytes             .pub file: 32-byte key, hex
    generate_key_pair(prefix)                  writes PREFIX.key and PREFIX.pub
    public_key_of(signing_key) -> bytes
    public_hex(public_key) -> str

Bodies (bytes, exactly what is signed)
    key_list_body(epoch, keys)                 keys: [(role, public_key, expires)]
    statement_body(channels, version, version_code, packages, issued, expires,
                   serial=None, min_version=None, downgrade=False)
                   packages: [(kind, base, sha256, size, md5)], kind "increment"
                   (base: a version) or "full" (base: None or "-");
                   serial defaults to issued
    renewal_body(statement, issued, expires, serial=None)
                   statement: the statement's body bytes
    package_body(version, base, sub1_sha256, sub2_sha256)

Signing and the reply
    sign(signing_key, body) -> Signed(signer, signature, body)
    signed_release_element(key_list, statement, renewal=None) -> ET.Element
    insert_signed_release(reply, key_list, statement, renewal=None) -> bytes
        the reply (bytes) with its signed_release replaced or added
    read_signed_release(reply) -> (key_list, statement, renewal) or None
    signature_txt(key_list, package) -> bytes  the package's signature.txt
    read_signature_txt(data) -> (key_list, package)
    key_list_file(key_list) -> bytes           a signed key list kept in a file
    read_key_list_file(data) -> Signed         (one line: key_list HEX SIG BODY)

Whole steps on a reply
    package_entry(kind, base, path) -> (kind, base, sha256, size, md5)
    sign_reply(reply, release_key, key_list, channels, version, packages, now,
               lifetime, min_version=None, downgrade=False, version_code=None)
        -> bytes; version_code defaults to the reply's, and each package's
        MD5 must be the reply's for its kind
    renew_reply(reply, signing_key, root_keys, now, lifetime, renew_before)
        -> (bytes or None, Accepted); None when the reply stays valid for
        more than renew_before seconds (so that cron may run it often)

Checks (raise TrustError; its `code` is the updater's report code 30xx)
    parse_key_list(body), parse_statement(body), parse_renewal(body),
    parse_package(body)
    check_reply(reply, root_keys, now, channel=None, installed=None,
                highest=None, min_epoch=0, min_serial=0) -> Accepted
        channel None skips the channel rule; installed/highest None skip
        the rollback rule against them
    check_package_signature(data, root_keys, now, sub1_sha256, sub2_sha256)
        -> (KeyList, PackageStatement)

Public keys are 32 raw bytes everywhere in this API; hex only in files and
in the `signer` attribute.
"""

import base64
import binascii
import collections
import hashlib
import os
import re
import xml.etree.ElementTree as ET

import nacl.exceptions
import nacl.signing

MAX_BODY = 16384
KEY_LIST_HEADER = "zemora-key-list 1"
STATEMENT_HEADER = "zemora-release 1"
RENEWAL_HEADER = "zemora-renewal 1"
PACKAGE_HEADER = "zemora-package 1"
ROLES = ("release", "online")
KINDS = ("increment", "full")
ELEMENT = "signed_release"

# The updater's report codes for a refused statement.
BAD_SIGNATURE = 3040
EXPIRED = 3041
REPLAYED = 3042
OTHER_CHANNEL = 3043
ROLLBACK = 3044
REPLY_MISMATCH = 3045
UNSIGNED = 3046

_NUMBER = re.compile(r"^(0|[1-9][0-9]*)$")
_VERSION_PART = r"(0|[1-9][0-9]{0,9})"
_VERSION = re.compile(r"^%s\.%s\.%s\.%s$" % ((_VERSION_PART,) * 4))
_HEX32 = re.compile(r"^[0-9a-f]{64}$")
_HEX16 = re.compile(r"^[0-9a-f]{32}$")
_NAME = re.compile(r"^[a-z0-9_]+$")
_CHANNEL = re.compile(r"^(\*|[A-Za-z0-9_-][A-Za-z0-9_.-]{0,63})?$")
_INT32_MAX = 2 ** 31 - 1
_UINT64_MAX = 2 ** 64 - 1

Signed = collections.namedtuple("Signed", "signer signature body")
KeyEntry = collections.namedtuple("KeyEntry", "role public_key expires")
KeyList = collections.namedtuple("KeyList", "epoch keys")
Package = collections.namedtuple("Package", "kind base sha256 size md5")
Statement = collections.namedtuple(
    "Statement", "channels version version_code min_version downgrade "
    "issued expires serial packages")
Renewal = collections.namedtuple("Renewal", "statement_sha256 issued expires serial")
PackageStatement = collections.namedtuple(
    "PackageStatement", "version base sub1_sha256 sub2_sha256")
Accepted = collections.namedtuple(
    "Accepted", "key_list statement renewal expires serial notes")


class TrustError(Exception):
    """A refusal; `code` is the report code the updater would send."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code


def _malformed(message):
    return TrustError(BAD_SIGNATURE, message)


# Keys ----------------------------------------------------------------------

def _read_hex_file(path, what):
    with open(path, "r", encoding="ascii") as stream:
        text = stream.read().strip()
    try:
        data = bytes.fromhex(text)
    except ValueError:
        data = b""
    if len(data) != 32:
        raise TrustError(BAD_SIGNATURE, "%s: not a %s (64 hexadecimal digits)" % (path, what))
    return data


def load_signing_key(path):
    return nacl.signing.SigningKey(_read_hex_file(path, "private key seed"))


def load_public_key(path):
    return _read_hex_file(path, "public key")


def public_key_of(signing_key):
    return bytes(signing_key.verify_key)


def public_hex(public_key):
    return bytes(public_key).hex()


def _write_new(path, text, mode):
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)
    with os.fdopen(descriptor, "w", encoding="ascii") as stream:
        stream.write(text)
        stream.flush()
        os.fsync(stream.fileno())


def generate_key_pair(prefix):
    """Writes PREFIX.key (owner-only) and PREFIX.pub; never overwrites one."""
    for path in (prefix + ".key", prefix + ".pub"):
        if os.path.lexists(path):
            raise FileExistsError("%s exists; a key is never overwritten" % path)
    key = nacl.signing.SigningKey.generate()
    _write_new(prefix + ".key", bytes(key).hex() + "\n", 0o600)
    _write_new(prefix + ".pub", public_hex(public_key_of(key)) + "\n", 0o644)
    return key


# Building bodies -----------------------------------------------------------

def _number(value, what, limit=_UINT64_MAX):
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
        if not _CHANNEL.match(channel):
            raise ValueError("channel %r is not a channel name, '' or '*'" % channel)
        lines.append(("channel", channel))
    lines.append(("version", _version(version, "version")))
    lines.append(("version_code", _number(version_code, "version code", _INT32_MAX)))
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
            kind, base, _hex(sha256, _HEX32, "SHA-256"), _number(size, "size"),
            _hex(md5, _HEX16, "MD5"))))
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
        ("sub1_sha256", _hex(sub1_sha256, _HEX32, "SHA-256")),
        ("sub2_sha256", _hex(sub2_sha256, _HEX32, "SHA-256"))])


def sign(signing_key, body):
    signature = signing_key.sign(body).signature
    return Signed(public_key_of(signing_key), bytes(signature), bytes(body))


# The reply's element and signature.txt ----------------------------------------

def _b64(data):
    return base64.b64encode(data).decode("ascii")


def _strict_b64(text, what):
    """Standard alphabet, padding required, nothing else: anything another
    decoder might read differently is refused."""
    try:
        data = base64.b64decode(text.encode("ascii"), validate=True)
    except (binascii.Error, UnicodeEncodeError, ValueError):
        raise _malformed("%s is not base64" % what)
    if _b64(data) != text:
        raise _malformed("%s is not base64 in its one canonical form" % what)
    return data


def _decode_signed(signer_hex, signature_text, body_text, what):
    if not signer_hex or not _HEX32.match(signer_hex):
        raise _malformed("%s: signer is not 64 lowercase hexadecimal digits" % what)
    signature = _strict_b64(signature_text or "", "%s signature" % what)
    if len(signature) != 64:
        raise _malformed("%s: the signature is %d bytes, not 64" % (what, len(signature)))
    if len(body_text or "") > (MAX_BODY + 2) // 3 * 4:
        raise _malformed("%s: the body is above %d bytes" % (what, MAX_BODY))
    body = _strict_b64(body_text or "", "%s body" % what)
    if not body:
        raise _malformed("%s: the body is empty" % what)
    return Signed(bytes.fromhex(signer_hex), signature, body)


_PARTS = ("key_list", "statement", "renewal")


def signed_release_element(key_list, statement, renewal=None):
    element = ET.Element(ELEMENT)
    for name, signed in zip(_PARTS, (key_list, statement, renewal)):
        if signed is not None:
            child = ET.SubElement(element, name, signer=public_hex(signed.signer),
                                  signature=_b64(signed.signature))
            child.text = _b64(signed.body)
    return element


def _parse_reply(reply):
    try:
        return ET.fromstring(reply)
    except ET.ParseError as error:
        raise TrustError(BAD_SIGNATURE, "the reply is not XML: %s" % error)


def serialize_reply(root):
    ET.indent(root)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n' +
            ET.tostring(root, encoding="unicode") + "\n").encode("utf-8")


def insert_signed_release(reply, key_list, statement, renewal=None):
    root = _parse_reply(reply)
    for old in root.findall(ELEMENT):
        root.remove(old)
    root.append(signed_release_element(key_list, statement, renewal))
    return serialize_reply(root)


def read_signed_release(reply):
    """(key_list, statement, renewal or None) of the reply, or None when it
    is unsigned. Raises TrustError when the element is malformed."""
    root = reply if isinstance(reply, ET.Element) else _parse_reply(reply)
    elements = root.findall(ELEMENT)
    if not elements:
        return None
    if len(elements) > 1:
        raise _malformed("the reply holds %d signed_release elements" % len(elements))
    found = {}
    for child in elements[0]:
        if child.tag not in _PARTS:
            continue
        if child.tag in found:
            raise _malformed("signed_release holds two %s elements" % child.tag)
        found[child.tag] = _decode_signed(child.get("signer"), child.get("signature"),
                                          child.text, child.tag)
    for required in _PARTS[:2]:
        if required not in found:
            raise _malformed("signed_release has no %s" % required)
    return found["key_list"], found["statement"], found.get("renewal")


def _signed_line(name, signed):
    return ("%s %s %s %s\n" % (name, public_hex(signed.signer), _b64(signed.signature),
                               _b64(signed.body))).encode("ascii")


def signature_txt(key_list, package):
    return _signed_line("key_list", key_list) + _signed_line("package", package)


def read_signature_txt(data):
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError:
        raise _malformed("signature.txt is not ASCII text")
    lines = text.split("\n")
    if len(lines) != 3 or lines[2] != "":
        raise _malformed("signature.txt does not hold exactly two lines")
    result = []
    for line, name in zip(lines, ("key_list", "package")):
        fields = line.split(" ")
        if len(fields) != 4 or fields[0] != name:
            raise _malformed("signature.txt: expected a %s line of four fields" % name)
        result.append(_decode_signed(fields[1], fields[2], fields[3], name))
    return result[0], result[1]


def key_list_file(key_list):
    return _signed_line("key_list", key_list)


def read_key_list_file(data):
    try:
        fields = data.decode("ascii").rstrip("\n").split(" ")
    except UnicodeDecodeError:
        fields = []
    if len(fields) != 4 or fields[0] != "key_list":
        raise _malformed("a key list file holds one line 'key_list SIGNER SIGNATURE BODY'")
    return _decode_signed(fields[1], fields[2], fields[3], "key_list")


# Parsing bodies ------------------------------------------------------------

def parse_version(text):
    """The version as a tuple of four numbers, or None."""
    match = _VERSION.match(text or "")
    if not match:
        return None
    numbers = tuple(int(part) for part in match.groups())
    return numbers if all(number <= _INT32_MAX for number in numbers) else None


def _fields(body, header, repeatable, known):
    """{name: [values]} of the known names; unknown names are skipped."""
    if len(body) > MAX_BODY:
        raise _malformed("the body is above %d bytes" % MAX_BODY)
    try:
        text = body.decode("utf-8")
    except UnicodeDecodeError:
        raise _malformed("the body is not UTF-8")
    if not text.endswith("\n") or "\r" in text:
        raise _malformed("the body's lines do not all end in a bare newline")
    lines = text[:-1].split("\n")
    if lines[0] != header:
        raise _malformed("the body's header %r is not %r" % (lines[0][:40], header))
    fields = {}
    for line in lines[1:]:
        name, equals, value = line.partition("=")
        if not equals or not _NAME.match(name):
            raise _malformed("malformed line %r" % line[:60])
        if name not in known:
            continue
        values = fields.setdefault(name, [])
        if values and name not in repeatable:
            raise _malformed("%s appears twice" % name)
        values.append(value)
    return fields


def _one(fields, name, default=None):
    values = fields.get(name)
    if not values:
        if default is None:
            raise _malformed("%s is missing" % name)
        return default
    return values[0]


def _parse_number(text, what, limit=_UINT64_MAX):
    if not _NUMBER.match(text) or int(text) > limit:
        raise _malformed("%s %r is not a number" % (what, text[:30]))
    return int(text)


def _parse_version_field(text, what):
    if parse_version(text) is None:
        raise _malformed("%s %r is not a version" % (what, text[:30]))
    return text


def _parse_hex(text, pattern, what):
    if not pattern.match(text):
        raise _malformed("%s %r is not lowercase hexadecimal" % (what, text[:70]))
    return text


def parse_key_list(body):
    fields = _fields(body, KEY_LIST_HEADER, {"key"}, {"epoch", "key"})
    epoch = _parse_number(_one(fields, "epoch"), "epoch", 0xFFFFFFFF)
    keys = []
    for value in fields.get("key", []):
        parts = value.split(" ")
        if len(parts) != 3 or parts[0] not in ROLES:
            raise _malformed("key %r is not 'ROLE HEX EXPIRY'" % value[:90])
        keys.append(KeyEntry(parts[0], bytes.fromhex(_parse_hex(parts[1], _HEX32, "key")),
                             _parse_number(parts[2], "key expiry")))
    if not keys:
        raise _malformed("the key list names no key")
    return KeyList(epoch, keys)


def parse_statement(body):
    fields = _fields(body, STATEMENT_HEADER, {"channel", "package"},
                     {"channel", "version", "version_code", "min_version", "downgrade",
                      "issued", "expires", "serial", "package"})
    channels = fields.get("channel", [])
    if not channels:
        raise _malformed("the statement names no channel")
    for channel in channels:
        if not _CHANNEL.match(channel):
            raise _malformed("channel %r is not a channel name" % channel[:70])
    min_version = _one(fields, "min_version", "")
    downgrade = _one(fields, "downgrade", "0")
    if downgrade not in ("0", "1"):
        raise _malformed("downgrade %r is not 0 or 1" % downgrade[:10])
    packages = []
    for value in fields.get("package", []):
        parts = value.split(" ")
        if len(parts) != 5 or parts[0] not in KINDS:
            raise _malformed("package %r is not 'KIND BASE SHA256 SIZE MD5'" % value[:140])
        kind, base = parts[0], parts[1]
        if kind == "full" and base != "-":
            raise _malformed("a full package has no base version")
        if kind == "increment":
            _parse_version_field(base, "base version")
        packages.append(Package(kind, None if kind == "full" else base,
                                _parse_hex(parts[2], _HEX32, "SHA-256"),
                                _parse_number(parts[3], "size"),
                                _parse_hex(parts[4], _HEX16, "MD5")))
    if not packages:
        raise _malformed("the statement names no package")
    kinds = [package.kind for package in packages]
    if kinds.count("full") > 1 or kinds.count("increment") > 1:
        raise _malformed("the statement names two packages of one kind")
    return Statement(
        channels=channels,
        version=_parse_version_field(_one(fields, "version"), "version"),
        version_code=_parse_number(_one(fields, "version_code"), "version code", _INT32_MAX),
        min_version=_parse_version_field(min_version, "minimum version") if min_version else None,
        downgrade=downgrade == "1",
        issued=_parse_number(_one(fields, "issued"), "issued"),
        expires=_parse_number(_one(fields, "expires"), "expires"),
        serial=_parse_number(_one(fields, "serial"), "serial"),
        packages=packages)


def parse_renewal(body):
    names = {"statement_sha256", "issued", "expires", "serial"}
    fields = _fields(body, RENEWAL_HEADER, set(), names)
    return Renewal(_parse_hex(_one(fields, "statement_sha256"), _HEX32, "statement_sha256"),
                   _parse_number(_one(fields, "issued"), "issued"),
                   _parse_number(_one(fields, "expires"), "expires"),
                   _parse_number(_one(fields, "serial"), "serial"))


def parse_package(body):
    names = {"version", "base", "sub1_sha256", "sub2_sha256"}
    fields = _fields(body, PACKAGE_HEADER, set(), names)
    return PackageStatement(_parse_version_field(_one(fields, "version"), "version"),
                            _parse_version_field(_one(fields, "base"), "base version"),
                            _parse_hex(_one(fields, "sub1_sha256"), _HEX32, "sub1_sha256"),
                            _parse_hex(_one(fields, "sub2_sha256"), _HEX32, "sub2_sha256"))


# Checks ----------------------------------------------------------------------

def _verify_signature(signed, what):
    try:
        nacl.signing.VerifyKey(signed.signer).verify(signed.body, signed.signature)
    except (nacl.exceptions.BadSignatureError, ValueError, TypeError):
        raise TrustError(BAD_SIGNATURE, "%s: the signature does not verify" % what)


def check_key_list(signed, root_keys, min_epoch=0):
    root_keys = [bytes(key) for key in root_keys]
    if signed.signer not in root_keys:
        raise TrustError(BAD_SIGNATURE, "key list: signer %s is not a trusted root key"
                         % public_hex(signed.signer))
    _verify_signature(signed, "key list")
    key_list = parse_key_list(signed.body)
    if key_list.epoch < min_epoch:
        raise TrustError(BAD_SIGNATURE, "key list: epoch %d is below the accepted %d"
                         % (key_list.epoch, min_epoch))
    return key_list


def key_entry(key_list, public_key, roles, now, what):
    """The list's entry of a key in one of `roles` that may still sign."""
    for entry in key_list.keys:
        if entry.public_key == public_key and entry.role in roles:
            if now > entry.expires:
                raise TrustError(BAD_SIGNATURE, "%s: the %s key %s expired at %d"
                                 % (what, entry.role, public_hex(public_key), entry.expires))
            return entry
    raise TrustError(BAD_SIGNATURE, "%s: signer %s is not a %s key of the key list"
                     % (what, public_hex(public_key), " or ".join(roles)))


def check_signed_by(signed, key_list, roles, now, what):
    """Verifies a body signed by a key of the list in one of `roles`."""
    entry = key_entry(key_list, signed.signer, roles, now, what)
    _verify_signature(signed, what)
    return entry


def _text_of(element, name):
    child = element.find(name)
    return (child.text or "").strip() if child is not None else ""


def _check_reply_matches(root, statement):
    """The reply's md5 and version_code against the statement; returns notes
    on offers that the statement does not carry (the updater skips them)."""
    by_kind = {package.kind: package for package in statement.packages}
    notes = []
    offers = []
    increment = root.find("increment")
    if increment is not None and _text_of(increment, "url"):
        offers.append(("increment", increment))
    if _text_of(root, "updatable").lower() != "false" and _text_of(root, "url"):
        offers.append(("full", root))
    for kind, element in offers:
        package = by_kind.get(kind)
        if package is None:
            notes.append("the reply's %s offer is not in the statement and is not taken" % kind)
            continue
        md5 = _text_of(element, "md5").lower()
        if md5 != package.md5:
            raise TrustError(REPLY_MISMATCH, "the reply's %s md5 %r differs from the "
                             "statement's %s" % (kind, md5[:40], package.md5))
    for where, element in (("root", root), ("increment", increment)):
        if element is None:
            continue
        code = _text_of(element, "version_code")
        if code and code != "%d" % statement.version_code:
            raise TrustError(REPLY_MISMATCH, "the reply's version_code %r (%s) differs from "
                             "the statement's %d" % (code[:20], where, statement.version_code))
    return notes


def check_rollback(statement, installed=None, highest=None):
    version = parse_version(statement.version)
    if statement.min_version and version < parse_version(statement.min_version):
        raise TrustError(ROLLBACK, "version %s is below the statement's minimum %s"
                         % (statement.version, statement.min_version))
    for what, floor in (("installed", installed), ("highest installed", highest)):
        if floor is None or statement.downgrade:
            continue
        floor_version = parse_version(floor)
        if floor_version is None:
            raise ValueError("the %s version %r is not a version" % (what, floor))
        if version < floor_version:
            raise TrustError(ROLLBACK, "version %s is below the %s version %s and the "
                             "statement allows no downgrade" % (statement.version, what, floor))


def check_reply(reply, root_keys, now, channel=None, installed=None, highest=None,
                min_epoch=0, min_serial=0):
    """Makes the updater's checks, in its order, on a reply (bytes)."""
    root = _parse_reply(reply)
    signed = read_signed_release(root)
    if signed is None:
        raise TrustError(UNSIGNED, "the reply carries no signed_release")
    signed_key_list, signed_statement, signed_renewal = signed
    key_list = check_key_list(signed_key_list, root_keys, min_epoch)
    check_signed_by(signed_statement, key_list, ("release",), now, "statement")
    statement = parse_statement(signed_statement.body)
    renewal = None
    expires, serial = statement.expires, statement.serial
    if signed_renewal is not None:
        check_signed_by(signed_renewal, key_list, ("online", "release"), now, "renewal")
        renewal = parse_renewal(signed_renewal.body)
        if renewal.statement_sha256 != hashlib.sha256(signed_statement.body).hexdigest():
            raise TrustError(BAD_SIGNATURE, "the renewal names another statement")
        expires, serial = renewal.expires, renewal.serial
    if channel is not None and "*" not in statement.channels \
            and channel not in statement.channels:
        raise TrustError(OTHER_CHANNEL, "the statement is for %s, not %r"
                         % (", ".join(repr(c) for c in statement.channels), channel))
    if now > expires:
        raise TrustError(EXPIRED, "the statement expired at %d (now %d)" % (expires, now))
    if serial < min_serial:
        raise TrustError(REPLAYED, "serial %d is below the accepted %d" % (serial, min_serial))
    notes = _check_reply_matches(root, statement)
    check_rollback(statement, installed, highest)
    return Accepted(key_list, statement, renewal, expires, serial, notes)


def check_package_signature(data, root_keys, now, sub1_sha256, sub2_sha256):
    """Checks a package's signature.txt against the SHA-256 of its first two
    sub-packages."""
    signed_key_list, signed_package = read_signature_txt(data)
    key_list = check_key_list(signed_key_list, root_keys)
    check_signed_by(signed_package, key_list, ("release",), now, "package signature")
    package = parse_package(signed_package.body)
    for name, signed_hash, actual in (("sub-package 1", package.sub1_sha256, sub1_sha256),
                                      ("sub-package 2", package.sub2_sha256, sub2_sha256)):
        if signed_hash != actual:
            raise TrustError(BAD_SIGNATURE, "%s has SHA-256 %s, the signature names %s"
                             % (name, actual, signed_hash))
    return key_list, package


# Whole steps on a reply ------------------------------------------------------

def package_entry(kind, base, path):
    sha256, md5, size = hashlib.sha256(), hashlib.md5(), 0
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(1 << 20), b""):
            sha256.update(block)
            md5.update(block)
            size += len(block)
    return (kind, base, sha256.hexdigest(), size, md5.hexdigest())


def _reply_version_code(root):
    codes = {_text_of(element, "version_code") for element in (root, root.find("increment"))
             if element is not None} - {""}
    if len(codes) != 1:
        raise ValueError("the reply carries %s version_code; give it explicitly"
                         % ("no" if not codes else "more than one"))
    code = codes.pop()
    if not _NUMBER.match(code):
        raise ValueError("the reply's version_code %r is not a number" % code)
    return int(code)


def sign_reply(reply, release_key, key_list, channels, version, packages, now, lifetime,
               min_version=None, downgrade=False, version_code=None):
    root = _parse_reply(reply)
    if version_code is None:
        version_code = _reply_version_code(root)
    offered = {}
    increment = root.find("increment")
    if increment is not None and _text_of(increment, "url"):
        offered["increment"] = _text_of(increment, "md5").lower()
    if _text_of(root, "updatable").lower() != "false" and _text_of(root, "url"):
        offered["full"] = _text_of(root, "md5").lower()
    for kind, _, _, _, md5 in packages:
        if offered.get(kind) != md5:
            raise ValueError("the %s package has MD5 %s, but the reply offers %s"
                             % (kind, md5, offered.get(kind) or "no such package"))
    body = statement_body(channels, version, version_code, packages, now, now + lifetime,
                          min_version=min_version, downgrade=downgrade)
    # What the statement signs must pass the updater's own check.
    parse_statement(body)
    return insert_signed_release(reply, key_list, sign(release_key, body))


def renew_reply(reply, signing_key, root_keys, now, lifetime, renew_before):
    """Renews the reply's statement with an online (or release) key, after
    checking the key list and the statement it renews."""
    root = _parse_reply(reply)
    signed = read_signed_release(root)
    if signed is None:
        raise TrustError(UNSIGNED, "the reply carries no signed_release to renew")
    signed_key_list, signed_statement, signed_renewal = signed
    key_list = check_key_list(signed_key_list, root_keys)
    check_signed_by(signed_statement, key_list, ("release",), now, "statement")
    statement = parse_statement(signed_statement.body)
    current = None
    if signed_renewal is not None:
        try:
            check_signed_by(signed_renewal, key_list, ("online", "release"), now, "renewal")
            renewal = parse_renewal(signed_renewal.body)
            if renewal.statement_sha256 == hashlib.sha256(signed_statement.body).hexdigest():
                current = renewal
        except TrustError:
            pass    # a broken renewal makes the reply refused: replace it
    expires, serial = (current or statement).expires, (current or statement).serial
    if (signed_renewal is None or current is not None) and expires - now > renew_before:
        return None, Accepted(key_list, statement, current, expires, serial, [])
    key_entry(key_list, public_key_of(signing_key), ("online", "release"), now, "renewal")
    # Never lower the serial, even when this host's clock lags the signer's.
    body = renewal_body(signed_statement.body, now, now + lifetime, max(now, serial + 1))
    renewed = insert_signed_release(reply, signed_key_list, signed_statement,
                                    sign(signing_key, body))
    renewal = parse_renewal(body)
    return renewed, Accepted(key_list, statement, renewal, renewal.expires, renewal.serial, [])
