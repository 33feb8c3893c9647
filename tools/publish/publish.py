#!/usr/bin/python3
"""Publishes an update-info reply and the packages it offers into the static
release tree that deploy/nginx/ serves (see deploy/README.md).

    publish.py --tree TREE --base-url https://update.zemora.example \\
        --reply reply.xml [--package pkg.zzd] [--package full.exe] \\
        [--reply-from CODE reply-from-CODE.xml]... [--keep 3] \\
        (--channel NAME | --default)... [--staged] [--downgrade]
    publish.py --tree TREE --promote (--channel NAME | --default)... [--downgrade]
    publish.py --tree TREE --withdraw (--channel NAME | --default)... [--staged]
    publish.py --tree TREE --renew --online-key ONLINE.key --root-pub ROOT.pub \
        [--days 30] [--renew-before-days 10]

The reply comes from mkpackage (--reply); whatever URLs it names are replaced
by the packages' content-addressed URLs under --base-url, matched by MD5. A
reply that offers nothing ("updatable" false, no increment) needs no package.
Packages are written before the reply that names them, each file by rename,
so a client never sees a reply whose package is missing or half written.
The base URL is https (http only on loopback, for tests).

--reply-from gives the reply for the clients whose query carries that
version code (an increment cut from their release); any other code gets
--reply. They replace the target's previous ones, at most --keep of them.
Packages that no reply names any more are removed a day later
(--package-grace-hours), so that downloads under way can end.

A reply (or a promoted staged one) whose version code is not above the live
reply's that its clients get now is refused unless --downgrade says that is
meant. Every change prints a line; withdrawing the live default reply and
leaving a staged reply behind the live one print warnings.

A signed reply (docs/release-signing.md) is published only when the packages
are those its statement signs and the statement is for every target channel;
with --root-pub its signatures are checked as the updater does, and with
--online-key its expiry is renewed when it is near. --renew renews every
signed reply in the tree that expires within --renew-before-days and leaves
the rest untouched, so cron may run it daily. Signing needs Debian's
python3-nacl (/usr/bin/python3); unsigned publishing does not.

Exit codes: 0 done, 1 bad input, 2 bad command line.
"""

import argparse
import ipaddress
import os
import sys
import time
import urllib.parse
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "trust"))

from release_tree import (PublishError, ReleaseTree, check_channel, check_code,  # noqa: E402
                          md5_file)
from package_aging import DEFAULT_GRACE_HOURS, age_packages  # noqa: E402
from reply_offers import reply_offers, text_of  # noqa: E402
import release_order  # noqa: E402

EXIT_OK, EXIT_ERROR, EXIT_USAGE = 0, 1, 2
# Each kept release costs its increment package on disk; three cover the
# clients that update within a few release cycles.
DEFAULT_KEEP = 3


def offered_packages(reply_bytes, packages):
    """(kind, package file) of each offer, matched by MD5."""
    try:
        root = ET.fromstring(reply_bytes)
    except ET.ParseError as error:
        raise PublishError("the reply is not XML: %s" % error)
    return [(kind, packages[text_of(offer, "md5").lower()]) for kind, offer in reply_offers(root)
            if text_of(offer, "md5").lower() in packages]


def check_base_url(base_url):
    """https, or http to this machine alone: a reply over plain http to
    anywhere else would let anyone on the path choose what installs."""
    parts = urllib.parse.urlsplit(base_url)
    if parts.scheme == "https" and parts.hostname:
        return
    if parts.scheme == "http" and parts.hostname:
        host = parts.hostname
        try:
            loopback = ipaddress.ip_address(host).is_loopback
        except ValueError:
            loopback = host.lower() == "localhost"
        if loopback:
            return
    raise PublishError("--base-url %r: packages are served over https (plain http only "
                       "on loopback, for tests)" % base_url)


