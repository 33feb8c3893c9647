"""A private certificate authority and server certificates made with the
openssl command for one test run: good, wrong-host, expired and self-signed."""
import os
import subprocess

CA_CONFIG = """[ca]
default_ca = test_ca
[test_ca]
database = {folder}/index.txt
new_certs_dir = {folder}
serial = {folder}/serial
default_md = sha256
policy = any_name
copy_extensions = none
[any_name]
commonName = supplied
"""


def _openssl(*args, cwd=None):
    subprocess.run(["openssl"] + list(args), check=True, cwd=cwd,
                   stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)


class Pki:
    """Files in `folder`: ca.pem, server.key, and NAME.pem for each server
    certificate made."""

    def __init__(self, folder, tag):
        self.folder = folder
        os.makedirs(folder, exist_ok=True)
        self.ca = self.file("ca.pem")
        self.key = self.file("server.key")
        _openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-sha256", "-days", "2",
                 "-keyout", self.file("ca.key"), "-out", self.ca,
                 "-subj", "/CN=Zemora test CA %s" % tag,
                 "-addext", "basicConstraints=critical,CA:TRUE",
                 "-addext", "keyUsage=critical,keyCertSign,cRLSign")
        _openssl("genpkey", "-algorithm", "RSA", "-pkeyopt", "rsa_keygen_bits:2048",
                 "-out", self.key)

    def file(self, name):
        return os.path.join(self.folder, name)

    def _extensions(self, name, host):
        path = self.file(name + ".ext")
        with open(path, "w") as f:
            f.write("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\n"
                    "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:%s\n" % host)
        return path

    def _request(self, name, host):
        csr = self.file(name + ".csr")
        _openssl("req", "-new", "-key", self.key, "-subj", "/CN=" + host, "-out", csr)
        return csr

    def issue(self, name, host):
        """A certificate for `host`, signed by the CA, valid for two days."""
        out = self.file(name + ".pem")
        _openssl("x509", "-req", "-in", self._request(name, host), "-CA", self.ca,
                 "-CAkey", self.file("ca.key"), "-CAcreateserial", "-days", "2", "-sha256",
                 "-extfile", self._extensions(name, host), "-out", out)
        return out

    def issue_expired(self, name, host):
        """A certificate for `host`, signed by the CA, that expired in 2020."""
        config = self.file("ca.cnf")
        with open(config, "w") as f:
            f.write(CA_CONFIG.format(folder=self.folder))
        open(self.file("index.txt"), "w").close()
        with open(self.file("serial"), "w") as f:
            f.write("1000\n")
        out = self.file(name + ".pem")
        _openssl("ca", "-batch", "-notext", "-config", config, "-cert", self.ca,
                 "-keyfile", self.file("ca.key"), "-in", self._request(name, host),
                 "-startdate", "20200101000000Z", "-enddate", "20200201000000Z",
                 "-extfile", self._extensions(name, host), "-out", out)
        return out

    def self_signed(self, name, host):
        out = self.file(name + ".pem")
        _openssl("req", "-x509", "-new", "-key", self.key, "-sha256", "-days", "2",
                 "-subj", "/CN=" + host, "-addext", "subjectAltName=DNS:" + host,
                 "-addext", "extendedKeyUsage=serverAuth", "-out", out)
        return out

    def ca_der(self):
        return subprocess.run(["openssl", "x509", "-in", self.ca, "-outform", "DER"],
                              check=True, capture_output=True).stdout
