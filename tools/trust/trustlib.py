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

# The modules behind this one, each of one concern; the tools import this one.
from trust_format import (BAD_SIGNATURE, EXPIRED, KINDS, MAX_BODY, OTHER_CHANNEL, REPLAYED,
                          REPLY_MISMATCH, ROLES, ROLLBACK, UNSIGNED, Accepted, KeyEntry,
                          KeyList, Package, PackageStatement, Renewal, Signed, Statement,
                          TrustError, parse_version)
from trust_keys import (generate_key_pair, load_public_key, load_signing_key, public_hex,
                        public_key_of, sign)
from trust_bodies import key_list_body, package_body, renewal_body, statement_body
from trust_encoding import (insert_signed_release, key_list_file, read_key_list_file,
                            read_signature_txt, read_signed_release, serialize_reply,
                            signature_txt, signed_release_element)
from trust_parse import parse_key_list, parse_package, parse_renewal, parse_statement
from trust_checks import (check_key_list, check_package_signature, check_reply,
                          check_rollback, check_signed_by, key_entry)
from trust_steps import package_entry, renew_reply, sign_reply

__all__ = [
    "BAD_SIGNATURE", "EXPIRED", "KINDS", "MAX_BODY", "OTHER_CHANNEL", "REPLAYED",
    "REPLY_MISMATCH", "ROLES", "ROLLBACK", "UNSIGNED", "Accepted", "KeyEntry", "KeyList",
    "Package", "PackageStatement", "Renewal", "Signed", "Statement", "TrustError",
    "parse_version", "generate_key_pair", "load_public_key", "load_signing_key",
    "public_hex", "public_key_of", "sign", "key_list_body", "package_body", "renewal_body",
    "statement_body", "insert_signed_release", "key_list_file", "read_key_list_file",
    "read_signature_txt", "read_signed_release", "serialize_reply", "signature_txt",
    "signed_release_element", "parse_key_list", "parse_package", "parse_renewal",
    "parse_statement", "check_key_list", "check_package_signature", "check_reply",
    "check_rollback", "check_signed_by", "key_entry", "package_entry", "renew_reply",
    "sign_reply",
]
