"""A bundle that crashes, calls exit or hangs takes down the studio's
evaluation worker, not the server: the server answers, the state names the
patch, the last good frame stays, the next edit evaluates in a new worker as
`quor run` does, and the saved file is untouched."""

import json
import os
import shutil
import signal
import tempfile
import threading
import time
import unittest

import studio_case
from studio_case import StudioTest, run_quor
from studio_client import WebSocket, request
from studio_process import Studio

FAULTS = os.environ.get("QUOR_RUNTIME_FAULTS_BUNDLE")
HANGS = os.environ.get("QUOR_FAULTY_BUNDLE")
# Fault Stack Overflow, Fault Fork Crash and Fault Hang: they fault for a
# negative Value, or at a time of 1000 or later.
PROCESS = os.environ.get("QUOR_PROCESS_FAULTS_BUNDLE")

# Each patch faults in execute for a negative Value.
CRASHES = [
    ("Fault Segfault", "SIGSEGV", "crashed in execute at time 0 with SIGSEGV"),
    ("Fault Bus Error", "SIGBUS", "crashed in execute at time 0 with SIGBUS"),
    ("Fault Divide", "SIGFPE", "crashed in execute at time 0 with SIGFPE"),
    ("Fault Exit", None, "ended the process in execute at time 0: a bundle may not call exit"),
    ("Fault Stack Overflow", "SIGSEGV", "crashed in execute at time 0 with SIGSEGV (segmentation fault)"),
]


