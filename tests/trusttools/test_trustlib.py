#!/usr/bin/env python3
"""The release tools' signing library: what it signs verifies, and each way a
signed reply goes wrong is refused with the updater's report code."""

import os
import re
import sys
import unittest

SOURCE = os.environ.get("ZEMORA_SOURCE_DIR") or os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..")
sys.path.insert(0, os.path.join(SOURCE, "tools", "trust"))
KEYS = os.path.join(SOURCE, "tests", "keys")

import trustlib  # noqa: E402
from trustlib import TrustError  # noqa: E402

NOW = 1765584000
DAY = 86400
SHA_INC, SHA_FULL = "a" * 64, "b" * 64
MD5_INC, MD5_FULL = "c" * 32, "d" * 32


def key(name):
    return trustlib.load_signing_key(os.path.join(KEYS, name + ".key"))


ROOT, RELEASE, ONLINE = key("test_root"), key("test_release"), key("test_online")
ROOT2, RELEASE2 = key("test_root2"), key("test_release2")
ROOTS = [trustlib.load_public_key(os.path.join(KEYS, "test_root.pub"))]

REPLY = b"""<?xml version="1.0" encoding="UTF-8"?>
<update>
  <increment>
    <version_name>1.0.0.61</version_name>
    <version_code>187</version_code>
    <url>https://127.0.0.1/p/inc.bin</url>
    <md5>cccccccccccccccccccccccccccccccc</md5>
  </increment>
  <updatable>true</updatable>
  <url>https://127.0.0.1/p/full.exe</url>
  <md5>dddddddddddddddddddddddddddddddd</md5>
  <version_code>187</version_code>
</update>
"""


def key_list(epoch=3, signer=ROOT, release=RELEASE, release_expires=NOW + 365 * DAY,
             online_expires=NOW + 365 * DAY):
    body = trustlib.key_list_body(epoch, [
        ("release", trustlib.public_key_of(release), release_expires),
        ("online", trustlib.public_key_of(ONLINE), online_expires)])
    return trustlib.sign(signer, body)


def statement_body(**changes):
    values = dict(channels=["stable"], version="2.0.0.0", version_code=187,
                  packages=[("increment", "1.0.0.0", SHA_INC, 1000, MD5_INC),
                            ("full", None, SHA_FULL, 5000, MD5_FULL)],
                  issued=NOW, expires=NOW + 30 * DAY, min_version="1.0.0.0")
    values.update(changes)
    return trustlib.statement_body(**values)


def signed_reply(list_=None, statement=None, renewal=None, reply=REPLY):
    statement = statement or trustlib.sign(RELEASE, statement_body())
    return trustlib.insert_signed_release(reply, list_ or key_list(), statement, renewal)


def flip(signed, byte=10):
    body = bytearray(signed.body)
    body[byte] ^= 0x01
    return signed._replace(body=bytes(body))


def check(reply, **options):
    values = dict(root_keys=ROOTS, now=NOW + DAY, channel="stable")
    values.update(options)
    return trustlib.check_reply(reply, **values)


