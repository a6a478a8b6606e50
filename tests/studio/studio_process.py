"""Starts `quor studio` on 127.0.0.1, port 0, and stops it: shared by the
studio's protocol and browser tests."""

import atexit
import os
import shutil
import signal
import subprocess
import tempfile
import threading
import urllib.parse

# The studios' own state (their drafts) in a folder of the tests', never the
# user's: one for every studio of this process, each draft named by its file.
STATE = tempfile.mkdtemp(prefix="quor-studio-state-")
atexit.register(shutil.rmtree, STATE, True)


class Studio:
    def __init__(self, quor, args, cwd=None, env=None):
        environment = dict(os.environ)
        environment["XDG_STATE_HOME"] = STATE
        environment.update(env or {})
        self.process = subprocess.Popen(
            [quor, "studio", *args, "--port", "0"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd, env=environment, text=True)
        line = self._first_line(timeout=60)
        if not line.startswith("quor studio: "):
            _, stderr = self.stop()
            raise RuntimeError("quor studio printed %r; stderr: %s" % (line, stderr))
        self.url = line[len("quor studio: "):].strip()
        parts = urllib.parse.urlsplit(self.url)
        self.host, self.port = parts.hostname, parts.port
        self.token = urllib.parse.parse_qs(parts.query)["token"][0]
        self.first_line = line

    def _first_line(self, timeout):
        result = []
        reader = threading.Thread(target=lambda: result.append(self.process.stdout.readline()))
        reader.daemon = True
        reader.start()
        reader.join(timeout)
        return result[0] if result else ""

    def stop(self, sig=signal.SIGINT, timeout=60):
        """Interrupts the studio; answers its exit code and standard error.
        Stopping again answers the same."""
        if self.process.stderr.closed:
            return self.process.returncode, self.stderr
        if self.process.poll() is None:
            self.process.send_signal(sig)
        try:
            self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        self.stderr = self.process.stderr.read()
        self.process.stdout.close()
        self.process.stderr.close()
        return self.process.returncode, self.stderr
