"""The package's own signature: a third sub-package holding signature.txt
(the key list and the release key's statement over the SHA-256 of the first
two sub-packages), so that a package can be checked at rest. The updater's
reader takes two sub-packages and never sees it."""

import hashlib
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "trust"))

from pkg_common import PackageError  # noqa: E402
from pkg_container import (PACKED, PACKED_SHORT, extract_archive, list_archive,  # noqa: E402
                           make_smallest_archive, read_container, read_third_sub_package)
from pkg_verify import VerifyError  # noqa: E402
import trustlib  # noqa: E402

SIGNATURE_NAME = "signature.txt"
# Two lines, each two bodies in base64 with a key and a signature.
MAX_SIGNATURE = 2 * (trustlib.MAX_BODY * 4 // 3 + 300)


def _sha256_file(path):
    with open(path, "rb") as stream:
        return hashlib.sha256(stream.read()).hexdigest()


def make_signature_archive(sub_archives, version, base, release_key, key_list, scratch):
    """Signs the two sub-package archives; returns the third archive's path."""
    body = trustlib.package_body(version, base, _sha256_file(sub_archives[0]),
                                 _sha256_file(sub_archives[1]))
    folder = os.path.join(scratch, "signature")
    os.makedirs(folder)
    with open(os.path.join(folder, SIGNATURE_NAME), "wb") as stream:
        stream.write(trustlib.signature_txt(key_list, trustlib.sign(release_key, body)))
    archive = os.path.join(scratch, "sub3.7z")
    make_smallest_archive(folder, [SIGNATURE_NAME], (PACKED, PACKED_SHORT), archive)
    return archive


def read_signature(data):
    """signature.txt of a package (bytes), or None when it carries none."""
    container = read_container(data)
    third = read_third_sub_package(data, container)
    if third is None:
        return None
    with tempfile.TemporaryDirectory(prefix="mkpackage-signature-") as folder:
        # Listed before it is unpacked: a hostile archive could hold anything,
        # of any size.
        archive = os.path.join(folder, "sub3.7z")
        with open(archive, "wb") as stream:
            stream.write(third)
        items = list_archive(archive)
        if [item["Path"] for item in items] != [SIGNATURE_NAME] or \
                not items[0].get("Size", "").isdigit() or int(items[0]["Size"]) > MAX_SIGNATURE:
            raise PackageError("sub-package 3 is not one %s of at most %d bytes"
                               % (SIGNATURE_NAME, MAX_SIGNATURE))
        unpacked = os.path.join(folder, "unpacked")
        extract_archive(third, unpacked, "sub-package 3")
        with open(os.path.join(unpacked, SIGNATURE_NAME), "rb") as stream:
            return stream.read(MAX_SIGNATURE + 1)


def check_signature(data, root_keys=None, now=None):
    """Checks a package's signature; returns (KeyList, PackageStatement,
    trusted) or None when the package carries none. Without root_keys the
    key list's own signer stands in (trusted is then False): the package
    is whole, but who signed it is not checked."""
    signature = read_signature(data)
    if signature is None:
        return None
    container = read_container(data)
    hashes = [hashlib.sha256(sub).hexdigest() for sub in container.subpackages]
    trusted = bool(root_keys)
    if not trusted:
        root_keys = [trustlib.read_signature_txt(signature)[0].signer]
    now = int(time.time()) if now is None else now
    key_list, statement = trustlib.check_package_signature(signature, root_keys, now, *hashes)
    return key_list, statement, trusted


class ReleaseSigning:
    """What signing a release needs besides the package: the release key, the
    key list naming it, and the statement's terms."""

    def __init__(self, release_key, key_list, channels, lifetime, min_version=None,
                 downgrade=False, root_keys=None, now=None):
        self.release_key = release_key
        self.key_list = key_list
        self.channels = channels
        self.lifetime = lifetime
        self.min_version = min_version
        self.downgrade = downgrade
        self.root_keys = root_keys
        self.now = int(time.time()) if now is None else now

    @classmethod
    def load(cls, release_key, key_list, channels, lifetime, min_version=None,
             downgrade=False, root_pubs=()):
        """From the key files; raises PackageError."""
        try:
            with open(key_list, "rb") as stream:
                signed_list = trustlib.read_key_list_file(stream.read())
            return cls(trustlib.load_signing_key(release_key), signed_list, channels, lifetime,
                       min_version, downgrade,
                       [trustlib.load_public_key(path) for path in root_pubs])
        except (OSError, trustlib.TrustError) as error:
            raise PackageError(str(error))

    @property
    def signer(self):
        return trustlib.public_hex(trustlib.public_key_of(self.release_key))

    def check(self):
        """Refuses a release key the key list does not name, or terms that
        cannot be signed, before any work."""
        try:
            key_list = trustlib.parse_key_list(self.key_list.body)
            trustlib.key_entry(key_list, trustlib.public_key_of(self.release_key),
                               ("release",), self.now, "the release key")
            trustlib.statement_body(self.channels, "0.0.0.0", 0,
                                    [("full", None, "0" * 64, 0, "0" * 32)], self.now,
                                    self.now + self.lifetime, min_version=self.min_version)
        except (ValueError, trustlib.TrustError) as error:
            raise PackageError(str(error))

    def signature_archive(self, sub_archives, version, base, scratch):
        return make_signature_archive(sub_archives, version, base, self.release_key,
                                      self.key_list, scratch)

    def verify(self, package_path):
        """Checks the written package's signature; raises VerifyError."""
        with open(package_path, "rb") as stream:
            data = stream.read()
        try:
            check_signature(data, self.root_keys, self.now)
        except trustlib.TrustError as error:
            raise VerifyError("the package's signature: %s" % error)

    def sign_reply(self, reply, version, base, package, full_package=None):
        packages = [trustlib.package_entry("increment", base, package)]
        if full_package:
            packages.append(trustlib.package_entry("full", None, full_package))
        try:
            return trustlib.sign_reply(reply, self.release_key, self.key_list, self.channels,
                                       version, packages, self.now, self.lifetime,
                                       self.min_version, self.downgrade)
        except (ValueError, trustlib.TrustError) as error:
            raise PackageError("signing the reply: %s" % error)
