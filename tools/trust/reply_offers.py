"""What an update-info reply offers, read as the updater reads it. Needs no
signing library, so that unsigned publishing works on any Python 3."""


def text_of(element, name):
    child = element.find(name)
    return (child.text or "").strip() if child is not None else ""


def reply_offers(root):
    """(kind, element holding url and md5) of each package the reply (its
    root element) offers: "increment", then "full"."""
    offers = []
    increment = root.find("increment")
    if increment is not None and text_of(increment, "url"):
        offers.append(("increment", increment))
    if text_of(root, "updatable").lower() != "false" and text_of(root, "url"):
        offers.append(("full", root))
    return offers
