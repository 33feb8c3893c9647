"""A TCP relay on 127.0.0.1 in front of a local server that cuts the first
response to a request for a chosen path after a number of bytes, the way a
flaky network ends a transfer part-way. Plain HTTP only: it reads the
request line to know what is asked."""
import socket
import threading


class CuttingProxy:
    def __init__(self, target_port, path_prefix, cut_after):
        self.target_port = target_port
        self.path_prefix = path_prefix.encode()
        self.cut_after = cut_after
        self.cuts = 0
        self.bytes_to_client = 0
        self._lock = threading.Lock()
        self._listener = socket.socket()
        self._listener.bind(("127.0.0.1", 0))
        self._listener.listen(16)
        self.port = self._listener.getsockname()[1]
        self._stopping = False
        self._thread = threading.Thread(target=self._accept, daemon=True)

    def start(self):
        self._thread.start()
        return self

    def stop(self):
        self._stopping = True
        self._listener.close()

    def _accept(self):
        while not self._stopping:
            try:
                client, _ = self._listener.accept()
            except OSError:
                return
            threading.Thread(target=self._relay, args=(client,), daemon=True).start()

    def _relay(self, client):
        server = socket.create_connection(("127.0.0.1", self.target_port))
        # A connection kept alive carries several requests: the cut counts
        # from the request for the path on.
        asked = threading.Event()
        threading.Thread(target=self._forward_requests, args=(client, server, asked),
                         daemon=True).start()
        counted = 0
        try:
            while True:
                data = server.recv(65536)
                if not data:
                    break
                if asked.is_set() and self._may_cut():
                    keep = max(0, self.cut_after - counted)
                    if len(data) >= keep:
                        client.sendall(data[:keep])
                        self._count(keep)
                        with self._lock:
                            self.cuts += 1
                        break
                    counted += len(data)
                client.sendall(data)
                self._count(len(data))
        except OSError:
            pass
        for s in (client, server):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()

    def _may_cut(self):
        with self._lock:
            return self.cuts == 0

    def _count(self, n):
        with self._lock:
            self.bytes_to_client += n

    def _forward_requests(self, client, server, asked):
        try:
            while True:
                data = client.recv(65536)
                if not data:
                    break
                if b"GET " + self.path_prefix in data:
                    asked.set()
                server.sendall(data)
        except OSError:
            pass
