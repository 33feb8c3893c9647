"""Writes the signed-release cases of trust_check_test.cpp as C++ aggregate
initialisers, signed with the test keys by the release tools' own library.
Usage: make_trust_cases.py OUTPUT.inc"""
import base64
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tools", "trust"))
import trustlib  # noqa: E402

KEYS = os.path.join(ROOT, "tests", "keys")
NOW = 1800000000
DAY = 86400


def key(name):
    return trustlib.load_signing_key(os.path.join(KEYS, name + ".key"))


root, root2 = key("test_root"), key("test_root2")
release, release2 = key("test_release"), key("test_release2")
online, online2 = key("test_online"), key("test_online2")
SHA = "ab" * 32
MD5 = "cd" * 16


def key_list(epoch=3, signer=root, release_expires=NOW + 300 * DAY, extra=()):
    keys = [("release", trustlib.public_key_of(release), release_expires),
            ("online", trustlib.public_key_of(online), NOW + 300 * DAY)] + list(extra)
    return trustlib.sign(signer, trustlib.key_list_body(epoch, keys))


def statement_body(channels=("stable",), version="2.0.0.0", expires=NOW + 30 * DAY, serial=NOW - DAY,
                   min_version=None, downgrade=False, packages=None):
    packages = packages or [("increment", "1.0.0.0", SHA, 1234, MD5), ("full", None, SHA, 5678, MD5)]
    return trustlib.statement_body(list(channels), version, 187, packages, NOW - DAY, expires,
                                   serial=serial, min_version=min_version, downgrade=downgrade)


def statement(signer=release, **fields):
    return trustlib.sign(signer, statement_body(**fields))


def raw(signer, text):
    return trustlib.sign(signer, text.encode("utf-8"))


def renewal(of, signer=online, expires=NOW + 60 * DAY, serial=NOW):
    return trustlib.sign(signer, trustlib.renewal_body(of.body, NOW - 1, expires, serial=serial))


