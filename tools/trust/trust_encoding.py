"""The carriers of signed bodies: the reply's signed_release element, the
package's signature.txt and a key list kept in a file."""

import base64
import binascii
import xml.etree.ElementTree as ET

from trust_format import (BAD_SIGNATURE, ELEMENT, HEX32, MAX_BODY, Signed, TrustError,
                          malformed)
from trust_keys import public_hex


def b64(data):
    return base64.b64encode(data).decode("ascii")


def _strict_b64(text, what):
    """Standard alphabet, padding required, nothing else: anything another
    decoder might read differently is refused."""
    try:
        data = base64.b64decode(text.encode("ascii"), validate=True)
    except (binascii.Error, UnicodeEncodeError, ValueError):
        raise malformed("%s is not base64" % what)
    if b64(data) != text:
        raise malformed("%s is not base64 in its one canonical form" % what)
    return data


def decode_signed(signer_hex, signature_text, body_text, what):
    if not signer_hex or not HEX32.match(signer_hex):
        raise malformed("%s: signer is not 64 lowercase hexadecimal digits" % what)
    signature = _strict_b64(signature_text or "", "%s signature" % what)
    if len(signature) != 64:
        raise malformed("%s: the signature is %d bytes, not 64" % (what, len(signature)))
    if len(body_text or "") > (MAX_BODY + 2) // 3 * 4:
        raise malformed("%s: the body is above %d bytes" % (what, MAX_BODY))
    body = _strict_b64(body_text or "", "%s body" % what)
    if not body:
        raise malformed("%s: the body is empty" % what)
    return Signed(bytes.fromhex(signer_hex), signature, body)


_PARTS = ("key_list", "statement", "renewal")


def signed_release_element(key_list, statement, renewal=None):
    element = ET.Element(ELEMENT)
    for name, signed in zip(_PARTS, (key_list, statement, renewal)):
        if signed is not None:
            child = ET.SubElement(element, name, signer=public_hex(signed.signer),
                                  signature=b64(signed.signature))
            child.text = b64(signed.body)
    return element


def parse_reply(reply):
    try:
        return ET.fromstring(reply)
    except ET.ParseError as error:
        raise TrustError(BAD_SIGNATURE, "the reply is not XML: %s" % error)


def serialize_reply(root):
    ET.indent(root)
    return ('<?xml version="1.0" encoding="UTF-8"?>\n' +
            ET.tostring(root, encoding="unicode") + "\n").encode("utf-8")


def insert_signed_release(reply, key_list, statement, renewal=None):
    root = parse_reply(reply)
    for old in root.findall(ELEMENT):
        root.remove(old)
    root.append(signed_release_element(key_list, statement, renewal))
    return serialize_reply(root)


def read_signed_release(reply):
    """(key_list, statement, renewal or None) of the reply, or None when it
    is unsigned. Raises TrustError when the element is malformed."""
    root = reply if isinstance(reply, ET.Element) else parse_reply(reply)
    elements = root.findall(ELEMENT)
    if not elements:
        return None
    if len(elements) > 1:
        raise malformed("the reply holds %d signed_release elements" % len(elements))
    found = {}
    for child in elements[0]:
        if child.tag not in _PARTS:
            continue
        if child.tag in found:
            raise malformed("signed_release holds two %s elements" % child.tag)
        found[child.tag] = decode_signed(child.get("signer"), child.get("signature"),
                                          child.text, child.tag)
    for required in _PARTS[:2]:
        if required not in found:
            raise malformed("signed_release has no %s" % required)
    return found["key_list"], found["statement"], found.get("renewal")


def _signed_line(name, signed):
    return ("%s %s %s %s\n" % (name, public_hex(signed.signer), b64(signed.signature),
                               b64(signed.body))).encode("ascii")


def signature_txt(key_list, package):
    return _signed_line("key_list", key_list) + _signed_line("package", package)


def read_signature_txt(data):
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError:
        raise malformed("signature.txt is not ASCII text")
    lines = text.split("\n")
    if len(lines) != 3 or lines[2] != "":
        raise malformed("signature.txt does not hold exactly two lines")
    result = []
    for line, name in zip(lines, ("key_list", "package")):
        fields = line.split(" ")
        if len(fields) != 4 or fields[0] != name:
            raise malformed("signature.txt: expected a %s line of four fields" % name)
        result.append(decode_signed(fields[1], fields[2], fields[3], name))
    return result[0], result[1]


def key_list_file(key_list):
    return _signed_line("key_list", key_list)


def read_key_list_file(data):
    try:
        fields = data.decode("ascii").rstrip("\n").split(" ")
    except UnicodeDecodeError:
        fields = []
    if len(fields) != 4 or fields[0] != "key_list":
        raise malformed("a key list file holds one line 'key_list SIGNER SIGNATURE BODY'")
    return decode_signed(fields[1], fields[2], fields[3], "key_list")