def rewrite_reply(reply_bytes, packages, tree, base_url, used=None):
    """The reply with each offered URL pointing at its package in the tree.
    `packages` maps a lower-case MD5 to a package file. With a set `used`,
    the MD5s offered are added to it, and packages left over are not
    refused (several replies share the packages given)."""
    try:
        root = ET.fromstring(reply_bytes)
    except ET.ParseError as error:
        raise PublishError("the reply is not XML: %s" % error)
    offers = reply_offers(root)
    if offers and not base_url:
        raise PublishError("the reply offers a package: give --package and --base-url")
    check_unused = used is None
    used = set() if used is None else used
    for _, offer in offers:
        md5 = text_of(offer, "md5").lower()
        if md5 not in packages:
            raise PublishError("the reply offers %s with MD5 %r, but no --package has "
                               "that MD5" % (text_of(offer, "url"), md5))
        relative, _ = tree.add_package(packages[md5])
        offer.find("url").text = base_url.rstrip("/") + "/" + relative
        used.add(md5)
    if check_unused:
        refuse_unused(packages, used)
    ET.indent(root)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n' +
            ET.tostring(root, encoding="unicode") + "\n").encode("utf-8")


def refuse_unused(packages, used):
    unused = [path for md5, path in packages.items() if md5 not in used]
    if unused:
        raise PublishError("the reply does not offer %s" % ", ".join(unused))