def flipped(signed, where="body"):
    data = bytearray(getattr(signed, where))
    data[len(data) // 2] ^= 0x01
    return signed._replace(**{where: bytes(data)})


def part(signed):
    if signed is None:
        return "{}"
    return '{true, "%s", "%s", "%s"}' % (trustlib.public_hex(signed.signer),
                                        base64.b64encode(signed.signature).decode(),
                                        base64.b64encode(signed.body).decode())


VALID = statement()
# name, expected report, parts (key list, statement, renewal) or None for an
# unsigned reply, and what differs in the context.
CASES = [
    ("valid", 0, (key_list(), VALID, None), {}),
    ("equal epoch and serial", 0, (key_list(), VALID, None), {"epoch": 3, "serial": NOW - DAY}),
    ("every channel", 0, (key_list(), statement(channels=("*",)), None), {"channel": "beta"}),
    ("the query without a channel", 0, (key_list(), statement(channels=("",)), None),
     {"channel": ""}),
    ("renewal by the online key", 0, (key_list(), VALID, renewal(VALID)), {}),
    ("renewal revives an expired statement", 0,
     (key_list(), statement(expires=NOW - 1), renewal(statement(expires=NOW - 1))), {}),
    ("renewal by the release key", 0, (key_list(), VALID, renewal(VALID, signer=release)), {}),
    ("flipped bit in the statement", 3040, (key_list(), flipped(VALID), None), {}),
    ("flipped bit in the key list", 3040, (flipped(key_list()), VALID, None), {}),
    ("flipped bit in a signature", 3040, (key_list(), flipped(VALID, "signature"), None), {}),
    ("key list by an unknown root", 3040, (key_list(signer=root2), VALID, None), {}),
    ("statement by the online key", 3040, (key_list(), statement(signer=online), None), {}),
    ("statement by a revoked key", 3040, (key_list(), statement(signer=release2), None), {}),
    ("statement by an expired key", 3040,
     (key_list(release_expires=NOW - 1), VALID, None), {}),
    ("lower epoch", 3040, (key_list(epoch=2), VALID, None), {"epoch": 3}),
    ("renewal by a stranger", 3040, (key_list(), VALID, renewal(VALID, signer=online2)), {}),
    ("renewal of another statement", 3040,
     (key_list(), VALID, renewal(statement(version="2.0.0.1"))), {}),
    ("flipped bit in the renewal", 3040, (key_list(), VALID, flipped(renewal(VALID))), {}),
    ("statement with an unknown header", 3040,
     (key_list(), raw(release, statement_body().decode().replace("zemora-release 1",
                                                                  "zemora-release 2")), None), {}),
    ("statement with a duplicated version", 3040,
     (key_list(), raw(release, statement_body().decode() + "version=3.0.0.0\n"), None), {}),
    ("statement with a carriage return", 3040,
     (key_list(), raw(release, statement_body().decode().replace("\n", "\r\n")), None), {}),
    ("statement without a package", 3040,
     (key_list(), raw(release, "".join(l + "\n" for l in statement_body().decode().splitlines()
                                       if not l.startswith("package="))), None), {}),
    ("statement with a leading zero", 3040,
     (key_list(), raw(release, statement_body().decode().replace("version_code=187",
                                                                  "version_code=0187")), None), {}),
    ("statement with an unknown field", 0,
     (key_list(), raw(release, statement_body().decode() + "mirror=x\n"), None), {}),
    ("key list with an unknown role", 0,
     (raw(root, key_list().body.decode() + "key=auditor " + "00" * 32 + " 1\n"), VALID, None), {}),
    ("statement with the full package only", 0,
     (key_list(), statement(packages=[("full", None, SHA, 5678, MD5)]), None), {}),
    ("another channel", 3043, (key_list(), VALID, None), {"channel": "beta"}),
    ("expired", 3041, (key_list(), statement(expires=NOW - 1), None), {}),
    ("expired renewal", 3041, (key_list(), VALID, renewal(VALID, expires=NOW - 1)), {}),
    ("replayed serial", 3042, (key_list(), VALID, None), {"serial": NOW}),
    ("replayed renewal", 3042, (key_list(), VALID, renewal(VALID, serial=NOW - 2 * DAY)),
     {"serial": NOW - DAY}),
    ("unsigned, nothing seen", 0, None, {}),
    ("unsigned after a signed reply", 3046, None, {"seen": True}),
    ("unsigned where signatures are required", 3046, None, {"require": True}),
    ("a build without keys ignores everything", 0, (flipped(key_list()), VALID, None),
     {"no_keys": True, "seen": True}),
    ("a build without keys takes unsigned", 0, None, {"no_keys": True, "seen": True}),
]

# The rollback rule on accepted statements: name, report, statement fields,
# installed version, highest installed version.
ROLLBACK = [
    ("above the installed", 0, {}, "1.0.0.0", None),
    ("equal to the installed", 0, {}, "2.0.0.0", "2.0.0.0"),
    ("below the installed", 3044, {}, "2.0.0.1", None),
    ("below the highest installed", 3044, {}, "1.0.0.0", "2.0.0.10"),
    ("version numbers compare as numbers", 0, {"version": "2.0.0.10"}, "2.0.0.9", "2.0.0.9"),
    ("a downgrade with leave", 0, {"version": "1.0.0.0", "downgrade": True}, "2.0.0.0", "2.0.0.0"),
    ("a downgrade without leave", 3044, {"version": "1.0.0.0"}, "2.0.0.0", None),
    ("a downgrade below its floor", 3044,
     {"version": "1.0.0.0", "downgrade": True, "min_version": "1.5.0.0"}, "2.0.0.0", None),
    ("at its floor", 0, {"version": "1.5.0.0", "downgrade": True, "min_version": "1.5.0.0"},
     "2.0.0.0", None),
    ("nothing installed known", 0, {"version": "1.0.0.0"}, None, None),
]


def version_init(text):
    return '{true, "%s"}' % text if text else "{false, \"\"}"


def main(output):
    lines = ["// Generated by make_trust_cases.py from the test keys; do not edit.",
             "constexpr uint64_t kCaseNow = %du;" % NOW, "const SignedCase kSignedCases[] = {"]
    for name, report, parts, context in CASES:
        if parts is None:
            parts_init = "{false, false, {}, {}, {}}"
        else:
            parts_init = "{true, false, %s, %s, %s}" % tuple(part(p) for p in parts)
        lines.append('    {"%s", %d, %s, "%s", %d, %du, %du, %s, %s},' % (
            name, report, parts_init, context.get("channel", "stable"),
            1 if context.get("seen") else 0, context.get("epoch", 0), context.get("serial", 0),
            "true" if context.get("require") else "false",
            "true" if context.get("no_keys") else "false"))
    lines.append("};")
    lines.append("const RollbackCase kRollbackCases[] = {")
    for name, report, fields, installed, highest in ROLLBACK:
        body = trustlib.statement_body(["stable"], fields.get("version", "2.0.0.0"), 187,
                                       [("full", None, SHA, 1, MD5)], NOW, NOW + DAY,
                                       min_version=fields.get("min_version"),
                                       downgrade=fields.get("downgrade", False))
        lines.append('    {"%s", %d, "%s", %s, %s},' % (
            name, report, base64.b64encode(body).decode(), version_init(installed),
            version_init(highest)))
    lines.append("};")
    with open(output, "w") as out:
        out.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main(sys.argv[1])
