"""Starting and stopping the studio."""

import json
import os
import signal
import socket
import subprocess
import time
import unittest

import studio_case
from studio_case import run_quor
from studio_client import WebSocket, request
from studio_process import Studio


class Lifecycle(unittest.TestCase):
    def test_interrupts_stop_the_studio_cleanly(self):
        for sig in [signal.SIGINT, signal.SIGTERM]:
            studio = Studio(studio_case.QUOR, [os.path.join(studio_case.EXAMPLES, "blended-noise.json")])
            self.addCleanup(studio.stop)
            ws = WebSocket(studio)
            self.addCleanup(ws.close)
            ws.next_frame()
            code, err = studio.stop(sig)
            self.assertEqual(code, 0, err)
            self.assertNotIn("error", err)

    def test_interrupts_stop_the_studio_at_once_whatever_clients_do(self):
        big = ["_Quor_PerlinNoise", "Iterations=10000"]  # frames of 240 KB fill the sockets' buffers quickly
        for sig in [signal.SIGINT, signal.SIGTERM]:
            studio = Studio(studio_case.QUOR, big)
            self.addCleanup(studio.stop)
            idle = []
            for _ in range(4):  # streams that never read
                ws = WebSocket(studio)
                self.addCleanup(ws.close)
                ws.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
            for _ in range(2):  # requests whose answers are never read
                s = socket.create_connection((studio.host, studio.port))
                self.addCleanup(s.close)
                s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
                s.sendall(("GET /api/frame?time=0 HTTP/1.1\r\nHost: %s:%d\r\nAuthorization: Bearer %s\r\n\r\n"
                           % (studio.host, studio.port, studio.token)).encode() * 20)
                idle.append(s)
            request(studio, "PUT", "/api/transport", body={"playing": True, "fps": 240})
            time.sleep(1.5)  # every socket's buffers are full
            started = time.monotonic()
            code, err = studio.stop(sig)
            took = time.monotonic() - started
            self.assertEqual(code, 0, err)
            self.assertLess(took, 3, "stopping took %.1f s" % took)

    def test_a_single_patch_as_quor_eval_takes_it(self):
        studio = Studio(studio_case.QUOR, ["_Quor_PerlinNoise", "Seed=7", "Iterations=50"])
        try:
            status, _, body = request(studio, "GET", "/api/frame?time=0")
            self.assertEqual(status, 200)
            frame = json.loads(body)
            evaluated = json.loads(run_quor("eval", "_Quor_PerlinNoise", "Seed=7", "Iterations=50", "--format", "json"))
            self.assertEqual(frame["_Quor_PerlinNoise.outputStructure"], evaluated)
        finally:
            studio.stop()

    def test_refused_starts(self):
        for args, text in [(["_Quor_PerlinNoise", "Seed=x"], "Seed"),
                           (["nothing.json"], "nothing.json"),
                           (["_Quor_PerlinNoise", "--host", "localhost"], "IPv4")]:
            done = subprocess.run([studio_case.QUOR, "studio", *args], capture_output=True, text=True, timeout=120)
            self.assertEqual(done.returncode, 2, args)
            self.assertIn(text, done.stderr)
            self.assertEqual(done.stdout, "")
