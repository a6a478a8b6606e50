"""What the studio's protocol tests share: where quor and the examples are,
and a test case with its own folder and a studio on a copy of an example,
stopped when the test ends, passed or failed."""

import json
import os
import shutil
import subprocess
import tempfile
import unittest
import urllib.parse

from studio_client import request
from studio_process import Studio

# Set by conftest.py from the command line.
QUOR = None
EXAMPLES = None


def run_quor(*args, cwd=None):
    done = subprocess.run([QUOR, *args], capture_output=True, cwd=cwd, timeout=120)
    if done.returncode != 0:
        raise AssertionError("quor %s failed: %s" % (" ".join(args), done.stderr.decode()))
    return done.stdout


def replace_file(path, text):
    """Writes as editors do: a new file renamed over the old one."""
    temporary = path + ".new~"
    with open(path + ".new~", "w") as f:
        f.write(text)
    os.replace(temporary, path)


class StudioTest(unittest.TestCase):
    def setUp(self):
        # The composition's folder sits alone in the test's own folder, so a
        # test can see that nothing was written beside it.
        self.root = tempfile.mkdtemp(prefix="quor-studio-")
        self.addCleanup(shutil.rmtree, self.root, True)
        self.folder = os.path.join(self.root, "work")
        os.mkdir(self.folder)
        with open(os.path.join(EXAMPLES, "blended-noise.json")) as f:
            self.document = json.load(f)
        self.file = os.path.join(self.folder, "blended.json")
        self.write(self.document)
        self.studio = Studio(QUOR, [self.file])
        self.addCleanup(self.studio.stop)

    def write(self, document, name=None):
        path = os.path.join(self.folder, name) if name else self.file
        replace_file(path, json.dumps(document, indent=2))
        return path

    def get(self, path, **kw):
        return request(self.studio, "GET", path, **kw)

    def put_input(self, patch, port, value):
        path = "/api/inputs/%s/%s" % (urllib.parse.quote(patch), urllib.parse.quote(port))
        status, _, body = request(self.studio, "PUT", path, body=value)
        return status, json.loads(body)

    def expected_frame(self, document, t):
        return run_quor("run", self.write(document, "expected.json"), "--time", t, "--format", "json")
