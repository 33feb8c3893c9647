#!/usr/bin/python3
"""Keys and signatures of Zemora's releases (docs/release-signing.md).

    trust.py keygen PREFIX
    trust.py keylist --root-key ROOT.key --epoch N \\
        --key release RELEASE.pub EXPIRY [--key online ONLINE.pub EXPIRY] \\
        --output key-list.txt
    trust.py sign --release-key RELEASE.key --key-list key-list.txt \\
        --reply reply.xml [--output signed.xml] --version 2.0.0.0 \\
        --channel stable [--increment PKG --base 1.0.0.0] [--full INSTALLER] \\
        [--days 30] [--min-version V] [--downgrade]
    trust.py renew --online-key ONLINE.key --root-pub ROOT.pub REPLY...
        [--days 30] [--renew-before-days 10]
    trust.py verify --root-pub ROOT.pub (--reply FILE [--channel C]
        [--installed V] [--highest V] | --package FILE)

EXPIRY is Unix seconds or a date YYYY-MM-DD (UTC). `renew` rewrites a reply
only when its statement expires within --renew-before-days, each file
replaced whole, so cron may run it as often as it likes. `--now SECONDS`
stands in for the clock (tests, and asking "will this still pass on ...").

Needs Debian's python3-nacl: run it with /usr/bin/python3.

Exit codes: 0 done (verify: accepted); 1 bad input, or verify refused;
2 bad command line.
"""

import argparse
import calendar
import datetime
import hashlib
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import trustlib  # noqa: E402
from atomic_file import replace_file  # noqa: E402

EXIT_OK, EXIT_ERROR, EXIT_USAGE = 0, 1, 2
DAY = 86400


def _time(text):
    """Unix seconds, or a date (UTC midnight)."""
    if text.isdigit():
        return int(text)
    try:
        date = datetime.datetime.strptime(text, "%Y-%m-%d")
    except ValueError:
        raise argparse.ArgumentTypeError("%r is neither Unix seconds nor YYYY-MM-DD" % text)
    return calendar.timegm(date.timetuple())


def _days(text):
    days = float(text)
    if not 0 <= days <= 3660:
        raise argparse.ArgumentTypeError("%s days: use 0 to 3660" % text)
    return days


def _date(seconds):
    return datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc).strftime(
        "%Y-%m-%d %H:%M:%S UTC")


def _read(path):
    with open(path, "rb") as stream:
        return stream.read()


# keygen, keylist ----------------------------------------------------------

def keygen(arguments):
    key = trustlib.generate_key_pair(arguments.prefix)
    print("wrote %s.key (keep it offline, readable by you alone) and %s.pub" %
          (arguments.prefix, arguments.prefix))
    print("public key %s" % trustlib.public_hex(trustlib.public_key_of(key)))


def keylist(arguments):
    root = trustlib.load_signing_key(arguments.root_key)
    keys = [(role, trustlib.load_public_key(path), _time(expiry))
            for role, path, expiry in arguments.key]
    for role, _, _ in keys:
        if role not in trustlib.ROLES:
            raise ValueError("role %r: use %s" % (role, " or ".join(trustlib.ROLES)))
    signed = trustlib.sign(root, trustlib.key_list_body(arguments.epoch, keys))
    replace_file(arguments.output, trustlib.key_list_file(signed))
    print("wrote %s: epoch %d, signed by root %s" % (arguments.output, arguments.epoch,
                                                     trustlib.public_hex(signed.signer)))
    for role, public_key, expires in keys:
        print("  %-7s %s until %s" % (role, trustlib.public_hex(public_key), _date(expires)))


# sign, renew ---------------------------------------------------------------

def sign(arguments):
    packages = []
    if arguments.increment:
        packages.append(trustlib.package_entry("increment", arguments.base, arguments.increment))
    if arguments.full:
        packages.append(trustlib.package_entry("full", None, arguments.full))
    key_list = trustlib.read_key_list_file(_read(arguments.key_list))
    signed = trustlib.sign_reply(
        _read(arguments.reply), trustlib.load_signing_key(arguments.release_key), key_list,
        arguments.channel, arguments.version, packages, arguments.now,
        int(arguments.days * DAY), arguments.min_version, arguments.downgrade,
        arguments.version_code)
    output = arguments.output or arguments.reply
    replace_file(output, signed)
    print("signed %s: version %s for %s, expires %s" % (
        output, arguments.version, ", ".join(repr(c) for c in arguments.channel),
        _date(arguments.now + int(arguments.days * DAY))))


