#!/usr/bin/env python3
"""Trusts a private root certificate in one Wine prefix, for trials of the
updater against an HTTPS service with a private CA (deploy/README.md).

    WINEPREFIX=~/.wine-zemora wine_trust_root.py add ca.pem
    WINEPREFIX=~/.wine-zemora wine_trust_root.py remove ca.pem

WinINet under Wine checks certificate chains against the root store that
Wine keeps in the prefix registry (filled from the host's trust store), so a
root added there is trusted by programs of this prefix alone and the host's
store is left alone. Wine keeps roots there even after the host drops them:
remove what you added when the trial ends.
"""
import argparse
import hashlib
import os
import ssl
import struct
import subprocess
import sys

ROOTS = "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates"
CERT_CERT_PROP_ID = 32


def wine_environment():
    env = dict(os.environ)
    env.setdefault("WINEDEBUG", "-all")
    return env


def der_of(path):
    """The certificate's DER bytes, from a PEM or DER file."""
    with open(path, "rb") as f:
        data = f.read()
    if b"-----BEGIN CERTIFICATE-----" in data:
        return ssl.PEM_cert_to_DER_cert(data.decode("ascii"))
    return data


def root_key(der):
    return ROOTS + "\\" + hashlib.sha1(der).hexdigest().upper()


def add_root(der, env):
    # A serialized store element: property id, a reserved 1, length, data.
    blob = struct.pack("<III", CERT_CERT_PROP_ID, 1, len(der)) + der
    subprocess.run(["wine", "reg", "add", root_key(der), "/v", "Blob", "/t", "REG_BINARY",
                    "/d", blob.hex().upper(), "/f"], env=env, check=True,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def remove_root(der, env):
    subprocess.run(["wine", "reg", "delete", root_key(der), "/f"], env=env,
                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


class TrustedRoot:
    """One certificate (DER bytes) trusted until remove()."""

    def __init__(self, der, env=None):
        self.der, self.env = der, env or wine_environment()
        add_root(der, self.env)

    def remove(self):
        remove_root(self.der, self.env)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="wine_trust_root.py",
                                     description="Trust a root certificate in the Wine prefix "
                                                 "WINEPREFIX names, or remove it again.")
    parser.add_argument("action", choices=("add", "remove"))
    parser.add_argument("certificate", help="the root certificate, PEM or DER")
    arguments = parser.parse_args(argv)
    try:
        der = der_of(arguments.certificate)
    except (OSError, ValueError) as error:
        sys.stderr.write("wine_trust_root.py: cannot read %s: %s\n" % (arguments.certificate, error))
        return 1
    if arguments.action == "add":
        try:
            add_root(der, wine_environment())
        except (OSError, subprocess.CalledProcessError) as error:
            sys.stderr.write("wine_trust_root.py: cannot add the root: %s\n" % error)
            return 1
        print("trusted in this Wine prefix: %s" % root_key(der))
    else:
        remove_root(der, wine_environment())
        print("removed from this Wine prefix: %s" % root_key(der))
    return 0


if __name__ == "__main__":
    sys.exit(main())
