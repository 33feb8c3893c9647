"""Trust in a private root certificate for the test's Wine prefix only.

WinINet under Wine checks certificate chains against the root store that
Wine keeps in the prefix registry (filled from the host's trust store), so a
root added there is trusted by programs of this prefix alone, and the host's
store is left alone. Wine keeps roots there even after the host drops them:
remove() must always run."""
import hashlib
import struct
import subprocess

from harness import wine_env

ROOTS = "HKLM\\Software\\Microsoft\\SystemCertificates\\Root\\Certificates"
CERT_CERT_PROP_ID = 32


class TrustedRoot:
    def __init__(self, der):
        self.key = ROOTS + "\\" + hashlib.sha1(der).hexdigest().upper()
        # A serialized store element: property id, a reserved 1, length, data.
        blob = struct.pack("<III", CERT_CERT_PROP_ID, 1, len(der)) + der
        subprocess.run(["wine", "reg", "add", self.key, "/v", "Blob", "/t", "REG_BINARY",
                        "/d", blob.hex().upper(), "/f"], env=wine_env(), check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def remove(self):
        subprocess.run(["wine", "reg", "delete", self.key, "/f"], env=wine_env(),
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