def renew_files(paths, online_key, root_keys, now, days, renew_before_days, report=print,
                unchanged=print):
    """Renews each reply that expires soon; returns how many it could not
    renew (each is reported, and the others are still renewed)."""
    failures = 0
    for path in paths:
        try:
            reply, accepted = trustlib.renew_reply(_read(path), online_key, root_keys, now,
                                                   int(days * DAY), int(renew_before_days * DAY))
        except (trustlib.TrustError, OSError) as error:
            report("%s: not renewed: %s" % (path, error))
            failures += 1
            continue
        if reply is None:
            unchanged("%s: valid until %s, left as it is" % (path, _date(accepted.expires)))
            continue
        replace_file(path, reply)
        report("%s: renewed until %s (serial %d)" % (path, _date(accepted.expires),
                                                    accepted.serial))
        key = trustlib.key_entry(accepted.key_list, trustlib.public_key_of(online_key),
                                 ("online", "release"), now, "renewal")
        if key.expires < accepted.expires:
            report("%s: warning: the %s key expires %s, before the renewal does; publish "
                   "a key list with a new key before then" % (path, key.role,
                                                               _date(key.expires)))
    return failures


def renew(arguments):
    failures = renew_files(arguments.reply, trustlib.load_signing_key(arguments.online_key),
                           [trustlib.load_public_key(path) for path in arguments.root_pub],
                           arguments.now, arguments.days, arguments.renew_before_days,
                           unchanged=(lambda _: None) if arguments.quiet else print)
    return EXIT_ERROR if failures else EXIT_OK


# verify ------------------------------------------------------------------

def _show_key_list(signed):
    print("key list signed by %s" % trustlib.public_hex(signed.signer))
    key_list = trustlib.parse_key_list(signed.body)
    print("  epoch %d" % key_list.epoch)
    for entry in key_list.keys:
        print("  %-7s %s until %s" % (entry.role, trustlib.public_hex(entry.public_key),
                                      _date(entry.expires)))


def _show_statement(signed):
    print("statement signed by %s" % trustlib.public_hex(signed.signer))
    statement = trustlib.parse_statement(signed.body)
    print("  channels %s" % ", ".join(repr(c) for c in statement.channels))
    print("  version %s, version_code %d, min_version %s, downgrade %s" % (
        statement.version, statement.version_code, statement.min_version or "-",
        "allowed" if statement.downgrade else "refused"))
    print("  issued %s, expires %s, serial %d" % (_date(statement.issued),
                                                 _date(statement.expires), statement.serial))
    for package in statement.packages:
        print("  %s%s: %d bytes, sha256 %s, md5 %s" % (
            package.kind, " from " + package.base if package.base else "", package.size,
            package.sha256, package.md5))


def _show_renewal(signed, statement_body):
    print("renewal signed by %s" % trustlib.public_hex(signed.signer))
    renewal = trustlib.parse_renewal(signed.body)
    names = "this statement" if renewal.statement_sha256 == hashlib.sha256(
        statement_body).hexdigest() else "ANOTHER statement"
    print("  renews %s until %s, serial %d" % (names, _date(renewal.expires), renewal.serial))


def _show(what, show, *values):
    """Prints what a part says, even before its signature is checked, so
    that a refusal can be read against it."""
    try:
        show(*values)
    except trustlib.TrustError as error:
        print("%s: unreadable: %s" % (what, error))


def verify_reply(arguments, root_keys):
    reply = _read(arguments.reply)
    signed = trustlib.read_signed_release(reply)
    if signed is None:
        print("%s: unsigned reply" % arguments.reply)
    else:
        _show("key list", _show_key_list, signed[0])
        _show("statement", _show_statement, signed[1])
        if signed[2] is not None:
            _show("renewal", _show_renewal, signed[2], signed[1].body)
    accepted = trustlib.check_reply(reply, root_keys, arguments.now, arguments.channel,
                                    arguments.installed, arguments.highest,
                                    arguments.min_epoch, arguments.min_serial)
    for note in accepted.notes:
        print("note: %s" % note)
    print("ACCEPTED: valid until %s, serial %d%s" % (
        _date(accepted.expires), accepted.serial,
        "" if arguments.channel is not None else " (no --channel: the channel not checked)"))


def verify_package(arguments, root_keys):
    sys.path.insert(0, os.path.join(HERE, "..", "mkpackage"))
    from pkg_common import PackageError
    from pkg_signature import read_signature, check_signature
    data = _read(arguments.package)
    try:
        signature = read_signature(data)
    except PackageError as error:
        raise trustlib.TrustError(trustlib.BAD_SIGNATURE, "the package: %s" % error)
    if signature is None:
        raise trustlib.TrustError(trustlib.UNSIGNED, "the package carries no signature")
    key_list, package = trustlib.read_signature_txt(signature)
    _show("key list", _show_key_list, key_list)
    print("package signed by %s" % trustlib.public_hex(package.signer))
    _, statement, _ = check_signature(data, root_keys, arguments.now)
    print("  version %s from base %s" % (statement.version, statement.base))
    print("ACCEPTED: both sub-packages are the ones the release key signed")


