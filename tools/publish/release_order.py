"""Release order by version code: a reply that offers a code not above the
one its clients already get would move updated clients back (or offer them
nothing), so it goes out only when the release engineer says it is meant."""

import os
import xml.etree.ElementTree as ET

from release_tree import PublishError
from reply_offers import reply_offers, text_of


def _describe(channel):
    return "channel %s" % channel if channel is not None else "the default channel"


class Offer:
    """What a reply offers: its highest version code (None when it offers
    nothing) and the MD5s of its packages."""

    def __init__(self, code, md5s):
        self.code = code
        self.md5s = md5s

    def same_release(self, other):
        return self.code == other.code and self.md5s == other.md5s


NOTHING = Offer(None, frozenset())


def reply_offer(reply_bytes, what="the reply"):
    """Raises PublishError for a reply that is not XML or a code that is not
    a number, since no client could compare it."""
    try:
        root = ET.fromstring(reply_bytes)
    except ET.ParseError as error:
        raise PublishError("%s is not XML: %s" % (what, error))
    codes, md5s = [], set()
    for _, offer in reply_offers(root):
        md5s.add(text_of(offer, "md5").lower())
        text = text_of(offer, "version_code")
        if not text:
            continue
        if not (text.isascii() and text.isdigit()):
            raise PublishError("%s offers the version code %r, which is not a number"
                               % (what, text))
        codes.append(int(text))
    return Offer(max(codes) if codes else None, frozenset(md5s))


def stored_offer(tree, stage, channel):
    """The offer of the target's own reply; a missing or unreadable reply
    offers nothing."""
    try:
        with open(tree.reply_path(stage, channel), "rb") as stream:
            return reply_offer(stream.read())
    except (FileNotFoundError, PublishError):
        return NOTHING


def check_order(offer, live, channel, downgrade, what):
    """Refuses (or, with downgrade, warns of) a code not above the live one;
    the live release published again passes. Returns the warnings to print."""
    if offer.code is None or live.code is None or offer.code > live.code \
            or offer.same_release(live):
        return []
    message = ("%s offers version code %d, not above the live reply's %d for %s: "
               "clients already on %d would not take it, and a later code would be "
               "needed to reach them again" % (what, offer.code, live.code,
                                                _describe(channel), live.code))
    if not downgrade:
        raise PublishError(message + "; give --downgrade if this is deliberate")
    return ["deliberate downgrade: " + message]


def staged_behind(tree, channel, live):
    """A warning when the channel's staged reply is not above a new live code:
    promoting it would move clients back."""
    staged = stored_offer(tree, "staged", channel)
    if staged.code is None or live.code is None or staged.code > live.code:
        return []
    return ["the staged reply for %s offers version code %d, not above the live %d: "
            "promoting it would move clients back; withdraw it (--withdraw --staged)"
            % (_describe(channel), staged.code, live.code)]


def withdraw_warnings(tree, stage, channel):
    if stage != "live":
        return []
    if channel is None:
        return ["without a live default reply, clients of channels that have no reply "
                "of their own get no answer and fail every check (exit 3) until one is "
                "published"]
    if not os.path.exists(tree.reply_path("live", None)):
        return ["channel %s has no reply now and there is no default reply: its clients "
                "fail every check (exit 3)" % channel]
    return []
