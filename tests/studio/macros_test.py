"""Macros in the studio: grouping patches into a macro and expanding it
again are edits that keep every frame as it was; a use shows as one patch
with the macro's published ports, takes values and wires on them, and a
macro file it uses is watched."""

import json
import os
import signal
import socket
import time
import types
import urllib.parse

import studio_case
from changes_test import reversed_change
from studio_case import StudioTest, replace_file, run_quor
from studio_client import WebSocket, request
from studio_process import Studio


def graph(document):
    """Patches and wires, apart from order and places."""
    return (document["patches"], sorted((w["from"], w["to"]) for w in document.get("wires", [])),
            document.get("outputs"))


class Macros(StudioTest):
    def call(self, method, path, body=None, studio=None):
        status, _, answer = request(studio or self.studio, method, path, body=body)
        return status, json.loads(answer)

    def doc(self, studio=None):
        return json.loads(request(studio or self.studio, "GET", "/api/document")[2])

    def test_a_published_port_renamed_follows_into_every_use_and_undoes(self):
        self.assertEqual(self.call("POST", "/api/group", {"patches": ["noise", "drift"]})[0], 200)
        status, answer = self.call("POST", "/api/patches", {"macro": "group", "inputs": {"Seed A": 3}})
        self.assertEqual(status, 200, answer)
        self.assertEqual(self.call("PUT", "/api/outputs", {"outputs": ["mix.Result", "group2.Perlin Structure"]})[0], 200)
        grouped = request(self.studio, "GET", "/api/document")[2]
        frame = self.get("/api/frame?time=1.5")[2]
        changes = []
        for port, name in [("Seed A", "First seed"), ("Perlin Structure", "Cloud")]:
            status, answer = self.call("PUT", "/api/macros/group/ports/" + urllib.parse.quote(port), {"name": name})
            self.assertEqual(status, 200, answer)
            changes.append(answer["change"])
        doc = self.doc()
        self.assertEqual(list(doc["macros"]["group"]["inputs"])[0], "First seed")
        self.assertIn("Cloud", doc["macros"]["group"]["outputs"])
        self.assertEqual(doc["patches"]["group2"]["inputs"], {"First seed": 3})
        self.assertIn({"from": "group.Cloud", "to": "mix.Structure_A"}, doc["wires"])
        # The output published from the second use keeps its name, now naming the renamed port.
        self.assertEqual(doc["outputs"], {"mix.Result": "mix.Result", "group2.Perlin Structure": "group2.Cloud"})
        self.assertEqual(self.get("/api/frame?time=1.5")[2], frame)
        # The saved file runs as before the rename.
        self.assertEqual(self.call("POST", "/api/save", {})[0], 200)
        self.assertEqual(run_quor("run", self.file, "--time", "1.5", "--format", "json"), frame)
        # Refusals change nothing.
        for port, body, status, words in [
                ("Nope", {"name": "x"}, 404, "publishes no port named"),
                ("Cloud", {"name": "Seed B"}, 409, "has a port named"),
                ("Cloud", {"name": ""}, 400, "cannot be empty"),
                ("Cloud", {"title": "x"}, 400, "unknown key")]:
            answer = self.call("PUT", "/api/macros/group/ports/" + urllib.parse.quote(port), body)
            self.assertEqual(answer[0], status, answer)
            self.assertIn(words, answer[1]["error"])
        self.assertEqual(self.call("PUT", "/api/macros/nope/ports/Cloud", {"name": "x"})[0], 404)
        # Undone as the page undoes, last first, the document is the grouped
        # one again, byte for byte: renamed ports go back to their places.
        for change in reversed(changes):
            status, answer = self.call("PATCH", "/api/document", {"change": reversed_change(change)})
            self.assertEqual(status, 200, answer)
        self.assertEqual(request(self.studio, "GET", "/api/document")[2], grouped)

    def test_group_then_expand_keeps_the_frames_and_gives_the_graph_back(self):
        before = self.get("/api/frame?time=1.5")[2]
        original = self.doc()
        status, answer = self.call("POST", "/api/group", {"patches": ["noise", "drift"]})
        self.assertEqual(status, 200, answer)
        self.assertEqual(answer["name"], "group")
        self.assertEqual(self.get("/api/frame?time=1.5")[2], before)
        state = json.loads(self.get("/api/composition")[2])
        use = next(p for p in state["patches"] if p["name"] == "group")
        self.assertEqual(use["macro"], "group")
        self.assertEqual([(p["key"], p["input"]) for p in use["ports"]],
                         [("Seed A", True), ("Seed B", True), ("Perlin Structure", False), ("outputStructure", False)])
        self.assertEqual(next(p for p in use["ports"] if p["key"] == "Seed A")["value"], 7)
        self.assertIn({"from": {"patch": "group", "port": "Perlin Structure"},
                       "to": {"patch": "mix", "port": "inputStructureA"},
                       "text": "group.Perlin Structure -> mix.Structure_A"}, state["wires"])
        # The palette offers the macro, its inside shows as a composition,
        # and a second use of it is a patch like any other.
        classes = json.loads(self.get("/api/classes")[2])
        self.assertEqual([(m["macro"], len(m["ports"])) for m in classes["macros"]], [("group", 4)])
        inside = json.loads(self.get("/api/macro?name=group")[2])
        self.assertEqual(([p["name"] for p in inside["patches"]], inside["readOnly"]), (["noise", "drift"], False))
        self.assertEqual(self.get("/api/macro?name=nope")[0], 404)
        status, answer = self.call("POST", "/api/patches", {"macro": "group", "inputs": {"Seed A": 3}})
        self.assertEqual((status, answer.get("name")), (200, "group2"), answer)
        self.assertEqual(self.call("DELETE", "/api/patches/group2", {})[0], 200)
        # A constant inside the macro, for every use; refusals name what is missing.
        status, answer = self.call("PUT", "/api/macros/group/inputs/noise/Seed", 11)
        self.assertEqual(status, 200, answer)
        self.assertEqual(self.doc()["macros"]["group"]["patches"]["noise"]["inputs"]["Seed"], 11)
        self.assertEqual(self.call("PUT", "/api/macros/group/inputs/noise/Seed", 7)[0], 200)
        for path, words in [("/api/macros/nope/inputs/noise/Seed", "no macro named"),
                            ("/api/macros/group/inputs/nope/Seed", "no patch named"),
                            ("/api/macros/group/inputs/noise/Nope", "has no input")]:
            status, answer = self.call("PUT", path, 1)
            self.assertEqual(status, 404, answer)
            self.assertIn(words, answer["error"])
        self.assertEqual(self.call("PUT", "/api/macros/group/inputs/noise/Seed", -5)[0], 400)
        # The saved file runs as the studio shows it, and a second group is
        # named apart from the first.
        self.assertEqual(self.call("POST", "/api/save", {})[0], 200)
        self.assertEqual(run_quor("run", self.file, "--time", "1.5", "--format", "json"), before)
        self.assertEqual(self.call("POST", "/api/group", {"patches": ["mix"]})[1]["name"], "group 2")
        self.assertEqual(self.get("/api/frame?time=1.5")[2], before)
        for use in ("group 2", "group"):
            status, answer = self.call("POST", "/api/expand", {"patch": use})
            self.assertEqual(status, 200, answer)
        self.assertEqual(graph(self.doc()), graph(original))
        self.assertNotIn("macros", self.doc())
        self.assertEqual(self.get("/api/frame?time=1.5")[2], before)
        # Refusals change nothing.
        for path, body, words in [("/api/group", {"patches": []}, "select the patches"),
                                  ("/api/group", {"patches": ["nope"]}, "no patch named"),
                                  ("/api/expand", {"patch": "mix"}, "uses no macro")]:
            status, answer = self.call("POST", path, body)
            self.assertEqual(status, 400, answer)
            self.assertIn(words, answer["error"])
        self.assertEqual(graph(self.doc()), graph(original))

    def test_a_macro_file_opens_in_a_studio_of_its_own_that_ends_with_this_one(self):
        with open(os.path.join(studio_case.EXAMPLES, "blended-noise.json")) as f:
            blend = json.load(f)
        replace_file(os.path.join(self.folder, "blend.json"), json.dumps(blend))
        path = self.write({"patches": {"u": {"file": "blend.json"}}, "outputs": ["u.mix.Result"]}, "uses.json")
        studio = Studio(studio_case.QUOR, [path])
        self.addCleanup(studio.stop)
        status, answer = self.call("POST", "/api/open", {"file": "blend.json"}, studio)
        self.assertEqual(status, 200, answer)
        parts = urllib.parse.urlsplit(answer["url"])
        sibling = types.SimpleNamespace(host=parts.hostname, port=parts.port,
                                        token=urllib.parse.parse_qs(parts.query)["token"][0])
        self.assertNotEqual(sibling.port, studio.port)
        status, _, body = request(sibling, "GET", "/api/document")
        self.assertEqual((status, json.loads(body)), (200, blend))
        # Asked again, the same studio; only a file a use names, and a request that reads.
        self.assertEqual(self.call("POST", "/api/open", {"file": "blend.json"}, studio), (200, answer))
        for body, code, words in [({"file": "uses.json"}, 404, "no patch uses the file"),
                                  ({"file": "../blend.json"}, 404, "no patch uses the file"),
                                  ({"file": 3}, 400, "expected"), ({}, 400, "expected")]:
            status, refused = self.call("POST", "/api/open", body, studio)
            self.assertEqual(status, code, refused)
            self.assertIn(words, refused["error"])
        # However this studio ends, SIGKILL included, its sibling stops.
        studio.stop(signal.SIGKILL)
        deadline = time.monotonic() + 60
        while time.monotonic() < deadline:
            try:
                socket.create_connection((sibling.host, sibling.port), timeout=5).close()
            except OSError:
                break
            time.sleep(0.1)
        else:
            self.fail("the sibling studio still listens after its parent was killed")

    def test_a_use_of_a_macro_file_takes_values_and_wires_and_its_file_is_watched(self):
        with open(os.path.join(studio_case.EXAMPLES, "blended-noise.json")) as f:
            blend = json.load(f)
        blend_file = os.path.join(self.folder, "blend.json")
        replace_file(blend_file, json.dumps(blend))
        document = {"patches": {"u": {"file": "blend.json", "inputs": {"Blend": 0.5}},
                                "threshold": {"class": "_Quor_PerlinNoise", "inputs": {"Iterations": 1, "Min": 0.9, "Max": 0.9}},
                                "sum": {"class": "_Quor_MATH_3DStructure"}},
                    "wires": [{"from": "u.mix.Result", "to": "sum.Structure_A"}],
                    "outputs": ["sum.Result", "u.mix.Result"]}
        path = self.write(document, "uses.json")
        studio = Studio(studio_case.QUOR, [path])
        self.addCleanup(studio.stop)
        status, answer = self.call("PUT", "/api/inputs/u/Blend", 0.75, studio)
        self.assertEqual((status, answer.get("value")), (200, 0.75), answer)
        self.assertEqual(self.doc(studio)["patches"]["u"]["inputs"]["Blend"], 0.75)
        self.assertEqual(self.call("POST", "/api/wires", {"from": "threshold.Perlin Structure", "to": "sum.Structure_B"}, studio)[0], 200)
        document["patches"]["u"]["inputs"]["Blend"] = 0.75
        document["wires"].append({"from": "threshold.Perlin Structure", "to": "sum.Structure_B"})
        self.assertEqual(request(studio, "GET", "/api/frame?time=0")[2], self.expected_frame(document, "0"))
        # A wire into a use's input replaces its constant; removing it leaves the default.
        self.assertEqual(self.call("POST", "/api/patches", {"class": "_Quor_PerlinNoise", "name": "seeds"}, studio)[0], 200)
        status, answer = self.call("DELETE", "/api/wires", {"to": "sum.Structure_B"}, studio)
        self.assertEqual(status, 200, answer)
        self.assertEqual(len(self.doc(studio)["wires"]), 1)
        # Editing the macro file gives a new frame.
        ws = WebSocket(studio)
        self.addCleanup(ws.close)
        _, first = ws.next_frame()
        blend["patches"]["noise"]["inputs"]["Seed"] = 99
        replace_file(blend_file, json.dumps(blend))
        _, rows = ws.next_frame(lambda h, r: r != first)
        self.assertNotEqual(rows, first)
