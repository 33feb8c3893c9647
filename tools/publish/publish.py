#!/usr/bin/env python3
"""Publishes an update-info reply and the packages it offers into the static
release tree that deploy/nginx/ serves (see deploy/README.md).

    publish.py --tree TREE --base-url https://update.zemora.example \\
        --reply reply.xml [--package pkg.zzd] [--package full.exe] \\
        (--channel NAME | --default)... [--staged]
    publish.py --tree TREE --promote (--channel NAME | --default)...
    publish.py --tree TREE --withdraw (--channel NAME | --default)... [--staged]

The reply comes from mkpackage (--reply); whatever URLs it names are replaced
by the packages' content-addressed URLs under --base-url, matched by MD5. A
reply that offers nothing ("updatable" false, no increment) needs no package.
Packages are written before the reply that names them, each file by rename,
so a client never sees a reply whose package is missing or half written.

Exit codes: 0 done, 1 bad input, 2 bad command line.
"""

import argparse
import os
import sys
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from release_tree import PublishError, ReleaseTree, check_channel, md5_file  # noqa: E402

EXIT_OK, EXIT_ERROR, EXIT_USAGE = 0, 1, 2


def _text(element, name):
    child = element.find(name)
    return (child.text or "").strip() if child is not None else ""


def _offers(root):
    """The (element holding url and md5) of each package the reply offers."""
    offers = []
    increment = root.find("increment")
    if increment is not None and _text(increment, "url"):
        offers.append(increment)
    if _text(root, "updatable").lower() != "false" and _text(root, "url"):
        offers.append(root)
    return offers


def rewrite_reply(reply_bytes, packages, tree, base_url):
    """The reply with each offered URL pointing at its package in the tree.
    `packages` maps a lower-case MD5 to a package file."""
    try:
        root = ET.fromstring(reply_bytes)
    except ET.ParseError as error:
        raise PublishError("the reply is not XML: %s" % error)
    offers = _offers(root)
    if offers and not base_url:
        raise PublishError("the reply offers a package: give --package and --base-url")
    used = set()
    for offer in offers:
        md5 = _text(offer, "md5").lower()
        if md5 not in packages:
            raise PublishError("the reply offers %s with MD5 %r, but no --package has "
                               "that MD5" % (_text(offer, "url"), md5))
        relative, _ = tree.add_package(packages[md5])
        offer.find("url").text = base_url.rstrip("/") + "/" + relative
        used.add(md5)
    unused = [path for md5, path in packages.items() if md5 not in used]
    if unused:
        raise PublishError("the reply does not offer %s" % ", ".join(unused))
    ET.indent(root)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n' +
            ET.tostring(root, encoding="unicode") + "\n").encode("utf-8")


def _arguments(argv):
    parser = argparse.ArgumentParser(prog="publish.py", description=__doc__.split("\n\n")[0])
    parser.add_argument("--tree", required=True, help="the release tree (created if missing)")
    action = parser.add_mutually_exclusive_group()
    action.add_argument("--promote", action="store_true",
                        help="make the staged reply of each target the live one")
    action.add_argument("--withdraw", action="store_true",
                        help="remove the reply of each target (live, or with --staged staged)")
    parser.add_argument("--reply", help="the update-info reply from mkpackage")
    parser.add_argument("--package", action="append", default=[],
                        help="a package the reply offers (repeat for incremental and full)")
    parser.add_argument("--base-url", help="scheme and host the packages are fetched from, "
                        "e.g. https://update.zemora.example")
    parser.add_argument("--channel", action="append", default=[], help="a target channel")
    parser.add_argument("--default", action="store_true",
                        help="target the reply of empty and unknown channels")
    parser.add_argument("--staged", action="store_true",
                        help="the staged rollout's reply instead of the live one")
    arguments = parser.parse_args(argv)
    if not arguments.channel and not arguments.default:
        parser.error("name at least one --channel or --default")
    if arguments.promote and arguments.staged:
        parser.error("--promote always moves the staged reply to live")
    publishing = not (arguments.promote or arguments.withdraw)
    if publishing and not arguments.reply:
        parser.error("publishing needs --reply")
    if arguments.package and not arguments.base_url:
        parser.error("--package needs --base-url")
    if not publishing and (arguments.reply or arguments.package or arguments.base_url):
        parser.error("--reply, --package and --base-url only go with publishing")
    if arguments.base_url and not arguments.base_url.startswith(("https://", "http://")):
        parser.error("--base-url must start with https:// or http://")
    return arguments


def _targets(arguments):
    for channel in arguments.channel:
        check_channel(channel)
    return list(arguments.channel) + ([None] if arguments.default else [])


def run(arguments):
    tree = ReleaseTree(arguments.tree)
    targets = _targets(arguments)
    stage = "staged" if arguments.staged else "live"
    if arguments.promote:
        for target in targets:
            tree.promote(target)
        return
    if arguments.withdraw:
        for target in targets:
            tree.withdraw(stage, target)
        return
    packages = {}
    for path in arguments.package:
        packages[md5_file(path)] = path
    with open(arguments.reply, "rb") as stream:
        reply = rewrite_reply(stream.read(), packages, tree, arguments.base_url)
    for target in targets:
        tree.write_reply(stage, target, reply)
        print("published %s reply for %s" % (stage, target or "the default channel"))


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
