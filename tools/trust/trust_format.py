"""The signed-release format's constants, records and the refusal with
its report code (docs/release-signing.md)."""

import collections
import re

MAX_BODY = 16384
KEY_LIST_HEADER = "zemora-key-list 1"
STATEMENT_HEADER = "zemora-release 1"
RENEWAL_HEADER = "zemora-renewal 1"
PACKAGE_HEADER = "zemora-package 1"
ROLES = ("release", "online")
KINDS = ("increment", "full")
ELEMENT = "signed_release"

# The updater's report codes for a refused statement.
BAD_SIGNATURE = 3040
EXPIRED = 3041
REPLAYED = 3042
OTHER_CHANNEL = 3043
ROLLBACK = 3044
REPLY_MISMATCH = 3045
UNSIGNED = 3046

NUMBER = re.compile(r"^(0|[1-9][0-9]*)$")
VERSION_PART = r"(0|[1-9][0-9]{0,9})"
VERSION = re.compile(r"^%s\.%s\.%s\.%s$" % ((VERSION_PART,) * 4))
HEX32 = re.compile(r"^[0-9a-f]{64}$")
HEX16 = re.compile(r"^[0-9a-f]{32}$")
NAME = re.compile(r"^[a-z0-9_]+$")
CHANNEL = re.compile(r"^(\*|[A-Za-z0-9_-][A-Za-z0-9_.-]{0,63})?$")
INT32_MAX = 2 ** 31 - 1
UINT64_MAX = 2 ** 64 - 1

Signed = collections.namedtuple("Signed", "signer signature body")
KeyEntry = collections.namedtuple("KeyEntry", "role public_key expires")
KeyList = collections.namedtuple("KeyList", "epoch keys")
Package = collections.namedtuple("Package", "kind base sha256 size md5")
Statement = collections.namedtuple(
    "Statement", "channels version version_code min_version downgrade "
    "issued expires serial packages")
Renewal = collections.namedtuple("Renewal", "statement_sha256 issued expires serial")
PackageStatement = collections.namedtuple(
    "PackageStatement", "version base sub1_sha256 sub2_sha256")
Accepted = collections.namedtuple(
    "Accepted", "key_list statement renewal expires serial notes")


class TrustError(Exception):
    """A refusal; `code` is the report code the updater would send."""

    def __init__(self, code, message):
        super().__init__(message)
        self.code = code


def malformed(message):
    return TrustError(BAD_SIGNATURE, message)


def parse_version(text):
    """The version as a tuple of four numbers, or None."""
    match = VERSION.match(text or "")
    if not match:
        return None
    numbers = tuple(int(part) for part in match.groups())
    return numbers if all(number <= INT32_MAX for number in numbers) else None
