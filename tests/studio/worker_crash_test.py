"""A bundle that crashes, calls exit or hangs takes down the studio's
evaluation worker, not the server: the server answers, the state names the
patch, the last good frame stays, the next edit evaluates in a new worker as
`quor run` does, and the saved file is untouched."""

import json
import os
import shutil
import tempfile
import unittest

import studio_case
from studio_case import StudioTest, run_quor
from studio_client import WebSocket, request
from studio_process import Studio

FAULTS = os.environ.get("QUOR_RUNTIME_FAULTS_BUNDLE")
HANGS = os.environ.get("QUOR_FAULTY_BUNDLE")

# Each patch faults in execute for a negative Value.
CRASHES = [
    ("Fault Segfault", "SIGSEGV", "crashed in execute at time 0 with SIGSEGV"),
    ("Fault Bus Error", "SIGBUS", "crashed in execute at time 0 with SIGBUS"),
    ("Fault Divide", "SIGFPE", "crashed in execute at time 0 with SIGFPE"),
    ("Fault Exit", None, "ended the process in execute at time 0: a bundle may not call exit"),
]


class WorkerCrash(StudioTest):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quor-studio-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def start(self, document, plugins, *args):
        self.file = self.write(document, "faulty.json")
        with open(self.file, "rb") as f:
            self.saved = f.read()
        self.plugins = plugins
        self.studio = Studio(studio_case.QUOR, [self.file, *args], env={"QUOR_PLUGIN_PATH": plugins})
        self.addCleanup(self.studio.stop)

    def state(self):
        status, _, body = self.get("/api/state")
        self.assertEqual(status, 200)
        return json.loads(body)

    def expected(self, document):
        return run_quor("--plugins", self.plugins, "run", self.write(document, "expected.json"), "--time", "0",
                        "--format", "json")

    def assert_recovers(self, document):
        """An edit evaluates again in a new worker; the file on disk is as it was."""
        status, _, body = request(self.studio, "PUT", "/api/document", body=document)
        self.assertEqual(status, 200, body)
        status, _, frame = self.get("/api/frame?time=0")
        self.assertEqual(status, 200, frame)
        self.assertEqual(frame, self.expected(document))
        state = self.state()
        self.assertIsNone(state["evalError"])
        self.assertNotIn("crash", state)
        with open(self.file, "rb") as f:
            self.assertEqual(f.read(), self.saved)
        code, err = self.studio.stop()
        self.assertEqual(code, 0, err)

    @unittest.skipUnless(FAULTS, "QUOR_RUNTIME_FAULTS_BUNDLE names no test bundle")
    def test_a_crash_in_execute_is_reported_and_the_next_edit_evaluates_again(self):
        for patch_class, signal, words in CRASHES:
            with self.subTest(patch_class):
                document = {"patches": {"bad": {"class": patch_class, "inputs": {"Value": 1}}},
                            "outputs": ["bad.Result"]}
                self.start(document, FAULTS)
                stream = WebSocket(self.studio)
                self.addCleanup(stream.close)
                _, good = stream.next_frame()
                self.assertEqual(good, {"bad.Result": [[1.0]]})

                # The edit is kept; its frame crashes the worker.
                status, answer = self.put_input("bad", "Value", -1)
                self.assertEqual(status, 200, answer)
                state = stream.next_state(lambda s: s.get("crash") is not None)
                crash = state["crash"]
                message = 'patch "bad" (%s) %s' % (patch_class, words)
                self.assertTrue(crash["message"].startswith(message), crash["message"])
                self.assertEqual(state["evalError"], crash["message"])
                self.assertEqual((crash["patch"], crash["class"], crash["method"], crash["signal"], crash["inputs"]),
                                 ("bad", patch_class, "execute", signal, {"Value": -1}))
                self.assertTrue(state["edited"])

                # A frame request tries again, crashes again, and is answered.
                status, _, body = self.get("/api/frame?time=0")
                self.assertEqual(status, 500)
                self.assertTrue(json.loads(body)["error"].startswith(message), body)
                # A newcomer is sent the last good frame.
                late = WebSocket(self.studio)
                self.addCleanup(late.close)
                self.assertEqual(late.next_frame()[1], good)
                # The edit survived the crashes.
                status, _, body = self.get("/api/document")
                self.assertEqual(json.loads(body)["patches"]["bad"]["inputs"], {"Value": -1})

                stream.close()
                late.close()
                document["patches"]["bad"]["inputs"]["Value"] = 2
                self.assert_recovers(document)

    @unittest.skipUnless(FAULTS, "QUOR_RUNTIME_FAULTS_BUNDLE names no test bundle")
    def test_a_patch_that_crashes_whenever_it_starts_does_not_take_the_server_down(self):
        self.start({"patches": {"bad": {"class": "Fault Abort"}}, "outputs": ["bad.Result"]}, FAULTS)
        crash = self.state()["crash"]
        self.assertEqual((crash["patch"], crash["method"], crash["signal"]), ("bad", "startExecution", "SIGABRT"))
        # Every try starts a worker that crashes again, later each time.
        for _ in range(3):
            status, _, body = self.get("/api/frame?time=0")
            self.assertEqual(status, 500)
            self.assertIn('patch "bad" (Fault Abort) crashed in startExecution', json.loads(body)["error"])
        self.assertEqual(self.get("/api/transport")[0], 200)
        self.assert_recovers({"patches": {"good": {"class": "Fault Segfault", "inputs": {"Value": 3}}},
                              "outputs": ["good.Result"]})

    @unittest.skipUnless(HANGS, "QUOR_FAULTY_BUNDLE names no test bundle")
    def test_a_hang_is_stopped_and_reported(self):
        plugins = os.path.dirname(HANGS)
        document = {"patches": {"slow": {"class": "Test Hang", "inputs": {"Scale": 1}}}, "outputs": ["slow.Result"]}
        self.start(document, plugins, "--hang-limit", "1.5")
        status, answer = self.put_input("slow", "Scale", -100)  # sleeps for 4 s
        self.assertEqual(status, 200, answer)
        crash = self.state()["crash"]
        self.assertTrue(crash["message"].startswith(
            'patch "slow" (Test Hang) hung in execute at time 0: no answer within 1.5 s'), crash["message"])
        self.assertEqual((crash["patch"], crash["inputs"]), ("slow", {"Scale": -100}))
        document["patches"]["slow"]["inputs"]["Scale"] = 3
        self.assert_recovers(document)


if __name__ == "__main__":
    unittest.main()
