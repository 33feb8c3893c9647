#!/usr/bin/python3
"""Builds an incremental update package of Zemora from an installed old
version folder and a new version folder, and the update-info reply offering it.

    mkpackage.py --old OLD --new NEW --old-version 1.0.0.0 --new-version 2.0.0.0 \\
        --channel stable --url http://host/packages/pkg.bin --output pkg.bin \\
        [--patch-tool patch.exe] [--no-verify] [--reply reply.xml --version-code 187] \\
        [--release-key release.key --key-list key-list.txt [--root-pub root.pub]]

Several bases (--old and --old-version repeated, or --old-releases FOLDER)
write a package per base into the --output folder and, with --version-code,
a reply per base named by the version code of the base's Update.exe, which
its clients send in their queries (publish.py --reply-from).

The package is applied to a copy of the old folder and compared with the new
one before it is written (--no-verify skips that, for experiments only).
--version-code must be the code stamped into the new folder's Update.exe.
With a release key the package carries its signature (a third sub-package)
and the reply a signed release statement.

Exit codes: 0 done, 1 bad input or a failed step, 2 bad command line,
3 the package failed its verification (nothing was written).
"""

import argparse
import json
import os
import sys
import tempfile
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from pkg_common import (MANIFEST_FOLDER, MANIFEST_NAME, PATCH_TOOL_NAME,  # noqa: E402
                        UPDATER_NAME, PackageError, format_version, md5_file, parse_version,
                        require_tool)
from pkg_container import (PACKED, PACKED_SHORT, STORED, X86_CODE,  # noqa: E402
                           make_archive, make_smallest_archive, write_container)
from pkg_diff import (DEFAULT_PATCH_LIMIT, encode_updates, plan_operations,  # noqa: E402
                      write_payload)
from pkg_encode import MAX_ZSTD_LEVEL  # noqa: E402
from pkg_manifest import manifest_xml  # noqa: E402
from pkg_reply import base_checksums, increment_element, increment_xml, reply_xml  # noqa: E402
from pkg_tool import tool_formats  # noqa: E402
from pkg_tree import check_name, scan_tree  # noqa: E402
from pkg_verify import VerifyError, verify_package  # noqa: E402
from pkg_version_resource import read_version_code  # noqa: E402

DEFAULT_SOURCE_PREFIX = "INSTDIR"
# --ultra -22 costs the client nothing (the frame's window is the new file's
# size either way); on the builder it takes about 3 GB and 2 minutes for an
# 80 MB program, spent only on a large file that cannot have an lzdict1 patch.
DEFAULT_ZSTD_LEVEL = MAX_ZSTD_LEVEL

EXIT_OK, EXIT_ERROR, EXIT_USAGE, EXIT_VERIFY = 0, 1, 2, 3
# What several bases write into the --output folder; publish.py takes each
# reply with --reply-from CODE.
MULTI_PACKAGE_NAME = "zemora-%s-from-%s.zzd"
MULTI_REPLY_NAME = "reply-from-%d.xml"


class Result:
    """What one build produced."""

    def __init__(self, plan, package_path, package_md5, checksums, reply, increment,
                 verify_report, channel, url, notes=()):
        self.plan = plan
        self.build_notes = list(notes)
        self.channel = channel
        self.url = url
        self.package_path = package_path
        self.package_md5 = package_md5
        self.checksums = checksums          # the reply's (path, MD5) list
        self.reply = reply                  # bytes of the whole reply
        self.increment = increment          # bytes of the increment element alone
        self.verify_report = verify_report  # None unless verified

    def service_config(self):
        """A configuration of the local update service that answers the
        channel with the reply and serves the package at the URL's path."""
        if self.reply is None:
            raise PackageError("a service configuration needs the reply (--version-code)")
        return {"replies": {self.channel: self.reply.decode("utf-8")},
                "files": {urllib.parse.urlsplit(self.url).path:
                          os.path.abspath(self.package_path)}}

    @property
    def notes(self):
        notes = self.build_notes + list(self.plan.notes)
        if self.verify_report:
            notes += self.verify_report.notes
        return notes


