"""What one reconnect of a cut download costs on the server's side: a new
connection, a range request guarded by If-Range as the downloader sends it,
and the time until the reply's headers and until its first MiB have come.
The local update service (Python, which download_bench.py cuts) against
nginx configured as deploy/ configures it, each serving the same 200 MB
file from the page cache, taking turns in blocks.

Result lines: the headers and the first MiB from the local service, each as
a ratio to nginx's. The milliseconds are what docs/downloads.md adds to the
updater's own share of a reconnect."""
import json
import os
import shutil
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(__file__))
import benchlib  # noqa: E402
from benchlib import median  # noqa: E402

sys.path.insert(0, os.path.join(benchlib.ROOT, "tests", "wholerun"))
from nginx_instance import Nginx, nginx_available, readable_temp_folder  # noqa: E402

SERVICE = os.path.join(benchlib.ROOT, "tools", "updateservice", "updateservice.py")

SIZE = 200 * 1000 * 1000
CUT_EVERY = 40 * 1000 * 1000
PIECE = 1 << 20
BLOCKS = 10
PER_BLOCK = 30
PATH = "/packages/package200.bin"


def etag_of(port):
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(b"GET %s HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n"
                  % PATH.encode())
        head = b""
        while b"\r\n\r\n" not in head:
            piece = s.recv(65536)
            if not piece:
                break
            head += piece
    for line in head.split(b"\r\n"):
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"etag":
            return value.strip()
    raise SystemExit("no ETag from port %d" % port)


def reconnect(port, etag, start):
    """Milliseconds to the reply's headers and to its first MiB."""
    began = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(b"GET %s HTTP/1.1\r\nHost: localhost\r\nRange: bytes=%d-\r\n"
                  b"If-Range: %s\r\nConnection: close\r\n\r\n" % (PATH.encode(), start, etag))
        data = b""
        while b"\r\n\r\n" not in data:
            piece = s.recv(65536)
            if not piece:
                raise SystemExit("no reply from port %d" % port)
            data += piece
        headers = time.perf_counter()
        if b" 206 " not in data.split(b"\r\n", 1)[0]:
            raise SystemExit("not a partial reply from port %d: %r" % (port, data[:80]))
        body = len(data) - data.index(b"\r\n\r\n") - 4
        while body < PIECE:
            piece = s.recv(PIECE)
            if not piece:
                raise SystemExit("reply from port %d ended early" % port)
            body += len(piece)
        first = time.perf_counter()
    return (headers - began) * 1000, (first - began) * 1000


class ServiceProcess:
    """The local update service in a process of its own, as the downloader
    meets it: the measuring client must not share its interpreter lock."""

    def __init__(self, folder, files):
        self.folder = folder
        self.files = files
        self.process = None

    def __enter__(self):
        config = os.path.join(self.folder, "service.json")
        port_file = os.path.join(self.folder, "service.port")
        with open(config, "w", encoding="utf-8") as f:
            json.dump({"files": self.files}, f)
        self.process = subprocess.Popen([sys.executable, SERVICE, "--config", config,
                                         "--port-file", port_file],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        end = time.monotonic() + 15
        while time.monotonic() < end:
            try:
                with open(port_file, encoding="utf-8") as f:
                    self.port = int(f.read())
                return self
            except (OSError, ValueError):
                if self.process.poll() is not None:
                    break
                time.sleep(0.05)
        self.__exit__()
        raise SystemExit("the update service did not start")

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(10)


def main():
    if not nginx_available():
        print("reconnect_bench: nginx is not installed (scripts/setup.sh installs it)")
        return
    folder = readable_temp_folder("zemora-bench-reconnect-")
    try:
        tree = os.path.join(folder, "tree")
        os.makedirs(os.path.join(tree, "packages"), mode=0o755)
        os.chmod(tree, 0o755)
        source = os.path.join(tree, "packages", "package200.bin")
        benchlib.make_random_file(source, SIZE)
        os.chmod(source, 0o644)
        nginx = Nginx(os.path.join(folder, "nginx"))
        nginx_port = nginx.add_server("update", None, update_tree=tree)
        nginx.start()
        try:
            with ServiceProcess(folder, {PATH: source}) as service:
                ports = {"service": service.port, "nginx": nginx_port}
                etags = {name: etag_of(port) for name, port in ports.items()}
                times = {name: ([], []) for name in ports}
                for block in range(BLOCKS + 1):
                    for name in (("service", "nginx") if block % 2 else ("nginx", "service")):
                        for n in range(PER_BLOCK):
                            at = CUT_EVERY * (1 + n % (SIZE // CUT_EVERY - 1))
                            headers, first = reconnect(ports[name], etags[name], at)
                            if block > 0:  # the first block warms both up
                                times[name][0].append(headers)
                                times[name][1].append(first)
        finally:
            nginx.stop()
        for index, what in enumerate(("headers", "first_MiB")):
            benchlib.result("reconnect_%s_service_vs_nginx" % what, median(times["service"][index]),
                            median(times["nginx"][index]), "-", unit="ms")
    finally:
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
