"""The studio and its files: saving, and reloading on edits of the composition
and the @files it reads."""

import json
import os
import shutil

import studio_case
from studio_case import StudioTest, replace_file, run_quor
from studio_client import WebSocket, request
from studio_process import Studio


class Saving(StudioTest):
    def test_save_writes_the_edits_atomically_and_only_in_the_folder(self):
        self.put_input("noise", "Octaves", 6)
        status, _, body = request(self.studio, "POST", "/api/save", body={})
        self.assertEqual(status, 200, body)
        with open(self.file) as f:
            saved = json.load(f)
        self.assertEqual(saved["patches"]["noise"]["inputs"]["Octaves"], 6)
        self.assertEqual(list(saved["patches"]), ["noise", "drift", "mix"])
        self.assertEqual(run_quor("run", self.file, "--time", "2", "--format", "json"),
                         self.get("/api/frame?time=2")[2])

        status, _, _ = request(self.studio, "POST", "/api/save", body={"file": "copy.json"})
        self.assertEqual(status, 200)
        self.assertTrue(os.path.isfile(os.path.join(self.folder, "copy.json")))
        for name, status in [("copy.json", 409), ("../outside.json", 400), ("/tmp/x.json", 400),
                             (".hidden.json", 400), ("notes.txt", 400)]:
            got, _, body = request(self.studio, "POST", "/api/save", body={"file": name})
            self.assertEqual(got, status, (name, body))
        self.assertFalse(os.path.exists(os.path.join(os.path.dirname(self.folder), "outside.json")))
        leftovers = [n for n in os.listdir(self.folder) if n not in ("blended.json", "copy.json")]
        self.assertEqual(leftovers, [])


class LiveFiles(StudioTest):
    def test_editing_the_file_gives_a_new_frame(self):
        ws = WebSocket(self.studio)
        self.addCleanup(ws.close)
        _, first = ws.next_frame()
        self.document["patches"]["noise"]["inputs"]["Seed"] = 1234
        self.write(self.document)
        _, rows = ws.next_frame(lambda h, r: r != first)
        self.assertNotEqual(rows, first)
        self.assertEqual(self.get("/api/frame?time=0")[2], self.expected_frame(self.document, "0"))

    def test_editing_an_at_file_gives_a_new_frame(self):
        shutil.copytree(os.path.join(studio_case.EXAMPLES, "data"), os.path.join(self.folder, "data"))
        shutil.copy(os.path.join(studio_case.EXAMPLES, "price-list.json"), self.folder)
        composition = os.path.join(self.folder, "price-list.json")
        studio = Studio(studio_case.QUOR, [composition])
        self.addCleanup(studio.stop)
        ws = WebSocket(studio)
        self.addCleanup(ws.close)
        _, first = ws.next_frame()
        prices = os.path.join(self.folder, "data", "prices.json")
        with open(prices) as f:
            values = json.load(f)
        values[0] += 1000
        replace_file(prices, json.dumps(values))
        _, rows = ws.next_frame(lambda h, r: r != first)
        self.assertNotEqual(rows, first)
        self.assertEqual(request(studio, "GET", "/api/frame?time=0")[2],
                         run_quor("run", composition, "--time", "0", "--format", "json"))

    def test_a_broken_edit_reports_line_and_column_and_the_server_stays_up(self):
        ws = WebSocket(self.studio)
        self.addCleanup(ws.close)
        ws.next_frame()
        good = self.get("/api/frame?time=0.5")[2]
        replace_file(self.file, '{\n  "patches": {\n    "noise": { "class": "_Quor_PerlinNoise", }\n')
        state = ws.next_state(lambda s: s["error"] is not None)
        self.assertEqual(state["error"]["line"], 3)
        self.assertIn("column", state["error"])
        status, _, body = self.get("/api/composition")
        self.assertEqual(status, 200)
        self.assertEqual(json.loads(body)["error"]["line"], 3)
        self.assertEqual(self.get("/api/frame?time=0.5")[2], good, "the last good composition stays")
        # A composition that reads as JSON but does not check is an error too.
        self.document["patches"]["noise"]["class"] = "NoSuchPatch"
        self.write(self.document)
        state = ws.next_state(lambda s: s["error"] is not None and "NoSuchPatch" in s["error"]["message"])
        self.document["patches"]["noise"]["class"] = "_Quor_PerlinNoise"
        self.write(self.document)
        ws.next_state(lambda s: s["error"] is None)
