"""The static release tree the update service serves, and the rules for
writing into it so that a client never sees a half-written file.

    replies/live/default.xml            reply for an empty or unknown channel
    replies/live/channel/NAME.xml       reply for the channel NAME
    replies/staged/...                  the same, for the share of clients in a
                                        staged rollout
    packages/SHA256/FILE                packages, never changed once written
    v2/update/ostrel                    copy of the live default reply, for
                                        static hosts that cannot route by query
    .incoming/                          scratch files; never served
"""

import contextlib
import fcntl
import hashlib
import os
import re
import shutil
import tempfile

STAGES = ("live", "staged")
# Channels and package names travel unescaped in URLs and become file names
# on the server and on the user's machine.
CHANNEL_PATTERN = re.compile(r"^[A-Za-z0-9_-][A-Za-z0-9_.-]{0,63}$")
FILE_NAME_PATTERN = re.compile(r"^[A-Za-z0-9_-][A-Za-z0-9_.-]{0,127}$")
DEFAULT_QUERY_FILE = os.path.join("v2", "update", "ostrel")


class PublishError(Exception):
    """A problem with the input, reported to the user as is."""


def check_channel(channel):
    if not CHANNEL_PATTERN.match(channel):
        raise PublishError("channel %r: use 1 to 64 letters, digits, '_', '-' or '.', "
                           "not starting with '.'" % channel)


def file_digest(path, algorithm):
    with open(path, "rb") as stream:
        return hashlib.file_digest(stream, algorithm).hexdigest()


def sha256_file(path):
    return file_digest(path, "sha256")


def md5_file(path):
    return file_digest(path, "md5")


class ReleaseTree:
    def __init__(self, root):
        self.root = os.path.abspath(root)

    def path(self, *parts):
        return os.path.join(self.root, *parts)

    def reply_path(self, stage, channel):
        """channel None: the default reply."""
        if channel is None:
            return self.path("replies", stage, "default.xml")
        return self.path("replies", stage, "channel", channel + ".xml")

    def package_relative_url(self, sha256, name):
        return "packages/%s/%s" % (sha256, name)

    @contextlib.contextmanager
    def lock(self):
        """Held by every change: a renewal from cron that read a reply before
        a publish replaced it would otherwise put the old release back."""
        folder = self.path(".incoming")
        os.makedirs(folder, exist_ok=True)
        descriptor = os.open(os.path.join(folder, "lock"), os.O_RDWR | os.O_CREAT, 0o600)
        try:
            fcntl.flock(descriptor, fcntl.LOCK_EX)
            yield
        finally:
            os.close(descriptor)

    def _scratch(self):
        folder = self.path(".incoming")
        os.makedirs(folder, exist_ok=True)
        return tempfile.NamedTemporaryFile(dir=folder, delete=False)

    def _place(self, scratch_name, target):
        """Renames a finished scratch file into place, readable by the web server."""
        os.makedirs(os.path.dirname(target), mode=0o755, exist_ok=True)
        os.chmod(scratch_name, 0o644)
        os.replace(scratch_name, target)

    def write_bytes(self, target, data):
        scratch = self._scratch()
        try:
            with scratch:
                scratch.write(data)
                scratch.flush()
                os.fsync(scratch.fileno())
            self._place(scratch.name, target)
        finally:
            if os.path.exists(scratch.name):
                os.remove(scratch.name)

    def add_package(self, source):
        """Copies the package in under its content address, once; returns
        (relative URL, SHA-256)."""
        name = os.path.basename(source)
        if not FILE_NAME_PATTERN.match(name):
            raise PublishError("package file name %r: use letters, digits, '_', '-' "
                               "and '.' only" % name)
        sha256 = sha256_file(source)
        target = self.path("packages", sha256, name)
        if os.path.exists(target):
            if sha256_file(target) != sha256:
                raise PublishError("%s exists with other content; the tree is damaged" % target)
            return self.package_relative_url(sha256, name), sha256
        scratch = self._scratch()
        try:
            with scratch, open(source, "rb") as stream:
                shutil.copyfileobj(stream, scratch, 1 << 20)
                scratch.flush()
                os.fsync(scratch.fileno())
            if sha256_file(scratch.name) != sha256:
                raise PublishError("%s changed while it was copied" % source)
            self._place(scratch.name, target)
        finally:
            if os.path.exists(scratch.name):
                os.remove(scratch.name)
        return self.package_relative_url(sha256, name), sha256

    def write_reply(self, stage, channel, data):
        self.write_bytes(self.reply_path(stage, channel), data)
        if stage == "live" and channel is None:
            self.write_bytes(self.path(DEFAULT_QUERY_FILE), data)

    def promote(self, channel):
        """The staged reply of the channel becomes the live one."""
        staged = self.reply_path("staged", channel)
        if not os.path.exists(staged):
            raise PublishError("no staged reply for %s" % (channel or "the default channel"))
        with open(staged, "rb") as stream:
            data = stream.read()
        self.write_reply("live", channel, data)
        os.remove(staged)

    def withdraw(self, stage, channel):
        target = self.reply_path(stage, channel)
        if not os.path.exists(target):
            raise PublishError("no %s reply for %s" % (stage, channel or "the default channel"))
        os.remove(target)
        if stage == "live" and channel is None:
            os.remove(self.path(DEFAULT_QUERY_FILE))
