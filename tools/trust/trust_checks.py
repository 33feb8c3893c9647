"""The updater's checks on a signed reply and on a package's signature,
in its order."""

import hashlib

import nacl.exceptions
import nacl.signing

from trust_encoding import parse_reply, read_signature_txt, read_signed_release
from trust_format import (Accepted, BAD_SIGNATURE, EXPIRED, OTHER_CHANNEL, REPLAYED,
                          REPLY_MISMATCH, ROLLBACK, TrustError, UNSIGNED, parse_version)
from trust_keys import public_hex
from reply_offers import reply_offers, text_of
from trust_parse import parse_key_list, parse_package, parse_renewal, parse_statement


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


def check_reply_matches(root, statement, installed=None):
    """The reply's version_code and md5 against the statement; returns notes
    on offers the updater does not take: one whose kind the statement does
    not carry, or an increment from a base other than the installed version."""
    for where, element in (("root", root), ("increment", root.find("increment"))):
        if element is None:
            continue
        code = text_of(element, "version_code")
        if code and code != "%d" % statement.version_code:
            raise TrustError(REPLY_MISMATCH, "the reply's version_code %r (%s) differs from "
                             "the statement's %d" % (code[:20], where, statement.version_code))
    notes = []
    for kind, element in reply_offers(root):
        carried = [package for package in statement.packages if package.kind == kind]
        if not carried:
            notes.append("the reply's %s offer is not in the statement and is not taken" % kind)
            continue
        md5 = text_of(element, "md5").lower()
        # Any increment of the statement may be the one offered; of full
        # installers the last one counts.
        matching = [package for package in carried if package.md5 == md5]
        if not matching or (kind == "full" and carried[-1].md5 != md5):
            raise TrustError(REPLY_MISMATCH, "the reply's %s md5 %r differs from the "
                             "statement's" % (kind, md5[:40]))
        if kind == "increment" and installed is not None and \
                parse_version(matching[-1].base) != parse_version(installed):
            notes.append("the increment from %s is not taken: the installed version is %s"
                         % (matching[-1].base, installed))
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
    root = parse_reply(reply)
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
    notes = check_reply_matches(root, statement, installed)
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
