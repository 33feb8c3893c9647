"""Old packages leave the release tree once no reply names them: first marked
retired, removed when they have been retired a while, since a client that
read an older reply a moment ago may still be downloading one."""

import os
import re
import shutil
import xml.etree.ElementTree as ET

from reply_offers import reply_offers, text_of

DEFAULT_GRACE_HOURS = 24
_SHA256_FOLDER = re.compile(r"^[0-9a-f]{64}$")
_PACKAGE_URL = re.compile(r"/packages/([0-9a-f]{64})/[^/]+$")


def named_packages(tree):
    """The SHA-256 folders some reply of the tree names, or None when a reply
    cannot be read: then nothing is known to be unused."""
    named = set()
    paths = [path for _, _, _, path in tree.replies()]
    paths.append(tree.path("v2", "update", "ostrel"))
    for path in paths:
        try:
            with open(path, "rb") as stream:
                root = ET.fromstring(stream.read())
        except FileNotFoundError:
            continue
        except (OSError, ET.ParseError):
            return None
        for _, offer in reply_offers(root):
            match = _PACKAGE_URL.search(text_of(offer, "url"))
            if match:
                named.add(match.group(1))
    return named


def _marker(tree, sha256):
    return tree.path(".incoming", "retired", sha256)


def _retired_since(marker):
    try:
        with open(marker) as stream:
            return int(stream.read().strip())
    except (OSError, ValueError):
        return None


def age_packages(tree, now, grace_hours=DEFAULT_GRACE_HOURS):
    """Marks the packages no reply names, removes those marked more than
    grace_hours ago and unmarks those named again. Returns (removed,
    retired) SHA-256 lists, or None when a reply could not be read."""
    named = named_packages(tree)
    if named is None:
        return None
    folder = tree.path("packages")
    removed, retired = [], []
    try:
        names = sorted(os.listdir(folder))
    except FileNotFoundError:
        names = []
    os.makedirs(tree.path(".incoming", "retired"), exist_ok=True)
    for sha256 in names:
        if not _SHA256_FOLDER.match(sha256):
            continue
        marker = _marker(tree, sha256)
        if sha256 in named:
            if os.path.exists(marker):
                os.remove(marker)
            continue
        since = _retired_since(marker)
        if since is None:
            tree.write_bytes(marker, b"%d\n" % now)
            retired.append(sha256)
        elif now - since >= grace_hours * 3600:
            shutil.rmtree(os.path.join(folder, sha256))
            os.remove(marker)
            removed.append(sha256)
    for name in os.listdir(tree.path(".incoming", "retired")):
        if name not in names:
            os.remove(_marker(tree, name))
    return removed, retired
