"""The studio under load: slow and idle connections do not lock a client
out, and large request bodies are bounded while they are held."""

import resource
import socket
import time

from studio_case import StudioTest
from studio_client import request


def raise_descriptor_limit(wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    if soft < wanted:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(wanted, hard), hard))
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0] >= wanted


class Load(StudioTest):
    def connect(self):
        s = socket.create_connection((self.studio.host, self.studio.port), timeout=60)
        self.addCleanup(s.close)
        return s

    def head(self, path, length=None):
        text = "PUT %s HTTP/1.1\r\nHost: %s:%d\r\nAuthorization: Bearer %s\r\nContent-Type: application/json\r\n" % (
            path, self.studio.host, self.studio.port, self.studio.token)
        return (text + ("Content-Length: %d\r\n\r\n" % length if length is not None else "")).encode()

    def test_500_slow_or_idle_connections_do_not_lock_out_a_client(self):
        if not raise_descriptor_limit(1024):
            self.skipTest("the descriptor limit is below 1024")
        idle, slow, kept = [], [], []
        for i in range(500):
            s = self.connect()
            if i % 3 == 0:
                idle.append(s)  # says nothing
            elif i % 3 == 1:
                s.sendall(b"GET /api/state HTTP/1.1\r\n")  # a head that never ends
                slow.append(s)
            else:
                s.sendall(("GET / HTTP/1.1\r\nHost: %s:%d\r\n\r\n" % (self.studio.host, self.studio.port)).encode())
                kept.append(s)  # kept alive after its answer, unread
        worst = 0
        for _ in range(6):
            for s in slow:
                try:
                    s.sendall(b"X-Slow: 1\r\n")
                except OSError:
                    pass  # beyond this client's share of the server's threads: closed
            started = time.monotonic()
            self.assertEqual(self.get("/api/state")[0], 200)
            worst = max(worst, time.monotonic() - started)
            time.sleep(0.2)
        self.assertLess(worst, 3, "a client waited %.1f s" % worst)

    def test_bodies_held_at_once_are_bounded(self):
        # Bodies announced but not yet sent: each holds its length of the
        # studio's budget for bodies until it is read.
        size = 8 << 20
        held = []
        for _ in range(4):
            s = self.connect()
            s.sendall(self.head("/api/inputs/noise/Seed", size) + b'"')  # 8 MiB with its quotes
            held.append(s)
        time.sleep(0.5)
        big = b'"' + b"x" * (size - 2) + b'"'
        status, headers, body = request(self.studio, "PUT", "/api/inputs/noise/Seed", body=big)
        self.assertEqual(status, 503, body)
        self.assertIn("Retry-After", headers)
        for s in held:
            s.sendall(b"x" * (size - 2) + b'"')
            self.assertIn(b" 400 ", s.recv(4096).split(b"\r\n")[0])
        status, _, _ = request(self.studio, "PUT", "/api/inputs/noise/Seed", body=b"9" * 20)
        self.assertEqual(status, 200)
        self.assertEqual(request(self.studio, "PUT", "/api/inputs/noise/Seed", body=big)[0], 400)

    def test_a_large_frame_or_document_gives_its_memory_back(self):
        # 100 noise patches of 10000 members: /api/frame answers about 90 MB.
        with open("/proc/%d/maps" % self.studio.process.pid) as f:
            if "asan" in f.read():
                self.skipTest("AddressSanitizer holds freed memory in its quarantine")
        def resident():
            with open("/proc/%d/status" % self.studio.process.pid) as f:
                return next(int(line.split()[1]) for line in f if line.startswith("VmRSS")) / 1024
        big = {"patches": {"p%d" % i: {"class": "_Quor_PerlinNoise", "inputs": {"Iterations": 10000, "Seed": i + 1}}
                           for i in range(100)},
               "wires": [], "outputs": ["p%d.outputStructure" % i for i in range(100)]}
        before = resident()
        self.assertEqual(request(self.studio, "PUT", "/api/document", body=big)[0], 200)
        status, _, body = self.get("/api/frame?time=0")
        self.assertEqual(status, 200)
        self.assertGreater(len(body), 80 << 20)
        del body
        self.assertEqual(request(self.studio, "PUT", "/api/document", body=self.document)[0], 200)
        self.assertEqual(self.get("/api/state")[0], 200)
        # Held, the frame's room alone would be over 100 MiB.
        self.assertLess(resident() - before, 40, "MiB resident beyond the start")