def _arguments(argv):
    parser = argparse.ArgumentParser(prog="publish.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("--tree", required=True, help="the release tree (created if missing)")
    action = parser.add_mutually_exclusive_group()
    action.add_argument("--promote", action="store_true",
                        help="make the staged reply of each target the live one")
    action.add_argument("--withdraw", action="store_true",
                        help="remove the reply of each target (live, or with --staged staged)")
    action.add_argument("--renew", action="store_true",
                        help="renew every signed reply in the tree that expires soon")
    parser.add_argument("--reply", help="the update-info reply from mkpackage")
    parser.add_argument("--package", action="append", default=[],
                        help="a package the reply offers (repeat for incremental and full)")
    parser.add_argument("--base-url", help="scheme and host the packages are fetched from, "
                        "e.g. https://update.zemora.example")
    parser.add_argument("--reply-from", nargs=2, action="append", default=[],
                        metavar=("CODE", "REPLY"),
                        help="the reply for clients whose query carries the version code "
                        "CODE: the increment cut from their release (repeatable)")
    parser.add_argument("--keep", type=int, default=DEFAULT_KEEP,
                        help="the most --reply-from replies a target keeps (default %d)"
                        % DEFAULT_KEEP)
    parser.add_argument("--package-grace-hours", type=float, default=DEFAULT_GRACE_HOURS,
                        help="remove a package this long after the last reply naming it "
                        "went (default %d)" % DEFAULT_GRACE_HOURS)
    parser.add_argument("--channel", action="append", default=[], help="a target channel")
    parser.add_argument("--default", action="store_true",
                        help="target the reply of empty and unknown channels")
    parser.add_argument("--staged", action="store_true",
                        help="the staged rollout's reply instead of the live one")
    parser.add_argument("--downgrade", action="store_true",
                        help="publish or promote a version code that is not above the "
                        "live one: a deliberate downgrade")
    signing = parser.add_argument_group("signed replies")
    signing.add_argument("--online-key", help="the online key's private seed file (.key)")
    signing.add_argument("--root-pub", action="append", default=[],
                         help="a trusted root public key (repeatable)")
    signing.add_argument("--require-signed", action="store_true",
                         help="refuse a reply without a signed statement")
    signing.add_argument("--days", type=float, default=30,
                         help="lifetime of a renewal in days (default 30)")
    signing.add_argument("--renew-before-days", type=float, default=10,
                         help="renew when less is left (default 10)")
    signing.add_argument("--quiet", action="store_true",
                         help="with --renew, say nothing of replies left as they are (cron "
                         "mails any output)")
    signing.add_argument("--now", type=int, help=argparse.SUPPRESS)
    arguments = parser.parse_args(argv)
    if arguments.renew:
        if arguments.channel or arguments.default or arguments.staged or arguments.reply \
                or arguments.package or arguments.base_url:
            parser.error("--renew covers the whole tree: give no targets, reply or packages")
        if not arguments.online_key or not arguments.root_pub:
            parser.error("--renew needs --online-key and --root-pub")
    elif not arguments.channel and not arguments.default:
        parser.error("name at least one --channel or --default")
    if not 0 <= arguments.renew_before_days < arguments.days <= 3660:
        parser.error("use 0 <= --renew-before-days < --days <= 3660")
    if arguments.online_key and not arguments.root_pub:
        parser.error("--online-key needs --root-pub: a statement is checked before renewal")
    if arguments.promote and arguments.staged:
        parser.error("--promote always moves the staged reply to live")
    publishing = not (arguments.promote or arguments.withdraw or arguments.renew)
    if publishing and not arguments.reply:
        parser.error("publishing needs --reply")
    if arguments.package and not arguments.base_url:
        parser.error("--package needs --base-url")
    if not publishing and (arguments.reply or arguments.package or arguments.base_url
                           or arguments.reply_from):
        parser.error("--reply, --reply-from, --package and --base-url only go with "
                     "publishing")
    if arguments.keep < 0 or len(arguments.reply_from) > arguments.keep:
        parser.error("%d --reply-from replies, but --keep %d: cut fewer bases or raise "
                     "--keep" % (len(arguments.reply_from), arguments.keep))
    if arguments.package_grace_hours < 0:
        parser.error("--package-grace-hours cannot be negative")
    if arguments.downgrade and (arguments.withdraw or arguments.renew):
        parser.error("--downgrade goes with publishing or --promote")
    return arguments


def _targets(arguments):
    for channel in arguments.channel:
        check_channel(channel)
    return list(arguments.channel) + ([None] if arguments.default else [])


def _signed_replies():
    try:
        import signed_replies
    except ImportError as error:
        raise PublishError("signed replies need PyNaCl (Debian's python3-nacl); run "
                           "publish.py with /usr/bin/python3 (%s)" % error)
    return signed_replies


def _check_signed(arguments, reply, packages, targets, now):
    """Refuses a signed reply that does not match what is published, and
    renews it with --online-key when its expiry is near."""
    if b"signed_release" not in reply and not arguments.require_signed \
            and not arguments.online_key and not arguments.root_pub:
        return reply
    signed = _signed_replies()
    offered = offered_packages(reply, packages)
    statement = signed.check_signed_reply(reply, offered, targets, arguments.root_pub, now)
    if statement is None:
        if arguments.require_signed:
            raise PublishError("the reply carries no signed statement (--require-signed)")
        return reply
    if arguments.online_key:
        reply = signed.renew_published(reply, arguments.online_key, arguments.root_pub, now,
                                       arguments.days, arguments.renew_before_days)
    return reply


def run(arguments):
    tree = ReleaseTree(arguments.tree)
    now = arguments.now if arguments.now is not None else int(time.time())
    if arguments.renew:
        with tree.lock():
            failures = _signed_replies().renew_tree(
                tree, arguments.online_key, arguments.root_pub, now, arguments.days,
                arguments.renew_before_days,
                unchanged=(lambda _: None) if arguments.quiet else print)
            _age(tree, now, arguments.package_grace_hours, arguments.quiet)
        if failures:
            raise PublishError("%d signed replies could not be renewed" % failures)
        return
    targets = _targets(arguments)
    stage = "staged" if arguments.staged else "live"
    with tree.lock():
        _change(arguments, tree, targets, stage, now)
        _age(tree, now, arguments.package_grace_hours)


def _age(tree, now, grace_hours, quiet=False):
    aged = age_packages(tree, now, grace_hours)
    if aged is None:
        _warn(["a reply in the tree cannot be read: no package is retired or removed"])
        return
    removed, retired = aged
    for sha256 in removed:
        print("removed packages/%s/: no reply has named it for %g hours"
              % (sha256, grace_hours))
    if not quiet:
        for sha256 in retired:
            print("retired packages/%s/: no reply names it; removed in %g hours"
                  % (sha256, grace_hours))


def _name(channel):
    return channel or "the default channel"


def _code_text(offer):
    return "version code %d" % offer.code if offer.code is not None else "no offer"


def _codes_text(codes):
    if not codes:
        return ""
    return " with the replies to clients at version codes %s" % ", ".join(
        "%d" % code for code in codes)


def _warn(warnings):
    for warning in warnings:
        print("publish: warning: %s" % warning, file=sys.stderr)


def _promote(arguments, tree, targets):
    warnings = []
    for target in targets:
        # All or none: a refusal must not leave some targets promoted.
        if not os.path.exists(tree.reply_path("staged", target)):
            raise PublishError("no staged reply for %s" % _name(target))
        warnings += release_order.check_order(
            release_order.stored_offer(tree, "staged", target),
            release_order.stored_offer(tree, "live", target),
            target, arguments.downgrade, "the staged reply")
    for target in targets:
        offer = release_order.stored_offer(tree, "staged", target)
        codes = tree.code_replies("staged", target)
        tree.promote(target)
        print("promoted the staged reply for %s to live (%s)%s" % (
            _name(target), _code_text(offer), _codes_text(codes)))
    _warn(warnings)


def _withdraw(tree, targets, stage):
    for target in targets:
        if not os.path.exists(tree.reply_path(stage, target)):
            raise PublishError("no %s reply for %s" % (stage, _name(target)))
    for target in targets:
        offer = release_order.stored_offer(tree, stage, target)
        codes = tree.code_replies(stage, target)
        tree.withdraw(stage, target)
        print("withdrew the %s reply for %s (%s)%s" % (stage, _name(target), _code_text(offer),
                                                        _codes_text(codes)))
        _warn(release_order.withdraw_warnings(tree, stage, target))


def _change(arguments, tree, targets, stage, now):
    if arguments.promote:
        _promote(arguments, tree, targets)
        return
    if arguments.withdraw:
        _withdraw(tree, targets, stage)
        return
    if arguments.base_url:
        check_base_url(arguments.base_url)
    packages = {}
    for path in arguments.package:
        packages[md5_file(path)] = path
    with open(arguments.reply, "rb") as stream:
        reply = stream.read()
    offer = release_order.reply_offer(reply)
    code_replies = _code_replies(arguments, offer)
    warnings = []
    for target in targets:
        warnings += release_order.check_order(
            offer, release_order.stored_offer(tree, "live", target), target,
            arguments.downgrade, "the reply")
    used = set()
    reply = _check_signed(arguments, reply, packages, targets, now)
    reply = rewrite_reply(reply, packages, tree, arguments.base_url, used)
    for code in code_replies:
        data = _check_signed(arguments, code_replies[code], packages, targets, now)
        code_replies[code] = rewrite_reply(data, packages, tree, arguments.base_url, used)
    refuse_unused(packages, used)
    for target in targets:
        tree.write_release(stage, target, reply, code_replies)
        for code in sorted(code_replies):
            print("published %s reply for %s to clients at version code %d (%s)"
                  % (stage, _name(target), code, _code_text(offer)))
        print("published %s reply for %s (%s)" % (stage, _name(target), _code_text(offer)))
        if stage == "live":
            warnings += release_order.staged_behind(tree, target, offer)
    _warn(warnings)


def _code_replies(arguments, offer):
    """code -> reply bytes of each --reply-from: increments of the same
    release as --reply, to clients below it."""
    replies = {}
    for text, path in arguments.reply_from:
        code = check_code(text)
        if code in replies:
            raise PublishError("--reply-from %d is given twice" % code)
        with open(path, "rb") as stream:
            replies[code] = stream.read()
        what = "the reply from %d (%s)" % (code, path)
        each = release_order.reply_offer(replies[code], what)
        if offer.code is None or each.code != offer.code:
            raise PublishError("%s offers %s, --reply %s: a publish is one release"
                               % (what, _code_text(each), _code_text(offer)))
        if code >= offer.code:
            raise PublishError("%s is for clients at version code %d, who would not take "
                               "version code %d" % (what, code, offer.code))
    return replies


def main(argv=None):
    arguments = _arguments(argv)
    try:
        run(arguments)
    except (PublishError, OSError) as error:
        print("publish: error: %s" % error, file=sys.stderr)
        return EXIT_ERROR
    return EXIT_OK


if __name__ == "__main__":
    sys.exit(main())
