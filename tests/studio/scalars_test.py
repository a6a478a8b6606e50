"""Number and index outputs in the studio's frames: the value quor run prints,
its kind, and its curve over the loop range for the viewer."""

import json
import struct

import studio_case
from studio_case import StudioTest, run_quor
from studio_client import WebSocket, request
from studio_process import Studio

DOCUMENT = {"patches": {
    "t": {"class": "Time", "inputs": {"Rate": 0.1, "Offset": 1}},
    "c": {"class": "Count", "inputs": {"Structure": [1, 2, 3]}},
    "n": {"class": "_Quor_PerlinNoise", "inputs": {"Iterations": 2}}},
    "outputs": ["t.Time", "c.Count", "n.Perlin Structure"]}


def bits(value):
    return struct.pack("<d", value).hex()


class ScalarOutputs(StudioTest):
    def test_frames_carry_the_value_its_kind_and_its_curve_over_the_loop(self):
        path = self.write(DOCUMENT, "scalars.json")
        studio = Studio(studio_case.QUOR, [path])
        self.addCleanup(studio.stop)
        ws = WebSocket(studio)
        self.addCleanup(ws.close)
        header, rows = ws.next_frame()
        run = json.loads(run_quor("run", path, "--time", repr(header["time"]), "--format", "json"))
        time, count, noise = header["outputs"]
        self.assertEqual((time["kind"], time["rows"], time["columns"]), ("number", 1, ["value"]))
        self.assertEqual(bits(rows["t.Time"][0][0]), bits(run["t.Time"]))
        self.assertEqual((count["kind"], rows["c.Count"]), ("index", [[3.0]]))
        self.assertNotIn("kind", noise)
        self.assertNotIn("curve", noise)

        # The curve spans the loop range, each sample what quor run gives at its time.
        loop = json.loads(request(studio, "GET", "/api/state")[2])["transport"]["loop"]
        curve = time["curve"]
        self.assertEqual((curve["times"][0], curve["times"][-1]), tuple(loop))
        self.assertEqual(len(curve["times"]), len(curve["values"]))
        middle = len(curve["times"]) // 2
        at = json.loads(run_quor("run", path, "--time", repr(curve["times"][middle]), "--format", "json"))
        self.assertEqual(bits(curve["values"][middle]), bits(at["t.Time"]))
        self.assertEqual(set(count["curve"]["values"]), {3})

        # A new loop range gives a new curve.
        status, _, _ = request(studio, "PUT", "/api/transport", body={"loop": [2, 4]})
        self.assertEqual(status, 200)
        header, _ = ws.next_frame(lambda h, r: h["outputs"][0].get("curve", {}).get("times", [0])[0] == 2)
        self.assertEqual(header["outputs"][0]["curve"]["times"][-1], 4)
