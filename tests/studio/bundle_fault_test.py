"""A bundle that throws something that is not an exception: the studio
reports it by the patch's name and stays up, and the next edit evaluates."""

import json
import os
import shutil
import tempfile
import unittest

import studio_case
from studio_case import StudioTest, run_quor
from studio_process import Studio

FAULTS = os.environ.get("QUOR_RUNTIME_FAULTS_BUNDLE")


@unittest.skipUnless(FAULTS, "QUOR_RUNTIME_FAULTS_BUNDLE names no test bundle")
class BundleFault(StudioTest):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quor-studio-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        self.document = {"patches": {"bad": {"class": "Fault Throw", "inputs": {"Value": -1}}},
                         "outputs": ["bad.Result"]}
        self.file = self.write(self.document, "throw.json")
        self.studio = Studio(studio_case.QUOR, [self.file], env={"QUOR_PLUGIN_PATH": FAULTS})
        self.addCleanup(self.studio.stop)

    def test_a_throw_of_what_is_not_an_exception_is_reported_and_the_studio_lives_on(self):
        status, _, body = self.get("/api/frame?time=0")
        self.assertEqual(status, 500)
        words = "bad: evaluation failed: the patch threw the int 42, which is not an exception"
        self.assertEqual(json.loads(body)["error"], words)
        status, _, body = self.get("/api/state")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["evalError"], words)

        status, answer = self.put_input("bad", "Value", 1)
        self.assertEqual(status, 200, answer)
        status, _, frame = self.get("/api/frame?time=0")
        self.assertEqual(status, 200)
        self.document["patches"]["bad"]["inputs"]["Value"] = 1
        expected = run_quor("--plugins", FAULTS, "run", self.write(self.document, "expected.json"), "--time", "0",
                            "--format", "json")
        self.assertEqual(frame, expected)
        code, err = self.studio.stop()
        self.assertEqual(code, 0, err)
