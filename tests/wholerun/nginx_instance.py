"""A private nginx for one test: its own prefix, configuration, pid file and
logs in a folder, loopback ports only, serving the repository's deploy/nginx
configuration for the servers the test declares."""
import os
import shutil
import socket
import subprocess
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.environ.get("ZEMORA_SOURCE_DIR", os.path.join(HERE, "../.."))
DEPLOY = os.path.join(os.path.abspath(SOURCE_DIR), "deploy", "nginx")

HEAD = """worker_processes 1;
daemon off;
pid {folder}/nginx.pid;
error_log {folder}/error.log warn;
events {{ worker_connections 128; }}
http {{
    access_log {folder}/access.log;
    client_body_temp_path {folder}/temp/body;
    proxy_temp_path {folder}/temp/proxy;
    fastcgi_temp_path {folder}/temp/fastcgi;
    uwsgi_temp_path {folder}/temp/uwsgi;
    scgi_temp_path {folder}/temp/scgi;
    include {deploy}/zemora-http.conf;
"""


def nginx_available():
    return shutil.which("nginx") is not None or os.path.exists("/usr/sbin/nginx")


def readable_temp_folder(prefix):
    """A temporary folder that nginx's workers can read: started by root,
    they run as nobody."""
    folder = tempfile.mkdtemp(prefix=prefix)
    os.chmod(folder, 0o755)
    return folder


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _ipv6_loopback():
    try:
        with socket.socket(socket.AF_INET6) as s:
            s.bind(("::1", 0))
        return True
    except OSError:
        return False


class Nginx:
    def __init__(self, folder):
        self.folder = folder
        os.makedirs(os.path.join(folder, "temp"), mode=0o755, exist_ok=True)
        self.servers = []
        self.ports = {}
        self.process = None

    def add_server(self, name, body, tls=None, update_tree=None, stats=False):
        """A server on a new loopback port; `tls` is (certificate, key).
        `update_tree` serves the update locations from that release tree;
        `stats` serves the statistics locations and writes stats.log."""
        port = free_port()
        self.ports[name] = port
        suffix = " ssl" if tls else ""
        lines = ["listen 127.0.0.1:%d%s;" % (port, suffix)]
        if _ipv6_loopback():
            lines.append("listen [::1]:%d%s;" % (port, suffix))
        lines.append("server_name localhost;")
        if tls:
            lines += ["ssl_certificate %s;" % tls[0], "ssl_certificate_key %s;" % tls[1]]
        lines.append("access_log %s;" % self.log_path(name))
        if update_tree:
            lines += ["root %s;" % update_tree, "include %s/zemora-update.locations.conf;" % DEPLOY]
        if stats:
            lines += ["access_log %s zemora_stats if=$zemora_is_report;" % self.log_path("stats"),
                      "include %s/zemora-stat.locations.conf;" % DEPLOY]
        if body:
            lines.append(body)
        self.servers.append("    server {\n" + "".join("        %s\n" % l for l in lines) + "    }\n")
        return port

    def log_path(self, name):
        return os.path.join(self.folder, name + ".log")

    def log_lines(self, name):
        try:
            with open(self.log_path(name), encoding="utf-8", errors="replace") as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def start(self):
        config = os.path.join(self.folder, "nginx.conf")
        with open(config, "w") as f:
            f.write(HEAD.format(folder=self.folder, deploy=DEPLOY) +
                    "".join(self.servers) + "}\n")
        self.process = subprocess.Popen(
            ["nginx", "-p", self.folder + "/", "-e", os.path.join(self.folder, "error.log"),
             "-c", config], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL)
        end = time.monotonic() + 15
        while time.monotonic() < end:
            if self.process.poll() is not None:
                raise RuntimeError("nginx ended at start:\n" + self.error_log())
            if all(self._accepts(port) for port in self.ports.values()):
                return
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("nginx did not start:\n" + self.error_log())

    def error_log(self):
        try:
            with open(os.path.join(self.folder, "error.log")) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    @staticmethod
    def _accepts(port):
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=0.5):
                return True
        except OSError:
            return False

    def stop(self):
        if self.process and self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self.process = None
