"""A TCP proxy on 127.0.0.1 between a match's guest and its host, for the tests and the
benchmarks: each direction's bytes arrive half a round trip late, give or take a jitter, in
the order sent (TCP reorders nothing), and a test may hold both directions for a while (a
stall) or for ever (a peer gone silent while its connection stays). It counts the bytes
each way."""

import random
import socket
import threading
import time


class _Pump:
    """One direction: reads as the bytes come and writes each piece when its time comes."""

    def __init__(self, proxy, source, sink, name, seed):
        self.proxy, self.source, self.sink, self.name = proxy, source, sink, name
        self.random = random.Random(seed)
        self.pieces = []
        self.cond = threading.Condition()
        self.closed = False
        self.last_release = 0.0
        threading.Thread(target=self.read, daemon=True).start()
        threading.Thread(target=self.write, daemon=True).start()

    def delay(self):
        one_way = self.proxy.round_trip / 2 + self.random.uniform(-self.proxy.jitter, self.proxy.jitter)
        return max(0.0, one_way)

    def read(self):
        while True:
            try:
                data = self.source.recv(65536)
            except OSError:
                data = b""
            with self.cond:
                if not data:
                    self.closed = True
                    self.cond.notify_all()
                    return
                release = max(time.monotonic() + self.delay(), self.last_release)
                self.last_release = release
                self.pieces.append((release, data))
                self.cond.notify_all()

    def write(self):
        while True:
            with self.cond:
                while not self.pieces and not self.closed:
                    self.cond.wait()
                if not self.pieces:
                    break
                release, data = self.pieces[0]
            wait = max(release, self.proxy.held_until()) - time.monotonic()
            if wait > 0:
                time.sleep(min(wait, 0.05))
                continue
            with self.cond:
                self.pieces.pop(0)
            try:
                self.sink.sendall(data)
            except OSError:
                break
            with self.proxy.lock:
                self.proxy.bytes[self.name] += len(data)
        try:
            self.sink.shutdown(socket.SHUT_WR)
        except OSError:
            pass


class Proxy:
    """Listens on 127.0.0.1 (port 0: a free one) for one guest and joins it to the host."""

    def __init__(self, host_port, round_trip_ms=0, jitter_ms=0, seed=1):
        self.host_port = host_port
        self.round_trip = round_trip_ms / 1000.0
        self.jitter = jitter_ms / 1000.0
        self.seed = seed
        self.lock = threading.Lock()
        self.hold_until = 0.0
        self.bytes = {"to_host": 0, "to_guest": 0}
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(1)
        self.port = self.listener.getsockname()[1]
        self.sockets = []
        self.started = None
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        try:
            guest, _ = self.listener.accept()
        except OSError:
            return
        host = socket.create_connection(("127.0.0.1", self.host_port))
        for s in (guest, host):
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.sockets = [guest, host]
        self.started = time.monotonic()
        _Pump(self, guest, host, "to_host", self.seed)
        _Pump(self, host, guest, "to_guest", self.seed + 1)

    def held_until(self):
        with self.lock:
            return self.hold_until

    def stall(self, seconds):
        """Holds both directions for a while from now: what comes meanwhile waits."""
        with self.lock:
            self.hold_until = time.monotonic() + seconds

    def silence(self):
        """Holds both directions for ever, the connection left open."""
        with self.lock:
            self.hold_until = float("inf")

    def close(self):
        for s in [self.listener] + self.sockets:
            try:
                s.close()
            except OSError:
                pass