class SignedReplyTest(unittest.TestCase):
    def test_accepted_and_the_reply_keeps_its_offers(self):
        reply = signed_reply()
        accepted = check(reply, installed="1.0.0.0", highest="1.5.0.0", min_serial=NOW)
        self.assertEqual(accepted.statement.version, "2.0.0.0")
        self.assertEqual(accepted.statement.packages[0],
                         trustlib.Package("increment", "1.0.0.0", SHA_INC, 1000, MD5_INC))
        self.assertEqual(accepted.notes, [])
        self.assertIn(b"<url>https://127.0.0.1/p/full.exe</url>", reply)
        # Signing twice replaces the element, never adds a second.
        again = signed_reply(reply=reply)
        self.assertEqual(again.count(b"<signed_release>"), 1)

    def test_renewal_extends_the_expiry_and_serial(self):
        statement = trustlib.sign(RELEASE, statement_body())
        for signer in (ONLINE, RELEASE):
            renewal = trustlib.sign(signer, trustlib.renewal_body(
                statement.body, NOW + 40 * DAY, NOW + 70 * DAY))
            accepted = check(signed_reply(statement=statement, renewal=renewal),
                             now=NOW + 50 * DAY, min_serial=NOW + DAY)
            self.assertEqual((accepted.expires, accepted.serial), (NOW + 70 * DAY, NOW + 40 * DAY))

    def test_refusals(self):
        good = trustlib.sign(RELEASE, statement_body())
        other_statement = trustlib.sign(RELEASE, statement_body(version_code=188))
        online_renewal = trustlib.sign(ONLINE, trustlib.renewal_body(
            good.body, NOW, NOW + 90 * DAY))
        header = trustlib.sign(RELEASE, statement_body().replace(
            b"zemora-release 1", b"zemora-release 2"))
        duplicate = trustlib.sign(RELEASE, statement_body() + b"version=3.0.0.0\n")
        cases = [
            ("flipped bit in the statement", dict(statement=flip(good)), {}, 3040),
            ("flipped bit in the key list", dict(list_=flip(key_list())), {}, 3040),
            ("key list by an untrusted root", dict(list_=key_list(signer=ROOT2)), {}, 3040),
            ("statement by a key the list does not name",
             dict(statement=trustlib.sign(RELEASE2, statement_body())), {}, 3040),
            ("statement by the online key (wrong role)",
             dict(statement=trustlib.sign(ONLINE, statement_body())), {}, 3040),
            ("release key past its expiry", dict(list_=key_list(release_expires=NOW)), {}, 3040),
            ("lower epoch", {}, dict(min_epoch=4), 3040),
            ("unknown header", dict(statement=header), {}, 3040),
            ("duplicated field", dict(statement=duplicate), {}, 3040),
            ("renewal of another statement",
             dict(statement=other_statement, renewal=online_renewal), {}, 3040),
            ("renewal with a flipped bit", dict(renewal=flip(online_renewal, 30)), {}, 3040),
            ("expired", {}, dict(now=NOW + 31 * DAY), 3041),
            ("replayed serial", {}, dict(min_serial=NOW + 1), 3042),
            ("another channel", {}, dict(channel="beta"), 3043),
            ("no channel asked", {}, dict(channel=""), 3043),
            ("below the installed version", {}, dict(installed="2.0.0.1"), 3044),
            ("below the highest installed", {}, dict(highest="3.0.0.0"), 3044),
            ("below its own minimum", dict(statement=trustlib.sign(RELEASE, statement_body(
                min_version="2.0.0.1", downgrade=True))), {}, 3044),
            ("version_code differs", dict(statement=other_statement), {}, 3045),
            ("md5 differs", dict(reply=REPLY.replace(b"dddd", b"eeee", 1)), {}, 3045),
            ("unsigned", dict(reply=None), {}, 3046),
        ]
        for name, build, options, code in cases:
            with self.subTest(name):
                if build.get("reply", REPLY) is None:
                    reply = REPLY
                else:
                    reply = signed_reply(**build)
                with self.assertRaises(TrustError) as raised:
                    check(reply, **options)
                self.assertEqual(raised.exception.code, code, str(raised.exception))

    def test_downgrade_needs_permission(self):
        allowed = signed_reply(statement=trustlib.sign(
            RELEASE, statement_body(version="1.5.0.0", downgrade=True)))
        check(allowed, installed="2.0.0.0", highest="2.0.0.0")
        refused = signed_reply(statement=trustlib.sign(RELEASE, statement_body(version="1.5.0.0")))
        with self.assertRaises(TrustError) as raised:
            check(refused, installed="2.0.0.0")
        self.assertEqual(raised.exception.code, 3044)

    def test_every_channel_and_unsigned_offers(self):
        statement = trustlib.sign(RELEASE, statement_body(
            channels=["*"], packages=[("increment", "1.0.0.0", SHA_INC, 1000, MD5_INC)]))
        accepted = check(signed_reply(statement=statement), channel="")
        self.assertEqual(len(accepted.notes), 1)
        self.assertIn("full", accepted.notes[0])

    def test_malformed_elements_are_refused(self):
        reply = signed_reply().decode()
        body = reply.split("<statement ")[1].split(">")[1].split("<")[0]
        cases = [
            ("body with a line break", reply.replace(body, body[:8] + "\n" + body[8:])),
            ("body cut by one character", reply.replace(body, body[:-1])),
            ("body with its padding dropped", reply.replace(body, body[:-2] if body.endswith("==")
                                                            else body + "=")),
            ("two statements", reply.replace("</signed_release>", "<statement signer='%s' "
                                             "signature='%s'>%s</statement></signed_release>"
                                             % ("0" * 64, "A" * 86 + "==", body))),
            ("no key list", reply.replace("<key_list ", "<other_list ")
             .replace("</key_list>", "</other_list>")),
            ("upper-case signer", re.sub(r'signer="([0-9a-f]{64})"',
                                         lambda m: 'signer="%s"' % m.group(1).upper(),
                                         reply, count=1)),
        ]
        for name, text in cases:
            with self.subTest(name), self.assertRaises(TrustError) as raised:
                check(text.encode())
            self.assertEqual(raised.exception.code, 3040)

    def test_body_parser_table(self):
        base = statement_body().decode()
        cases = [
            ("crlf", base.replace("\n", "\r\n")),
            ("no final newline", base[:-1]),
            ("blank before =", base.replace("version=", "version =")),
            ("empty line", base.replace("downgrade=0\n", "downgrade=0\n\n")),
            ("leading zero", base.replace("version_code=187", "version_code=0187")),
            ("signed number", base.replace("version_code=187", "version_code=+187")),
            ("short version", base.replace("version=2.0.0.0", "version=2.0.0")),
            ("missing expires", base.replace("expires=%d\n" % (NOW + 30 * DAY), "")),
            ("upper-case hash", base.replace(SHA_INC, SHA_INC.upper())),
            ("full with a base", base.replace("package=full -", "package=full 1.0.0.0")),
            ("blank after =", base.replace("downgrade=0", "downgrade= 0")),
            ("tab in a value", base.replace("channel=stable", "channel=sta\tble")),
            ("empty minimum version", base.replace("min_version=1.0.0.0", "min_version=")),
            ("a later field repeated", base + "notes=a\nnotes=b\n"),
            ("downgrade 2", base.replace("downgrade=0", "downgrade=2")),
        ]
        for name, text in cases:
            with self.subTest(name), self.assertRaises(TrustError):
                trustlib.parse_statement(text.encode())
        # A later format's field, or key role, is skipped.
        later = trustlib.parse_statement((base + "notes=a\n").encode())
        self.assertEqual(later.version_code, 187)
        keys = trustlib.parse_key_list(b"zemora-key-list 1\nepoch=1\nkey=mirror %s 9\n"
                                       b"key=online %s 9\n" % (b"a" * 64, b"b" * 64))
        self.assertEqual([key.role for key in keys.keys], ["online"])


