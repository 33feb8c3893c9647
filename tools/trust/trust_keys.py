"""Ed25519 keys in files (hexadecimal seed or public key, one line) and
signing a body."""

import os

import nacl.signing

from trust_format import BAD_SIGNATURE, Signed, TrustError


def _read_hex_file(path, what):
    with open(path, "r", encoding="ascii") as stream:
        text = stream.read().strip()
    try:
        data = bytes.fromhex(text)
    except ValueError:
        data = b""
    if len(data) != 32:
        raise TrustError(BAD_SIGNATURE, "%s: not a %s (64 hexadecimal digits)" % (path, what))
    return data


def load_signing_key(path):
    return nacl.signing.SigningKey(_read_hex_file(path, "private key seed"))


def load_public_key(path):
    return _read_hex_file(path, "public key")


def public_key_of(signing_key):
    return bytes(signing_key.verify_key)


def public_hex(public_key):
    return bytes(public_key).hex()


def _write_new(path, text, mode):
    descriptor = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_EXCL, mode)
    with os.fdopen(descriptor, "w", encoding="ascii") as stream:
        stream.write(text)
        stream.flush()
        os.fsync(stream.fileno())


def generate_key_pair(prefix):
    """Writes PREFIX.key (owner-only) and PREFIX.pub; never overwrites one."""
    for path in (prefix + ".key", prefix + ".pub"):
        if os.path.lexists(path):
            raise FileExistsError("%s exists; a key is never overwritten" % path)
    key = nacl.signing.SigningKey.generate()
    _write_new(prefix + ".key", bytes(key).hex() + "\n", 0o600)
    _write_new(prefix + ".pub", public_hex(public_key_of(key)) + "\n", 0o644)
    return key


def sign(signing_key, body):
    signature = signing_key.sign(body).signature
    return Signed(public_key_of(signing_key), bytes(signature), bytes(body))