def verify(arguments):
    root_keys = [trustlib.load_public_key(path) for path in arguments.root_pub]
    try:
        if arguments.reply:
            verify_reply(arguments, root_keys)
        else:
            verify_package(arguments, root_keys)
    except trustlib.TrustError as error:
        print("REFUSED (report code %d): %s" % (error.code, error))
        return EXIT_ERROR
    return EXIT_OK


# command line ----------------------------------------------------------------

def _parser():
    parser = argparse.ArgumentParser(prog="trust.py", description=__doc__.split("\n\n")[0])
    commands = parser.add_subparsers(dest="command", required=True)

    command = commands.add_parser("keygen", help="make a key pair: PREFIX.key and PREFIX.pub")
    command.add_argument("prefix")
    command.set_defaults(run=keygen)

    command = commands.add_parser("keylist", help="the root key signs a key list")
    command.add_argument("--root-key", required=True)
    command.add_argument("--epoch", type=int, required=True,
                         help="above every earlier key list's")
    command.add_argument("--key", nargs=3, action="append", required=True,
                         metavar=("ROLE", "PUB", "EXPIRY"), help="release or online")
    command.add_argument("--output", required=True)
    command.set_defaults(run=keylist)

    command = commands.add_parser("sign", help="the release key signs a reply's statement")
    command.add_argument("--release-key", required=True)
    command.add_argument("--key-list", required=True)
    command.add_argument("--reply", required=True)
    command.add_argument("--output", help="default: replace --reply")
    command.add_argument("--version", required=True, help="the version the packages install")
    command.add_argument("--version-code", type=int, help="default: the reply's")
    command.add_argument("--channel", action="append", required=True,
                         help="repeatable; '*' every channel, '' the query without one")
    command.add_argument("--increment", help="the incremental package the reply offers")
    command.add_argument("--base", help="the version the increment applies to")
    command.add_argument("--full", help="the full installer the reply offers")
    command.add_argument("--days", type=_days, default=30, help="lifetime (default 30)")
    command.add_argument("--min-version")
    command.add_argument("--downgrade", action="store_true",
                         help="clients above --version may take it")
    command.set_defaults(run=sign)

    command = commands.add_parser("renew", help="the online key renews replies' expiry")
    command.add_argument("reply", nargs="+")
    command.add_argument("--online-key", required=True)
    command.add_argument("--root-pub", action="append", required=True)
    command.add_argument("--days", type=_days, default=30, help="new lifetime (default 30)")
    command.add_argument("--renew-before-days", type=_days, default=10,
                         help="renew when less is left (default 10)")
    command.add_argument("--quiet", action="store_true",
                         help="say nothing of replies left as they are (for cron, which "
                         "mails any output)")
    command.set_defaults(run=renew)

    command = commands.add_parser("verify", help="check a reply or a package")
    target = command.add_mutually_exclusive_group(required=True)
    target.add_argument("--reply")
    target.add_argument("--package")
    command.add_argument("--root-pub", action="append", required=True)
    command.add_argument("--channel", help="the channel the client asks for ('' for none)")
    command.add_argument("--installed", help="the client's installed version")
    command.add_argument("--highest", help="the highest version the client installed")
    command.add_argument("--min-epoch", type=int, default=0)
    command.add_argument("--min-serial", type=int, default=0)
    command.set_defaults(run=verify)

    for command in commands.choices.values():
        command.add_argument("--now", type=_time, default=None, help=argparse.SUPPRESS)
    return parser


def main(argv=None):
    parser = _parser()
    arguments = parser.parse_args(argv)
    if arguments.now is None:
        arguments.now = int(time.time())
    if arguments.command == "sign" and bool(arguments.increment) != bool(arguments.base):
        parser.error("--increment and --base go together")
    if arguments.command == "sign" and not (arguments.increment or arguments.full):
        parser.error("sign needs --increment or --full")
    if arguments.command == "renew" and arguments.renew_before_days >= arguments.days:
        parser.error("--renew-before-days must be below --days, or every run renews")
    try:
        return arguments.run(arguments) or EXIT_OK
    except (trustlib.TrustError, ValueError, OSError) as error:
        print("trust: error: %s" % error, file=sys.stderr)
        return EXIT_ERROR


if __name__ == "__main__":
    sys.exit(main())
