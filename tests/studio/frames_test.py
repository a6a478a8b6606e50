"""Frames from the studio equal `quor run` byte for byte, for compositions and
single patches; bad values are refused and change nothing."""

import json

import os
import subprocess
import tempfile

import studio_case
from studio_case import StudioTest, run_quor
from studio_client import WebSocket, request
from studio_process import Studio


class FramesEqualQuorRun(StudioTest):
    def test_first_line_is_the_url(self):
        self.assertRegex(self.studio.first_line, r"^quor studio: http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{64}\n$")

    def test_set_inputs_then_frame_is_quor_run_byte_for_byte(self):
        status, answer = self.put_input("noise", "Seed", 42)
        self.assertEqual((status, answer["warnings"], answer["value"]), (200, [], 42))
        # Out of range: clamped with the warning quor run gives, naming the port.
        status, answer = self.put_input("drift", "inputIterations", 20000)
        self.assertEqual(status, 200)
        self.assertEqual(answer["value"], 10000)
        self.assertEqual(len(answer["warnings"]), 1)
        self.assertIn("drift.Iterations", answer["warnings"][0])
        self.assertIn("maximum", answer["warnings"][0])
        status, answer = self.put_input("mix", "Operand", "+")
        self.assertEqual(status, 200)

        document = json.loads(json.dumps(self.document))
        document["patches"]["noise"]["inputs"]["Seed"] = 42
        document["patches"]["drift"]["inputs"]["Iterations"] = 20000
        document["patches"]["mix"]["inputs"]["Operand"] = "+"
        for t in ["0", "0.75", "3.25"]:
            status, headers, body = self.get("/api/frame?time=" + t)
            self.assertEqual(status, 200)
            self.assertEqual(body, self.expected_frame(document, t), "at time " + t)

    def test_bad_values_are_refused_and_change_nothing(self):
        before = self.get("/api/frame?time=1")[2]
        cases = [("noise", "Seed", "seven", 400, "not a whole number"),
                 ("noise", "Frequency", [1, 2], 400, "expected a number"),
                 ("mix", "Structure_A", [[1, 2, 3]], 400, "wire"),
                 ("noise", "Perlin Structure", 1, 400, "output port"),
                 ("nobody", "Seed", 1, 404, "no patch"),
                 ("noise", "Colour", 1, 404, "no port")]
        for patch, port, value, status, text in cases:
            got, answer = self.put_input(patch, port, value)
            self.assertEqual(got, status, (patch, port, answer))
            self.assertIn(text, answer["error"])
        status, _, body = request(self.studio, "PUT", "/api/inputs/noise/Seed", body=b"{not json")
        self.assertEqual(status, 400)
        self.assertIn(":1:", json.loads(body)["error"])
        self.assertEqual(self.get("/api/frame?time=1")[2], before)
        self.assertEqual(self.get("/api/frame?time=soon")[0], 400)

    def test_stream_frame_holds_the_same_doubles(self):
        ws = WebSocket(self.studio)
        self.addCleanup(ws.close)
        ws.next_frame()
        self.put_input("noise", "Seed", 9)
        header, rows = ws.next_frame(lambda h, r: True)
        json_frame = json.loads(self.get("/api/frame?time=%r" % header["time"])[2])
        self.assertEqual([o["name"] for o in header["outputs"]], ["mix.Result"])
        self.assertEqual(header["outputs"][0]["columns"], ["X", "Y", "Z"])
        expected = [[m["X"], m["Y"], m["Z"]] for m in json_frame["mix.Result"].values()]
        self.assertEqual(rows["mix.Result"], expected)

    def test_frame_warnings_are_quor_runs_in_the_stream_and_the_state(self):
        # NaN and infinities in both outputs, and unequal member counts.
        document = {"patches": {
            "n": {"class": "_Quor_PerlinNoise", "inputs": {"Iterations": 3, "Min": -1e308, "Max": 1e308}},
            "m": {"class": "_Quor_MATH_3DStructure", "inputs": {"Structure_B": [[1, 2, 3], [4, 5, 6]]}}},
            "wires": [{"from": "n.Perlin Structure", "to": "m.Structure_A"}],
            "outputs": ["n.Perlin Structure", "m.Result"]}

        def run_warnings(document):
            done = subprocess.run([studio_case.QUOR, "run", self.write(document, "expected.json"), "--time", "0",
                                   "--format", "json"], capture_output=True, timeout=120, check=True)
            return [line.removeprefix("quor: warning: ") for line in done.stderr.decode().splitlines()]

        warned = run_warnings(document)
        self.assertEqual(len(warned), 3, warned)
        studio = Studio(studio_case.QUOR, [self.write(document, "warned.json")])
        self.addCleanup(studio.stop)
        ws = WebSocket(studio)
        self.addCleanup(ws.close)
        header, _ = ws.next_frame(lambda h, r: h["time"] == 0)
        self.assertEqual(header["warnings"], warned)
        state = lambda: json.loads(request(studio, "GET", "/api/state")[2])["warnings"]
        self.assertEqual(state(), warned)
        # A finite range leaves the count warning alone, in the next frame and the state.
        status, _, _ = request(studio, "PUT", "/api/inputs/n/Max", body=1)
        self.assertEqual(status, 200)
        document["patches"]["n"]["inputs"]["Max"] = 1
        fixed = run_warnings(document)
        self.assertEqual([w.split(":")[0] for w in fixed], ["m"])
        header, _ = ws.next_frame(lambda h, r: h["warnings"] != warned)
        self.assertEqual(header["warnings"], fixed)
        self.assertEqual(state(), fixed)

    def test_composition_lists_patches_ports_wires_and_values(self):
        status, _, body = self.get("/api/composition")
        c = json.loads(body)
        self.assertEqual([p["name"] for p in c["patches"]], ["noise", "drift", "mix"])
        seed = next(p for p in c["patches"][0]["ports"] if p["key"] == "inputSeed")
        self.assertEqual((seed["name"], seed["kind"], seed["min"], seed["max"], seed["value"]),
                         ("Seed", "index", 1, 100000, 7))
        mix = {p["key"]: p for p in c["patches"][2]["ports"]}
        self.assertEqual(mix["inputStructureA"]["wire"], "noise.Perlin Structure")
        self.assertEqual(mix["inputOperand"]["menu"][10], "lerp")
        self.assertEqual(len(c["wires"]), 2)