def _check_prefix(prefix, versions, option):
    check_name(prefix, prefix, option)
    taken = {MANIFEST_FOLDER.lower()} | {version.lower() for version in versions}
    if prefix.lower() in taken:
        raise PackageError("%s %r would share its folder with the manifest or the "
                           "staging folder in the updater's work folder" % (option, prefix))


def _check_text(text, option):
    if any(ord(c) < 0x20 or ord(c) > 0x7E for c in text):
        raise PackageError("%s %r must be printable ASCII" % (option, text))


def _inside(path, folder):
    path, folder = os.path.realpath(path), os.path.realpath(folder)
    return path == folder or path.startswith(folder.rstrip(os.sep) + os.sep)


def _check_folders(old, new, output):
    if _inside(old, new) or _inside(new, old):
        raise PackageError("the old and the new version folders must not contain "
                           "each other")
    for folder in (old, new):
        if _inside(output, folder):
            raise PackageError("the output %r lies inside the version folder %r"
                               % (output, folder))
    parent = os.path.dirname(os.path.abspath(output))
    if not os.path.isdir(parent):
        raise PackageError("the output folder %r does not exist" % parent)


def check_updater_code(new_tree, version_code):
    """The reply's version code must be the one the new Update.exe reports in
    its queries: a lower one offers the release again to every updated client.
    Returns notes; raises PackageError on a mismatch."""
    updater = new_tree.get(UPDATER_NAME)
    if updater is None:
        return ["the new version folder has no %s, so --version-code %d is not "
                "checked against it, and the installed release will have no "
                "updater of its own to take the next one" % (UPDATER_NAME, version_code)]
    stamped = read_version_code(updater.full)
    if stamped != version_code:
        raise PackageError(
            "--version-code %d differs from the version code %d stamped into the new "
            "version's %s (%s): the updated clients would report %d in their queries. "
            "Build the release's %s with -DZEMORA_VERSION_CODE=%d, or give "
            "--version-code %d" % (version_code, stamped, UPDATER_NAME, updater.full,
                                   stamped, UPDATER_NAME, version_code, stamped))
    return []


class Base:
    """One installed version to cut a package from, and where it goes."""

    def __init__(self, folder, version, output):
        self.folder = folder
        self.version = version
        self.output = output
        self.numbers = self.new_numbers = self.versions = None  # set once checked


def build_package(old, new, old_version, new_version, channel, url, output, **options):
    """Builds the package at output; raises PackageError (VerifyError when the
    verification fails, and then output is not written). With signing (a
    ReleaseSigning) the package and the reply are signed."""
    return build_packages([Base(old, old_version, output)], new, new_version, channel, url,
                          **options)[0]


