"""The static release tree the update service serves, and the rules for
writing into it so that a client never sees a half-written file.

    replies/live/default.xml            reply for an empty or unknown channel
    replies/live/channel/NAME.xml       reply for the channel NAME
    replies/live/from/default/CODE.xml  the same, for clients whose query
    replies/live/from/channel/NAME/CODE.xml   carries the version code CODE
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
# A version code as the updater prints it into its query (and as nginx
# accepts it for a file name): a positive 32-bit number, no leading zero.
CODE_PATTERN = re.compile(r"^[1-9][0-9]{0,9}$")
MAX_CODE = 2 ** 31 - 1
DEFAULT_QUERY_FILE = os.path.join("v2", "update", "ostrel")


class PublishError(Exception):
    """A problem with the input, reported to the user as is."""


def check_channel(channel):
    if not CHANNEL_PATTERN.match(channel):
        raise PublishError("channel %r: use 1 to 64 letters, digits, '_', '-' or '.', "
                           "not starting with '.'" % channel)


def check_code(text):
    """The version code of a client's query, as an int."""
    if not CODE_PATTERN.match(text) or int(text) > MAX_CODE:
        raise PublishError("version code %r: use a number from 1 to %d without leading "
                           "zeros, as the updater sends it" % (text, MAX_CODE))
    return int(text)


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

    def reply_path(self, stage, channel, code=None):
        """channel None: the default reply; code: the reply for the clients
        whose query carries that version code."""
        if code is not None:
            return os.path.join(self._code_folder(stage, channel), "%d.xml" % code)
        if channel is None:
            return self.path("replies", stage, "default.xml")
        return self.path("replies", stage, "channel", channel + ".xml")

    def _code_folder(self, stage, channel):
        if channel is None:
            return self.path("replies", stage, "from", "default")
        return self.path("replies", stage, "from", "channel", channel)

    def code_replies(self, stage, channel):
        """The version codes that have a reply of their own, sorted."""
        try:
            names = os.listdir(self._code_folder(stage, channel))
        except FileNotFoundError:
            return []
        return sorted(int(name[:-4]) for name in names
                      if name.endswith(".xml") and CODE_PATTERN.match(name[:-4]))

    def replies(self):
        """(stage, channel or None, code or None, path) of every reply."""
        for stage in STAGES:
            channels = [None]
            folder = os.path.dirname(self.reply_path(stage, "x"))
            if os.path.isdir(folder):
                channels += sorted(name[:-4] for name in os.listdir(folder)
                                   if name.endswith(".xml"))
            folder = os.path.dirname(self._code_folder(stage, "x"))
            if os.path.isdir(folder):
                channels += sorted(name for name in set(os.listdir(folder)) - set(channels)
                                   if CHANNEL_PATTERN.match(name))
            for channel in channels:
                path = self.reply_path(stage, channel)
                if os.path.isfile(path):
                    yield stage, channel, None, path
                for code in self.code_replies(stage, channel):
                    yield stage, channel, code, self.reply_path(stage, channel, code)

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

    def write_reply(self, stage, channel, data, code=None):
        self.write_bytes(self.reply_path(stage, channel, code), data)
        if stage == "live" and channel is None and code is None:
            self.write_bytes(self.path(DEFAULT_QUERY_FILE), data)

    def write_release(self, stage, channel, reply, code_replies):
        """The channel's reply and the replies for single version codes
        (code -> bytes), which replace every other code's. Stale codes go
        first and the channel's reply last: cut short, a publish leaves some
        clients offered the new release early, never one offered a release
        its channel has left."""
        for code in self.code_replies(stage, channel):
            if code not in code_replies:
                os.remove(self.reply_path(stage, channel, code))
        for code, data in sorted(code_replies.items()):
            self.write_reply(stage, channel, data, code)
        self.write_reply(stage, channel, reply)

    def promote(self, channel):
        """The staged reply of the channel becomes the live one."""
        staged = self.reply_path("staged", channel)
        if not os.path.exists(staged):
            raise PublishError("no staged reply for %s" % (channel or "the default channel"))
        codes = {}
        for code in self.code_replies("staged", channel):
            with open(self.reply_path("staged", channel, code), "rb") as stream:
                codes[code] = stream.read()
        with open(staged, "rb") as stream:
            data = stream.read()
        self.write_release("live", channel, data, codes)
        self.withdraw("staged", channel)

    def withdraw(self, stage, channel):
        target = self.reply_path(stage, channel)
        if not os.path.exists(target):
            raise PublishError("no %s reply for %s" % (stage, channel or "the default channel"))
        for code in self.code_replies(stage, channel):
            os.remove(self.reply_path(stage, channel, code))
        os.remove(target)
        if stage == "live" and channel is None:
            os.remove(self.path(DEFAULT_QUERY_FILE))