class SinglePatches(StudioTest):
    def test_every_class_opens_as_a_single_patch_and_runs_as_its_document(self):
        cases = [
            ["_Quor_PerlinNoise", "Seed=7", "Iterations=5"],
            ["_Quor_MATH_3DStructure", "Operand=+", "Structure_A=[[1,2,3]]", "Structure_B=[[4,5,6]]"],
            ["_Quor_MATH_1DStructure", "Operand=x", "Structure_A=[1,2]", "Structure_B=[3,4]"],
        ]
        for args in cases:
            with self.subTest(args[0]):
                folder = tempfile.mkdtemp(dir=self.root)
                studio = Studio(studio_case.QUOR, args, cwd=folder)
                self.addCleanup(studio.stop)
                status, _, composition = request(studio, "GET", "/api/composition")
                self.assertEqual(status, 200, composition)
                patch = json.loads(composition)["patches"][0]
                self.assertEqual(patch["displayName"], args[0])
                status, _, frame = request(studio, "GET", "/api/frame?time=0")
                self.assertEqual(status, 200, frame)
                saved = os.path.join(folder, "saved.json")
                with open(saved, "wb") as f:
                    f.write(request(studio, "GET", "/api/document")[2])
                self.assertEqual(frame, run_quor("run", saved, "--time", "0", "--format", "json"))