def build_packages(bases, new, new_version, channel, url,
                   patch_tool=None, verify=False, version_code=None,
                   source_prefix=DEFAULT_SOURCE_PREFIX, temp_prefix=None,
                   detect_moves=True, zstd_level=DEFAULT_ZSTD_LEVEL,
                   patch_limit=DEFAULT_PATCH_LIMIT, full_url=None, full_md5=None,
                   full_version_code=None, full_package=None, signing=None):
    """One package per base (a list of Base) to the same new version; the
    new folder is read once, and a patch between the same two contents is
    made once for all bases. Returns a Result per base, in order."""
    for base in bases:
        base.numbers = parse_version(base.version, "the old version")
    numbers = parse_version(new_version, "the new version")
    for base in bases:
        if base.numbers == numbers:
            raise PackageError("the old and the new version are both %s; the updater "
                               "would put the new version over the old one"
                               % format_version(numbers))
        base.new_numbers = numbers
        base.versions = (format_version(base.numbers), format_version(numbers))
    if len({base.numbers for base in bases}) != len(bases):
        raise PackageError("a base version is given twice")
    _check_text(channel, "the channel")
    for base in bases:
        _check_prefix(source_prefix, base.versions, "the payload prefix")
        if temp_prefix:
            _check_prefix(temp_prefix, base.versions, "the temp prefix")
    if not 1 <= zstd_level <= MAX_ZSTD_LEVEL:
        raise PackageError("the zstd level must be 1 to %d, not %d"
                           % (MAX_ZSTD_LEVEL, zstd_level))
    if patch_tool and not os.path.isfile(patch_tool):
        raise PackageError("the patch tool %r is not a file" % patch_tool)
    if version_code is not None and not url:
        raise PackageError("the package URL is empty")
    for base in bases:
        _check_folders(base.folder, new, base.output)
    if signing is not None:
        signing.check()
        if full_url and not full_package:
            raise PackageError("a signed reply offers a full installer only with "
                               "--full-package: its SHA-256 and size are signed")
    for tool in ("7zz", "zstd"):
        require_tool(tool)

    old_trees = [scan_tree(base.folder, "the old version folder") for base in bases]
    new_tree = scan_tree(new, "the new version folder")
    notes = check_updater_code(new_tree, version_code) if version_code is not None else []
    shared = {} if len(bases) > 1 else None
    with tempfile.TemporaryDirectory(prefix="mkpackage-") as scratch:
        results = []
        for number, (base, old_tree) in enumerate(zip(bases, old_trees)):
            base_scratch = scratch
            if shared is not None:
                base_scratch = os.path.join(scratch, "base-%d" % number)
                os.makedirs(base_scratch)
            results.append(_build_one(
                base, old_tree, new, new_tree, channel, url, base_scratch, shared, notes,
                patch_tool, verify, version_code, source_prefix, temp_prefix, detect_moves,
                zstd_level, patch_limit, full_url, full_md5, full_version_code,
                full_package, signing))
    return results


def _build_one(base, old_tree, new, new_tree, channel, url, scratch, shared, notes,
               patch_tool, verify, version_code, source_prefix, temp_prefix, detect_moves,
               zstd_level, patch_limit, full_url, full_md5, full_version_code,
               full_package, signing):
    old, output, versions = base.folder, base.output, base.versions
    formats = tool_formats(_patch_tool_used(old_tree, new_tree, patch_tool))
    plan = plan_operations(old_tree, new_tree, patch_tool, detect_moves, patch_limit,
                           formats.creates_folders)

    partial = output + ".part"
    encode_updates(plan, scratch, zstd_level, formats.formats, shared=shared)
    checksums = base_checksums(plan, old_tree) if (version_code is not None or verify) else []
    manifest_root = os.path.join(scratch, "manifest")
    os.makedirs(os.path.join(manifest_root, MANIFEST_FOLDER))
    with open(os.path.join(manifest_root, MANIFEST_FOLDER, MANIFEST_NAME), "wb") as stream:
        stream.write(manifest_xml(base.new_numbers, base.numbers, channel,
                                  source_prefix, plan.ops, temp_prefix))
    payload_root = os.path.join(scratch, "payload")
    groups = write_payload(plan, os.path.join(payload_root, source_prefix))
    archives = [os.path.join(scratch, "sub1.7z"), os.path.join(scratch, "sub2.7z")]
    make_smallest_archive(manifest_root, [MANIFEST_FOLDER + "/" + MANIFEST_NAME],
                          (PACKED, PACKED_SHORT), archives[0])
    make_archive(payload_root, [([source_prefix + "/" + name for name in groups[kind]],
                                 options) for kind, options in
                                (("patches", STORED), ("x86", X86_CODE),
                                 ("other", PACKED))], archives[1])
    if signing is not None:
        archives.append(signing.signature_archive(archives, versions[1], versions[0],
                                                  scratch))
    write_container(partial, archives)
    try:
        report = verify_package(partial, old, new, checksums) if verify else None
        if verify and signing is not None:
            signing.verify(partial)
        os.replace(partial, output)
    finally:
        if os.path.exists(partial):
            os.remove(partial)

    package_md5 = md5_file(output)
    reply = increment = None
    if version_code is not None:
        increment_node = increment_element(version_code, url, package_md5, checksums)
        increment = increment_xml(increment_node)
        reply = reply_xml(increment_node, full_url, full_md5, full_version_code)
        if signing is not None:
            reply = signing.sign_reply(reply, versions[1], versions[0], output,
                                       full_package if full_url else None)
    return Result(plan, output, package_md5, checksums, reply, increment, report,
                  channel, url, notes)


