"""Whole steps on a reply: signing it with the release key, renewing it
with the online key."""

import hashlib

from trust_bodies import renewal_body, statement_body
from reply_offers import reply_offers, text_of
from trust_checks import check_key_list, check_reply_matches, check_signed_by, key_entry
from trust_encoding import insert_signed_release, parse_reply, read_signed_release
from trust_format import Accepted, NUMBER, TrustError, UNSIGNED
from trust_keys import public_key_of, sign
from trust_parse import parse_key_list, parse_renewal, parse_statement


def package_entry(kind, base, path):
    sha256, md5, size = hashlib.sha256(), hashlib.md5(), 0
    with open(path, "rb") as stream:
        for block in iter(lambda: stream.read(1 << 20), b""):
            sha256.update(block)
            md5.update(block)
            size += len(block)
    return (kind, base, sha256.hexdigest(), size, md5.hexdigest())


def _reply_version_code(root):
    codes = {text_of(element, "version_code") for element in (root, root.find("increment"))
             if element is not None} - {""}
    if len(codes) != 1:
        raise ValueError("the reply carries %s version_code; give it explicitly"
                         % ("no" if not codes else "more than one"))
    code = codes.pop()
    if not NUMBER.match(code):
        raise ValueError("the reply's version_code %r is not a number" % code)
    return int(code)


def sign_reply(reply, release_key, key_list, channels, version, packages, now, lifetime,
               min_version=None, downgrade=False, version_code=None):
    root = parse_reply(reply)
    try:
        key_entry(parse_key_list(key_list.body), public_key_of(release_key), ("release",), now,
                  "the release key")
    except TrustError as error:
        raise ValueError(str(error))
    if version_code is None:
        version_code = _reply_version_code(root)
    body = statement_body(channels, version, version_code, packages, now, now + lifetime,
                          min_version=min_version, downgrade=downgrade)
    # What is signed must pass the updater's own checks: the body's rules,
    # and every offer of the reply carried with its md5 and version_code.
    statement = parse_statement(body)
    try:
        notes = check_reply_matches(root, statement)
    except TrustError as error:
        raise ValueError(str(error))
    offered = {kind for kind, _ in reply_offers(root)}
    notes += ["the reply offers no %s package" % package.kind
              for package in statement.packages if package.kind not in offered]
    if notes:
        raise ValueError("; ".join(notes))
    return insert_signed_release(reply, key_list, sign(release_key, body))


def renew_reply(reply, signing_key, root_keys, now, lifetime, renew_before):
    """Renews the reply's statement with an online (or release) key, after
    checking the key list and the statement it renews."""
    root = parse_reply(reply)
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
