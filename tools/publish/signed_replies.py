"""Signed replies in the release tree: what is published must be what the
release key signed (packages, channels), and the online key renews the
statements' expiry in place. Loaded only when a reply is signed or a renewal
is asked for, so that unsigned publishing needs no signing library."""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "trust"))

import trustlib  # noqa: E402
from release_tree import PublishError  # noqa: E402

DAY = 86400


def _keys(online_key_path, root_pub_paths):
    try:
        online_key = trustlib.load_signing_key(online_key_path) if online_key_path else None
        return online_key, [trustlib.load_public_key(path) for path in root_pub_paths]
    except trustlib.TrustError as error:
        raise PublishError(str(error))


def check_signed_reply(reply, offered, targets, root_pub_paths, now):
    """Refuses a signed reply whose statement does not carry exactly the
    packages offered ((kind, file) pairs) or is not for each target channel
    (None: the default reply, which unknown channels get). With root keys,
    refuses what the updater would refuse. Returns the statement, or None
    for an unsigned reply."""
    _, root_keys = _keys(None, root_pub_paths)
    try:
        signed = trustlib.read_signed_release(reply)
        if signed is None:
            return None
        if root_keys:
            trustlib.check_reply(reply, root_keys, now)
        statement = trustlib.parse_statement(signed[1].body)
    except trustlib.TrustError as error:
        raise PublishError("the reply's signed statement: %s" % error)
    signed_packages = {package.kind: package for package in statement.packages}
    for kind, path in offered:
        package = signed_packages.get(kind)
        entry = trustlib.package_entry(kind, package.base if package else None, path)
        if package is None or tuple(package) != entry:
            raise PublishError("%s (%s) is not the %s package the statement signs: the "
                               "updater would refuse it" % (path, kind, kind))
    for channel in targets:
        if "*" in statement.channels:
            continue
        if channel is None:
            raise PublishError("the default reply answers unknown channels, but the "
                               "statement is not for every channel ('*')")
        if channel not in statement.channels:
            raise PublishError("the statement is for %s, not for the channel %r"
                               % (", ".join(repr(c) for c in statement.channels), channel))
    return statement


def renew_published(reply, online_key_path, root_pub_paths, now, days, renew_before_days):
    """The reply, renewed when it expires within renew_before_days."""
    online_key, root_keys = _keys(online_key_path, root_pub_paths)
    try:
        renewed, _ = trustlib.renew_reply(reply, online_key, root_keys, now, int(days * DAY),
                                          int(renew_before_days * DAY))
    except trustlib.TrustError as error:
        raise PublishError("renewing the reply: %s" % error)
    return renewed or reply


def renew_tree(tree, online_key_path, root_pub_paths, now, days, renew_before_days,
               report=print, unchanged=print):
    """Renews every signed reply in the tree that expires within
    renew_before_days. Returns the number of replies it could not renew."""
    online_key, root_keys = _keys(online_key_path, root_pub_paths)
    failures = 0
    for stage, channel, code, path in tree.replies():
        name = "%s reply for %s" % (stage, channel or "the default channel")
        if code is not None:
            name += " to clients at version code %d" % code
        with open(path, "rb") as stream:
            reply = stream.read()
        try:
            if trustlib.read_signed_release(reply) is None:
                unchanged("%s: unsigned, left as it is" % name)
                continue
            renewed, accepted = trustlib.renew_reply(reply, online_key, root_keys, now,
                                                     int(days * DAY),
                                                     int(renew_before_days * DAY))
        except trustlib.TrustError as error:
            report("%s: not renewed: %s" % (name, error))
            failures += 1
            continue
        if renewed is None:
            unchanged("%s: valid for %.1f more days, left as it is"
                   % (name, (accepted.expires - now) / DAY))
            continue
        tree.write_reply(stage, channel, renewed, code)
        report("%s: renewed, valid for %.1f days (serial %d)"
               % (name, (accepted.expires - now) / DAY, accepted.serial))
    return failures