def _patch_tool_used(old_tree, new_tree, patch_tool):
    """The patch.exe the updater will run: the base's own, else the one the
    payload carries (--patch-tool, or the new version's own when it travels
    whole)."""
    for tree in (old_tree, new_tree) if not patch_tool else (old_tree,):
        tool = tree.get(PATCH_TOOL_NAME)
        if tool is not None:
            return tool.full
    return patch_tool


def _arguments(argv):
    parser = argparse.ArgumentParser(
        prog="mkpackage.py",
        description="Build an incremental update package and its update-info reply.")
    parser.add_argument("--old", action="append", default=[],
                        help="installed old version folder (repeat for several bases, "
                        "each with its --old-version in the same order)")
    parser.add_argument("--old-releases",
                        help="a folder of old version folders, each named by its "
                        "version (1.0.0.0): one base each")
    parser.add_argument("--new", required=True, help="new version folder")
    parser.add_argument("--old-version", action="append", default=[], help="e.g. 1.0.0.0")
    parser.add_argument("--new-version", required=True, help="e.g. 2.0.0.0")
    parser.add_argument("--channel", required=True, help="distribution channel")
    parser.add_argument("--url", required=True, help="where the package will be downloaded")
    parser.add_argument("--output", "-o", required=True,
                        help="package file to write; with several bases an existing "
                        "folder that receives %s and %s per base"
                        % (MULTI_PACKAGE_NAME % ("NEW", "OLD"),
                           MULTI_REPLY_NAME.replace("%d", "CODE")))
    parser.add_argument("--patch-tool", help="patch.exe to carry in the payload")
    parser.add_argument("--verify", action=argparse.BooleanOptionalAction, default=True,
                        help="apply the package to a copy of --old and compare with --new "
                        "(the default); --no-verify is for experiments only: an "
                        "unverified package may fail on every client")
    parser.add_argument("--reply", help="write the whole update-info reply here")
    parser.add_argument("--increment", help="write the increment element alone here")
    parser.add_argument("--service-config",
                        help="write a local update service configuration serving both")
    parser.add_argument("--version-code", type=int,
                        help="version code of the new version (above 186): the one "
                        "stamped into its Update.exe")
    parser.add_argument("--full-url", help="also offer this full installer")
    full = parser.add_mutually_exclusive_group()
    full.add_argument("--full-md5", help="MD5 of the full installer")
    full.add_argument("--full-package", help="the full installer file, to take its MD5")
    parser.add_argument("--full-version-code", type=int,
                        help="version code of the full installer (default: --version-code)")
    parser.add_argument("--source-prefix", default=DEFAULT_SOURCE_PREFIX,
                        help="payload folder inside the package (default INSTDIR)")
    parser.add_argument("--temp-prefix", help="also declare a $TEMP entry with this folder")
    parser.add_argument("--no-moves", action="store_true",
                        help="never turn a removed and re-added file into a move")
    parser.add_argument("--zstd-level", type=int, default=DEFAULT_ZSTD_LEVEL,
                        help="1 to 22 (default %d)" % DEFAULT_ZSTD_LEVEL)
    parser.add_argument("--patch-limit", type=int, default=DEFAULT_PATCH_LIMIT,
                        help="files larger than this many bytes travel whole")
    terms = parser.add_argument_group(
        "signing", "sign the package and the reply (docs/release-signing.md)")
    terms.add_argument("--release-key", help="the release key's private seed file (.key)")
    terms.add_argument("--key-list", help="the root-signed key list naming the release key")
    terms.add_argument("--root-pub", action="append", default=[],
                         help="a trusted root public key for --verify (repeatable); "
                         "without one the key list's own signer stands in")
    terms.add_argument("--signed-channel", action="append", default=[],
                         help="a channel the statement is for (repeatable; default "
                         "--channel; '*' every channel, '' the query without one)")
    terms.add_argument("--expires-days", type=float, default=30,
                         help="the statement's lifetime in days (default 30)")
    terms.add_argument("--min-version", help="no client takes this release below it")
    terms.add_argument("--allow-downgrade", action="store_true",
                         help="clients above the new version may take it")
    arguments = parser.parse_args(argv)
    if bool(arguments.old) != bool(arguments.old_version) or \
            (not arguments.old and not arguments.old_releases):
        parser.error("give --old and --old-version, or --old-releases")
    if len(arguments.old) == 1 or len(arguments.old_version) == 1:
        # One base: a repeated option overrides the earlier one, as it
        # always has.
        arguments.old, arguments.old_version = arguments.old[-1:], arguments.old_version[-1:]
    elif len(arguments.old) != len(arguments.old_version):
        parser.error("give one --old-version per --old, in the same order")
    several = len(arguments.old) > 1 or arguments.old_releases
    if several and (arguments.increment or arguments.service_config):
        parser.error("--increment and --service-config take one base; several bases "
                     "write a reply per base into the --output folder")
    if several and arguments.reply:
        parser.error("several bases write a reply per base into the --output folder: "
                     "leave out --reply")
    if bool(arguments.release_key) != bool(arguments.key_list):
        parser.error("--release-key and --key-list go together")
    if (arguments.signed_channel or arguments.min_version or arguments.allow_downgrade
            or arguments.root_pub) and not arguments.release_key:
        parser.error("the signing options need --release-key and --key-list")
    if not 0 < arguments.expires_days <= 3660:
        parser.error("--expires-days must be above 0 and at most 3660")
    if (arguments.reply or arguments.increment or arguments.service_config) and \
            arguments.version_code is None:
        parser.error("--reply, --increment and --service-config need --version-code")
    if (arguments.full_md5 or arguments.full_package) and not arguments.full_url:
        parser.error("--full-md5 and --full-package need --full-url")
    if arguments.full_url and not (arguments.full_md5 or arguments.full_package):
        parser.error("--full-url needs --full-md5 or --full-package")
    if arguments.full_url and not (arguments.reply or arguments.service_config or
                                   (several and arguments.version_code is not None)):
        parser.error("--full-url only makes sense with --reply or --service-config, or "
                     "several bases and --version-code")
    return arguments


