"""Starting and stopping the studio."""

import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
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


class OpenInBrowser(unittest.TestCase):
    @unittest.skipUnless(os.geteuid() == 0, "seeing the process list as another user needs setpriv as root")
    def test_other_users_never_see_the_token_that_open_hands_the_browser(self):
        # A stand-in for xdg-open and the browser it starts: it keeps its
        # command line in the process list, as a browser does for its life.
        root = tempfile.mkdtemp(prefix="quor-open-")
        self.addCleanup(shutil.rmtree, root, True)
        os.chmod(root, 0o755)
        shared_tmp = os.path.join(root, "tmp")
        os.mkdir(shared_tmp)
        os.chmod(shared_tmp, 0o1777)
        bin_dir = os.path.join(root, "bin")
        os.mkdir(bin_dir)
        told = os.path.join(root, "told")
        with open(os.path.join(bin_dir, "xdg-open"), "w") as f:
            f.write('#!/bin/sh\nprintf "%%s\\n%%s\\n" "$$" "$1" > %s.new && mv %s.new %s\n'
                    'exec %s -c "import time; time.sleep(60)" "$1"\n' % (told, told, told, sys.executable))
        os.chmod(os.path.join(bin_dir, "xdg-open"), 0o755)
        env = {"PATH": bin_dir + os.pathsep + os.environ["PATH"], "TMPDIR": shared_tmp, "XDG_RUNTIME_DIR": ""}
        studio = Studio(studio_case.QUOR, [os.path.join(studio_case.EXAMPLES, "blended-noise.json"), "--open"],
                        env=env)
        self.addCleanup(studio.stop)
        deadline = time.monotonic() + 60
        while not os.path.exists(told) and time.monotonic() < deadline:
            time.sleep(0.05)
        with open(told) as f:
            pid, address = f.read().split("\n")[:2]
        def end_stand_in():  # it holds the studio's standard error open
            try:
                os.kill(int(pid), signal.SIGKILL)
            except ProcessLookupError:
                pass
        self.addCleanup(end_stand_in)
        as_nobody = ["setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"]
        listed = subprocess.run(as_nobody + ["ps", "-eo", "args"], capture_output=True, text=True, timeout=60)
        self.assertEqual(listed.returncode, 0, listed.stderr)
        # The stand-in is listed with what it was handed, and the token nowhere.
        self.assertTrue(address in listed.stdout, "the stand-in for the browser is not listed")
        self.assertFalse(studio.token in listed.stdout, "another user sees the token")
        # What it was handed leads to the studio, and only this user can read it.
        self.assertTrue(address.startswith("file://"), address)
        page = address[len("file://"):]
        self.assertEqual(os.stat(page).st_mode & 0o777, 0o600)
        with open(page) as f:
            self.assertIn('content="0;url=%s"' % studio.url, f.read())
        read = subprocess.run(as_nobody + ["cat", page], capture_output=True, timeout=60)
        self.assertNotEqual(read.returncode, 0)
        end_stand_in()
        code, err = studio.stop()
        self.assertEqual(code, 0, err)
        self.assertFalse(os.path.exists(page))
        self.assertEqual(os.listdir(shared_tmp), [])


class UnderLimits(unittest.TestCase):
    @unittest.skipUnless(os.geteuid() == 0, "a limit on processes holds only for a user other than root")
    def test_under_a_limit_on_processes_or_memory_the_studio_serves_or_says_why_not(self):
        # A user of the test's own, so that only the studio's threads count against the limit.
        uid = 40000 + os.getpid() % 20000
        root = tempfile.mkdtemp(prefix="quor-limits-")
        self.addCleanup(shutil.rmtree, root, True)
        os.chmod(root, 0o755)
        # A sanitizer build maps terabytes of shadow memory: no limit on memory lets it start.
        with open(studio_case.QUOR, "rb") as f:
            sanitized = b"__asan_init" in f.read()
        cases = [("-u 200", True), ("-v 200000", True), ("-u 30", False)]
        for limit, serves in [c for c in cases if not (sanitized and c[0].startswith("-v"))]:
            wrapper = os.path.join(root, "limited")
            with open(wrapper, "w") as f:
                f.write('#!/bin/bash\nulimit %s && exec setpriv --reuid=%d --regid=%d --clear-groups %s "$@"\n'
                        % (limit, uid, uid, studio_case.QUOR))
            os.chmod(wrapper, 0o755)
            if not serves:
                done = subprocess.run([wrapper, "studio", "_Quor_PerlinNoise", "--port", "0"], cwd=root,
                                      capture_output=True, text=True, timeout=120)
                self.assertEqual((done.returncode, done.stdout), (2, ""), limit)
                self.assertIn("the studio needs 32 threads for its connections, and the limit on processes "
                              "(ulimit -u 30) leaves room for", done.stderr)
                continue
            studio = Studio(wrapper, ["_Quor_PerlinNoise"], cwd=root)
            self.addCleanup(studio.stop)
            self.assertEqual(request(studio, "GET", "/api/state")[0], 200, limit)
            code, err = studio.stop()
            self.assertEqual(code, 0, "%s: %s" % (limit, err))
            self.assertRegex(err, r"quor: warning: the studio serves with \d+ threads instead of 768, as the limit "
                                  r"on (processes|memory) \(ulimit %s\)" % limit, limit)
            self.assertNotIn("terminate", err)