class PackageSignatureTest(unittest.TestCase):
    def test_round_trip_and_refusals(self):
        package = trustlib.sign(RELEASE, trustlib.package_body("2.0.0.0", "1.0.0.0",
                                                               SHA_INC, SHA_FULL))
        data = trustlib.signature_txt(key_list(), package)
        _, statement = trustlib.check_package_signature(data, ROOTS, NOW, SHA_INC, SHA_FULL)
        self.assertEqual((statement.version, statement.base), ("2.0.0.0", "1.0.0.0"))
        cases = [
            ("other sub-package", data, SHA_FULL, SHA_FULL),
            ("signed by a root the build does not trust",
             trustlib.signature_txt(key_list(signer=ROOT2), package), SHA_INC, SHA_FULL),
            ("signed by the online key", trustlib.signature_txt(key_list(), trustlib.sign(
                ONLINE, package.body)), SHA_INC, SHA_FULL),
            ("a third line", data + data.split(b"\n")[0] + b"\n", SHA_INC, SHA_FULL),
            ("not base64", data.replace(b" ", b" *", 1), SHA_INC, SHA_FULL),
        ]
        for name, text, sub1, sub2 in cases:
            with self.subTest(name), self.assertRaises(TrustError):
                trustlib.check_package_signature(text, ROOTS, NOW, sub1, sub2)


class KeyFileTest(unittest.TestCase):
    def test_generated_pair_matches_and_is_not_overwritten(self):
        import tempfile
        with tempfile.TemporaryDirectory() as folder:
            prefix = os.path.join(folder, "k")
            generated = trustlib.generate_key_pair(prefix)
            self.assertEqual(trustlib.public_key_of(trustlib.load_signing_key(prefix + ".key")),
                             trustlib.load_public_key(prefix + ".pub"))
            self.assertEqual(bytes(generated), bytes(trustlib.load_signing_key(prefix + ".key")))
            self.assertEqual(os.stat(prefix + ".key").st_mode & 0o077, 0)
            with self.assertRaises(FileExistsError):
                trustlib.generate_key_pair(prefix)
            with open(prefix + ".pub", "w") as stream:
                stream.write("abcd\n")
            with self.assertRaises(TrustError):
                trustlib.load_public_key(prefix + ".pub")


if __name__ == "__main__":
    unittest.main()