def _write(path, data):
    with open(path, "wb") as stream:
        stream.write(data)


def _signing(arguments):
    """The signing step, loaded only when asked for: unsigned builds need no
    signing library."""
    if not arguments.release_key:
        return None
    try:
        from pkg_signature import ReleaseSigning
    except ImportError as error:
        raise PackageError("signing needs PyNaCl (Debian's python3-nacl); run mkpackage "
                           "with /usr/bin/python3 (%s)" % error)
    return ReleaseSigning.load(arguments.release_key, arguments.key_list,
                               arguments.signed_channel or [arguments.channel],
                               int(arguments.expires_days * 86400), arguments.min_version,
                               arguments.allow_downgrade, arguments.root_pub)


def _old_releases(folder):
    """(folder, version) of each version folder in a folder of old releases."""
    try:
        names = sorted(os.listdir(folder))
    except OSError as error:
        raise PackageError("--old-releases %r: %s" % (folder, error.strerror or error))
    found = []
    for name in names:
        path = os.path.join(folder, name)
        if not os.path.isdir(path):
            continue
        parse_version(name, "the old release folder %r (named by its version)" % path)
        found.append((path, name))
    if not found:
        raise PackageError("--old-releases %r holds no version folder" % folder)
    return found


def _bases(arguments):
    """The bases to cut from; with several, the version code each base's
    clients send (read from its Update.exe) names its reply."""
    pairs = list(zip(arguments.old, arguments.old_version))
    if arguments.old_releases:
        pairs += _old_releases(arguments.old_releases)
    if len(pairs) == 1 and not arguments.old_releases:
        return [Base(pairs[0][0], pairs[0][1], arguments.output)], None
    if not os.path.isdir(arguments.output):
        raise PackageError("with several bases --output names an existing folder, not %r"
                           % arguments.output)
    bases, codes = [], []
    for folder, version in pairs:
        numbers = parse_version(version, "the old version")
        name = MULTI_PACKAGE_NAME % (arguments.new_version, format_version(numbers))
        bases.append(Base(folder, version, os.path.join(arguments.output, name)))
        if arguments.version_code is not None:
            codes.append(_base_code(folder))
    if codes and len(set(codes)) != len(codes):
        raise PackageError("two bases carry an Update.exe of the same version code (%s): "
                           "their clients cannot be told apart"
                           % ", ".join("%d" % code for code in codes))
    return bases, codes or None


