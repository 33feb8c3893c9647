"""Reading the signed bodies by the updater's rules: a known header, no
malformed line or control character, no repeated field (known or not);
unknown fields, and keys of unknown roles, skipped."""

from trust_format import (HEX16, HEX32, INT32_MAX, KEY_LIST_HEADER, KINDS,
                          KeyEntry, KeyList, MAX_BODY, NAME, NUMBER, PACKAGE_HEADER,
                          Package, PackageStatement, RENEWAL_HEADER, ROLES, Renewal,
                          STATEMENT_HEADER, Statement, UINT64_MAX, malformed, parse_version)


def _fields(body, header, repeatable, known):
    """{name: [values]} of the known names; unknown names are skipped, but
    may not repeat either, since only the known repeatable ones may."""
    if len(body) > MAX_BODY:
        raise malformed("the body is above %d bytes" % MAX_BODY)
    try:
        text = body.decode("utf-8")
    except UnicodeDecodeError:
        raise malformed("the body is not UTF-8")
    if not text.endswith("\n"):
        raise malformed("the body does not end with a line break")
    if any(ord(c) < 0x20 and c != "\n" for c in text):
        raise malformed("control character in the body")
    lines = text[:-1].split("\n")
    if lines[0] != header:
        raise malformed("the body's header %r is not %r" % (lines[0][:40], header))
    fields = {}
    seen = set()
    for line in lines[1:]:
        name, equals, value = line.partition("=")
        if not equals or not NAME.match(name) or value.startswith(" "):
            raise malformed("malformed line %r" % line[:60])
        if name in seen and name not in repeatable:
            raise malformed("%s appears twice" % name)
        seen.add(name)
        if name in known:
            fields.setdefault(name, []).append(value)
    return fields


def _one(fields, name, default=None):
    values = fields.get(name)
    if not values:
        if default is None:
            raise malformed("%s is missing" % name)
        return default
    return values[0]


def _parse_number(text, what, limit=UINT64_MAX):
    if not NUMBER.match(text) or int(text) > limit:
        raise malformed("%s %r is not a number" % (what, text[:30]))
    return int(text)


def _parse_version_field(text, what):
    if parse_version(text) is None:
        raise malformed("%s %r is not a version" % (what, text[:30]))
    return text


def _parse_hex(text, pattern, what):
    if not pattern.match(text):
        raise malformed("%s %r is not lowercase hexadecimal" % (what, text[:70]))
    return text


def parse_key_list(body):
    fields = _fields(body, KEY_LIST_HEADER, {"key"}, {"epoch", "key"})
    epoch = _parse_number(_one(fields, "epoch"), "epoch", 0xFFFFFFFF)
    if not fields.get("key"):
        raise malformed("the key list names no key")
    keys = []
    for value in fields["key"]:
        parts = value.split(" ")
        if len(parts) != 3:
            raise malformed("key %r is not 'ROLE HEX EXPIRY'" % value[:90])
        entry = KeyEntry(parts[0], bytes.fromhex(_parse_hex(parts[1], HEX32, "key")),
                         _parse_number(parts[2], "key expiry"))
        # A role a later format brings gives its key no power here.
        if entry.role in ROLES:
            keys.append(entry)
    return KeyList(epoch, keys)


def parse_statement(body):
    fields = _fields(body, STATEMENT_HEADER, {"channel", "package"},
                     {"channel", "version", "version_code", "min_version", "downgrade",
                      "issued", "expires", "serial", "package"})
    channels = fields.get("channel", [])
    if not channels:
        raise malformed("the statement names no channel")
    min_version = fields.get("min_version", [None])[0]
    downgrade = _one(fields, "downgrade", "0")
    if downgrade not in ("0", "1"):
        raise malformed("downgrade %r is not 0 or 1" % downgrade[:10])
    packages = []
    for value in fields.get("package", []):
        parts = value.split(" ")
        if len(parts) != 5 or parts[0] not in KINDS:
            raise malformed("package %r is not 'KIND BASE SHA256 SIZE MD5'" % value[:140])
        kind, base = parts[0], parts[1]
        if kind == "full" and base != "-":
            raise malformed("a full package has no base version")
        if kind == "increment":
            _parse_version_field(base, "base version")
        packages.append(Package(kind, None if kind == "full" else base,
                                _parse_hex(parts[2], HEX32, "SHA-256"),
                                _parse_number(parts[3], "size"),
                                _parse_hex(parts[4], HEX16, "MD5")))
    if not packages:
        raise malformed("the statement names no package")
    return Statement(
        channels=channels,
        version=_parse_version_field(_one(fields, "version"), "version"),
        version_code=_parse_number(_one(fields, "version_code"), "version code", INT32_MAX),
        min_version=(None if min_version is None
                     else _parse_version_field(min_version, "minimum version")),
        downgrade=downgrade == "1",
        issued=_parse_number(_one(fields, "issued"), "issued"),
        expires=_parse_number(_one(fields, "expires"), "expires"),
        serial=_parse_number(_one(fields, "serial"), "serial"),
        packages=packages)


def parse_renewal(body):
    names = {"statement_sha256", "issued", "expires", "serial"}
    fields = _fields(body, RENEWAL_HEADER, set(), names)
    return Renewal(_parse_hex(_one(fields, "statement_sha256"), HEX32, "statement_sha256"),
                   _parse_number(_one(fields, "issued"), "issued"),
                   _parse_number(_one(fields, "expires"), "expires"),
                   _parse_number(_one(fields, "serial"), "serial"))


def parse_package(body):
    names = {"version", "base", "sub1_sha256", "sub2_sha256"}
    fields = _fields(body, PACKAGE_HEADER, set(), names)
    return PackageStatement(_parse_version_field(_one(fields, "version"), "version"),
                            _parse_version_field(_one(fields, "base"), "base version"),
                            _parse_hex(_one(fields, "sub1_sha256"), HEX32, "sub1_sha256"),
                            _parse_hex(_one(fields, "sub2_sha256"), HEX32, "sub2_sha256"))
