"""A page's preview: an output port of a patch, shown in that page's frames
beside the published outputs, never in another page's and never in the file."""

import json
import os
import struct

import studio_case
from studio_case import StudioTest, run_quor
from studio_client import WebSocket, request


def bits(rows):
    return [struct.pack("<%dd" % len(r), *r).hex() for r in rows]


class Preview(StudioTest):
    def open_stream(self):
        ws = WebSocket(self.studio)
        self.addCleanup(ws.close)
        ws.send(json.dumps({"ack": 0}))
        return ws, ws.next_state()["stream"]

    def preview(self, body):
        status, _, answer = request(self.studio, "PUT", "/api/preview", body=body)
        return status, json.loads(answer)

    def next_frame(self, ws, accept=lambda header, rows: True):
        """The next frame accept takes; every frame read is acknowledged, so the stream stays paced."""
        while True:
            header, rows = ws.next_frame()
            ws.send(json.dumps({"ack": header["frame"]}))
            if accept(header, rows):
                return header, rows

    def test_a_preview_reaches_only_the_page_that_asked_and_is_never_saved(self):
        with open(self.file, "rb") as f:
            saved_before = f.read()
        first, first_id = self.open_stream()
        other, other_id = self.open_stream()
        self.assertNotEqual(first_id, other_id)
        self.next_frame(first)
        self.next_frame(other)

        # The patch's first output unless a port is named; its key and its name as the page shows it.
        status, answer = self.preview({"stream": first_id, "patch": "drift"})
        self.assertEqual(status, 200, answer)
        self.assertEqual(answer["preview"], {"patch": "drift", "port": "outputStructure",
                                             "name": "drift.Perlin Structure", "kind": "structure"})
        header, rows = self.next_frame(first, lambda h, r: len(h["outputs"]) == 2)
        published, preview = header["outputs"]
        self.assertEqual(published["name"], "mix.Result")
        self.assertNotIn("preview", published)
        self.assertEqual((preview["name"], preview["preview"], preview["columns"]),
                         ("drift.Perlin Structure", True, ["X", "Y", "Z"]))
        # The values are those quor run gives when the port is published.
        expected = dict(self.document, outputs=["drift.Perlin Structure"])
        run = json.loads(self.expected_frame(expected, repr(header["time"])))
        self.assertEqual(bits(rows["drift.Perlin Structure"]),
                         bits([[m["X"], m["Y"], m["Z"]] for m in run["drift.Perlin Structure"].values()]))

        # Every frame after a change shows it there, and only there.
        status, _, _ = request(self.studio, "PUT", "/api/transport", body={"time": 2.5})
        self.assertEqual(status, 200)
        header, _ = self.next_frame(first, lambda h, r: h["time"] == 2.5)
        self.assertEqual([o["name"] for o in header["outputs"]], ["mix.Result", "drift.Perlin Structure"])
        header, _ = self.next_frame(other, lambda h, r: h["time"] == 2.5)
        self.assertEqual([o["name"] for o in header["outputs"]], ["mix.Result"])

        # The other page's preview is its own; the first keeps its.
        status, answer = self.preview({"stream": other_id, "patch": "noise", "port": "Perlin Structure"})
        self.assertEqual(status, 200, answer)
        header, _ = self.next_frame(other, lambda h, r: len(h["outputs"]) == 2)
        self.assertEqual(header["outputs"][1]["name"], "noise.Perlin Structure")
        status, _, _ = request(self.studio, "PUT", "/api/transport", body={"time": 3})
        header, _ = self.next_frame(first, lambda h, r: h["time"] == 3)
        self.assertEqual([o["name"] for o in header["outputs"]], ["mix.Result", "drift.Perlin Structure"])

        # An export of it is what quor run writes when it is published.
        status, _, ply = self.get("/api/export?format=ply&output=drift.Perlin%20Structure&view=&time=2.5")
        self.assertEqual(status, 200, ply)
        self.assertEqual(ply, run_quor("run", self.write(expected, "expected.json"), "--time", "2.5", "--format", "ply"))

        # Nothing of it is the document's: not edited, not in the answer of
        # /api/document, not written by a save.
        state = json.loads(self.get("/api/state")[2])
        self.assertFalse(state["edited"])
        self.assertEqual(json.loads(self.get("/api/document")[2]), self.document)
        status, _, _ = request(self.studio, "POST", "/api/save", body={})
        self.assertEqual(status, 200)
        with open(self.file, "rb") as f:
            self.assertEqual(json.loads(f.read()), json.loads(saved_before))

        # Stopped, the page's frames are as before.
        status, answer = self.preview({"stream": first_id, "patch": None})
        self.assertEqual((status, answer), (200, {"preview": None}))
        header, _ = self.next_frame(first, lambda h, r: len(h["outputs"]) == 1)
        self.assertEqual(header["outputs"][0]["name"], "mix.Result")

    def test_a_scalar_previews_with_its_curve_and_a_removed_patch_says_so(self):
        document = {"patches": {"t": {"class": "Time", "inputs": {"Rate": 0.1}},
                                "n": {"class": "_Quor_PerlinNoise", "inputs": {"Iterations": 3}}},
                    "outputs": []}
        ws, stream = self.open_stream()
        self.assertEqual(request(self.studio, "PUT", "/api/document", body=document)[0], 200)
        self.next_frame(ws, lambda h, r: h["outputs"] == [])  # nothing published: no output
        self.assertEqual(self.preview({"stream": stream, "patch": "t"})[0], 200)
        header, rows = self.next_frame(ws, lambda h, r: len(h["outputs"]) == 1)
        time = header["outputs"][0]
        self.assertEqual((time["name"], time["kind"], time["rows"]), ("t.Time", "number", 1))
        self.assertEqual(len(time["curve"]["times"]), len(time["curve"]["values"]))
        self.assertGreater(len(time["curve"]["times"]), 2)
        run = json.loads(self.expected_frame(dict(document, outputs=["t.Time"]), repr(header["time"])))
        self.assertEqual(bits(rows["t.Time"]), bits([[run["t.Time"]]]))

        # Removed, the patch's preview says why it shows nothing.
        status, _, _ = request(self.studio, "DELETE", "/api/patches/t", body={})
        self.assertEqual(status, 200)
        header, _ = self.next_frame(ws, lambda h, r: h["outputs"] and "error" in h["outputs"][0])
        self.assertEqual(header["outputs"][0], {"name": "t.outputTime", "preview": True,
                                                "error": 'no patch named "t"'})

    def test_a_macro_uses_output_previews_as_the_same_output_published(self):
        self.write(self.document, "blend.json")
        document = {"patches": {"low": {"file": "blend.json", "inputs": {"Blend": 0.2}}},
                    "outputs": {"low": "low.mix.Result"}}
        ws, stream = self.open_stream()
        self.assertEqual(request(self.studio, "PUT", "/api/document", body=document)[0], 200)
        status, answer = self.preview({"stream": stream, "patch": "low"})
        self.assertEqual(status, 200, answer)
        self.assertEqual(answer["preview"]["name"], "low.mix.Result")
        header, rows = self.next_frame(ws, lambda h, r: len(h["outputs"]) == 2)
        self.assertEqual([o["name"] for o in header["outputs"]], ["low", "low.mix.Result"])
        self.assertEqual(bits(rows["low.mix.Result"]), bits(rows["low"]))

    def test_bad_previews_are_refused_in_the_studios_words(self):
        _, stream = self.open_stream()
        cases = [
            ({"stream": stream, "patch": "nothing"}, 404, 'no patch named "nothing"'),
            ({"stream": stream, "patch": "noise", "port": "Shine"}, 404, 'noise: no port named "Shine"'),
            ({"stream": stream, "patch": "noise", "port": "Seed"}, 400,
             "noise.Seed: is an input port; a preview shows an output"),
            ({"stream": stream + 100, "patch": "noise"}, 404,
             "no stream %d is open: a page previews on its own stream" % (stream + 100)),
            ({"patch": "noise"}, 400, None),
            ({"stream": stream, "patch": 3}, 400, None),
            ({"stream": stream, "patch": "noise", "colour": "red"}, 400, None),
        ]
        for body, status, message in cases:
            with self.subTest(body=body):
                got, answer = self.preview(body)
                self.assertEqual(got, status, answer)
                if message:
                    self.assertEqual(answer["error"], message)
                else:
                    self.assertIn("a preview is {", answer["error"])