def _base_code(folder):
    updater = os.path.join(folder, UPDATER_NAME)
    if not os.path.isfile(updater):
        raise PackageError("the base %r has no %s: the version code its clients send, "
                           "which keys its reply, is unknown" % (folder, UPDATER_NAME))
    return read_version_code(updater)


def main(argv=None):
    arguments = _arguments(argv)
    try:
        signing = _signing(arguments)
        full_md5 = arguments.full_md5
        if arguments.full_package:
            full_md5 = md5_file(arguments.full_package)
        full_code = arguments.full_version_code
        if arguments.full_url and full_code is None:
            full_code = arguments.version_code
        bases, codes = _bases(arguments)
        results = build_packages(
            bases, arguments.new, arguments.new_version,
            arguments.channel, arguments.url,
            patch_tool=arguments.patch_tool, verify=arguments.verify,
            version_code=arguments.version_code, source_prefix=arguments.source_prefix,
            temp_prefix=arguments.temp_prefix, detect_moves=not arguments.no_moves,
            zstd_level=arguments.zstd_level, patch_limit=arguments.patch_limit,
            full_url=arguments.full_url, full_md5=full_md5, full_version_code=full_code,
            full_package=arguments.full_package, signing=signing)
        result = results[0]
        if codes:
            for code, each in zip(codes, results):
                _write(os.path.join(arguments.output, MULTI_REPLY_NAME % code), each.reply)
        if arguments.reply:
            _write(arguments.reply, result.reply)
        if arguments.increment:
            _write(arguments.increment, result.increment)
        if arguments.service_config:
            _write(arguments.service_config,
                   (json.dumps(result.service_config(), indent=2) + "\n").encode("utf-8"))
    except VerifyError as error:
        print("mkpackage: verification failed: %s" % error, file=sys.stderr)
        return EXIT_VERIFY
    except (PackageError, OSError) as error:
        print("mkpackage: error: %s" % error, file=sys.stderr)
        return EXIT_ERROR
    for number, result in enumerate(results):
        if codes:
            print("for clients at version code %d: %s" % (
                codes[number], os.path.join(arguments.output, MULTI_REPLY_NAME % codes[number])))
        _report(result, signing, results[0].notes if number else ())
    return EXIT_OK


def _report(result, signing, said):
    for note in result.notes:
        if note not in said:
            print("mkpackage: warning: %s" % note, file=sys.stderr)
    counts = {}
    for op in result.plan.ops:
        counts[op.kind] = counts.get(op.kind, 0) + 1
    print("wrote %s (%d bytes, md5 %s): %s" % (
        result.package_path, os.path.getsize(result.package_path), result.package_md5,
        ", ".join("%d %s" % (counts.get(kind, 0), kind)
                  for kind in ("update", "new", "move", "delete"))))
    if result.verify_report:
        print("verified: %d operations turn the old version into the new one"
              % result.verify_report.ops_applied)
    if signing is not None:
        print("signed by release key %s" % signing.signer)


if __name__ == "__main__":
    sys.exit(main())