def alive(pid):
    """A zombie is not alive: it ran to its end and waits for its parent."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (FileNotFoundError, ProcessLookupError):
        return False


def wait_for(condition, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


class WorkerCrash(StudioTest):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quor-studio-")
        self.addCleanup(shutil.rmtree, self.folder, True)

    def start(self, document, plugins, *args):
        self.file = self.write(document, "faulty.json")
        with open(self.file, "rb") as f:
            self.saved = f.read()
        self.plugins = plugins
        self.pid_file = os.path.join(self.folder, "fault.pid")
        self.studio = Studio(studio_case.QUOR, [self.file, *args],
                             env={"QUOR_PLUGIN_PATH": plugins, "QUOR_FAULT_PID_FILE": self.pid_file})
        self.addCleanup(self.studio.stop)

    def noted_pid(self):
        """The pid the faulting patch wrote, once it has."""
        self.assertTrue(wait_for(lambda: os.path.exists(self.pid_file)), "the patch wrote no pid")
        with open(self.pid_file) as f:
            return int(f.read())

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

    @unittest.skipUnless(FAULTS and PROCESS, "QUOR_RUNTIME_FAULTS_BUNDLE names no test bundle")
    def test_a_crash_in_execute_is_reported_and_the_next_edit_evaluates_again(self):
        for patch_class, signal_name, words in CRASHES:
            with self.subTest(patch_class):
                document = {"patches": {"bad": {"class": patch_class, "inputs": {"Value": 1}}},
                            "outputs": ["bad.Result"]}
                self.start(document, FAULTS + ":" + PROCESS)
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
                                 ("bad", patch_class, "execute", signal_name, {"Value": -1}))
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


    @unittest.skipUnless(PROCESS, "QUOR_PROCESS_FAULTS_BUNDLE names no test bundle")
    def test_a_crash_after_a_fork_is_reported_as_a_crash_and_the_child_is_ended(self):
        # The child holds every descriptor of the worker: only the process tells that the worker ended.
        document = {"patches": {"bad": {"class": "Fault Fork Crash"}}, "outputs": ["bad.Result"]}
        self.start(document, PROCESS, "--hang-limit", "120")
        status, _, body = self.get("/api/frame?time=1000")
        self.assertEqual(status, 500)
        self.assertTrue(json.loads(body)["error"].startswith(
            'patch "bad" (Fault Fork Crash) crashed in execute at time 1000 with SIGSEGV'), body)
        child = self.noted_pid()
        self.assertTrue(wait_for(lambda: not alive(child)), "the bundle's child outlived the worker")
        self.assertEqual(self.get("/api/frame?time=0")[0], 200)

    @unittest.skipUnless(PROCESS, "QUOR_PROCESS_FAULTS_BUNDLE names no test bundle")
    def test_a_hang_within_a_call_is_stopped_and_a_kill_from_outside_names_the_patch(self):
        document = {"patches": {"slow": {"class": "Fault Hang"}}, "outputs": ["slow.Result"]}
        self.start(document, PROCESS, "--hang-limit", "1.5")
        # Deaf to alarms: only the server's own limit stops it.
        status, _, body = self.get("/api/frame?time=1000")
        self.assertEqual(status, 500)
        self.assertTrue(json.loads(body)["error"].startswith(
            'patch "slow" (Fault Hang) hung in execute at time 1000: no answer within 1.5 s'), body)
        self.assertEqual(self.get("/api/frame?time=0")[0], 200)

        # Killed from outside while it hangs in the frame after an edit; the
        # edit's answer waits for that frame.
        self.studio.stop()
        os.remove(self.pid_file)
        self.start(document, PROCESS, "--hang-limit", "120")
        stream = WebSocket(self.studio)
        self.addCleanup(stream.close)
        stream.next_frame()
        answers = []
        edit = threading.Thread(target=lambda: answers.append(self.put_input("slow", "Value", -1)[0]))
        edit.start()
        os.kill(self.noted_pid(), signal.SIGKILL)
        edit.join()
        self.assertEqual(answers, [200])
        crash = stream.next_state(lambda s: s.get("crash") is not None)["crash"]
        self.assertEqual(crash["message"],
                         'patch "slow" (Fault Hang) crashed in execute at time 0 with SIGKILL (killed)')
        self.assertEqual((crash["patch"], crash["method"], crash["signal"]), ("slow", "execute", "SIGKILL"))

    @unittest.skipUnless(PROCESS, "QUOR_PROCESS_FAULTS_BUNDLE names no test bundle")
    def test_a_crash_in_a_call_reaches_every_open_stream(self):
        document = {"patches": {"bad": {"class": "Fault Stack Overflow"}}, "outputs": ["bad.Result"]}
        self.start(document, PROCESS)
        streams = [WebSocket(self.studio) for _ in range(2)]
        for stream in streams:
            self.addCleanup(stream.close)
            stream.next_frame()
        self.assertEqual(self.get("/api/frame?time=1000")[0], 500)
        for stream in streams:
            crash = stream.next_state(lambda s: s.get("crash") is not None)["crash"]
            self.assertEqual((crash["patch"], crash["method"], crash["time"], crash["signal"]),
                             ("bad", "execute", "1000", "SIGSEGV"))

    @unittest.skipUnless(PROCESS, "QUOR_PROCESS_FAULTS_BUNDLE names no test bundle")
    def test_workers_crash_and_start_again_while_other_clients_are_served(self):
        document = {"patches": {"bad": {"class": "Fault Stack Overflow"}}, "outputs": ["bad.Result"]}
        self.start(document, PROCESS)
        stop = threading.Event()
        answers, failures = [], []

        def client():
            while not stop.is_set():
                for path in ("/api/state", "/api/document", "/api/composition"):
                    try:
                        answers.append(self.get(path)[0])
                    except Exception as e:  # a call not answered within the client's 60 s
                        failures.append(repr(e))
                        return

        clients = [threading.Thread(target=client) for _ in range(4)]
        for c in clients:
            c.start()
        try:
            for _ in range(8):
                self.assertEqual(self.get("/api/frame?time=1000")[0], 500)  # crashes the worker
                self.assertEqual(self.get("/api/frame?time=0")[0], 200)  # a new worker answers
        finally:
            stop.set()
            for c in clients:
                c.join()
        self.assertEqual(failures, [])
        self.assertTrue(answers and set(answers) <= {200, 500}, set(answers))


if __name__ == "__main__":
    unittest.main()
