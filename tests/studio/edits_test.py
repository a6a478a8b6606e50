"""The editor's calls: patch classes, the document, adding, renaming, moving and
removing patches and wires, publishing. A refused edit says what `quor run`
says of the same file and changes nothing; an accepted one reaches every tab,
and a saved file runs as the studio showed it."""

import copy
import json
import os
import random
import subprocess
import tempfile
import threading
import urllib.parse

import studio_case
from studio_case import StudioTest, run_quor
from studio_client import WebSocket, request
from studio_process import Studio


def quor_refusal(document, path):
    """What `quor run` says of the document (or text) written at path."""
    with open(path, "w") as f:
        if isinstance(document, str):
            f.write(document)
        else:
            json.dump(document, f, indent=2)
    done = subprocess.run([studio_case.QUOR, "run", path, "--time", "0", "--format", "json"],
                          capture_output=True, timeout=120)
    assert done.returncode == 2, done
    message = done.stderr.decode().strip()
    assert message.startswith("quor: error: "), message
    return message[len("quor: error: "):]


class EditTest(StudioTest):
    def call(self, method, path, body=None):
        status, _, answer = request(self.studio, method, path, body=body)
        return status, json.loads(answer)

    def doc(self):
        status, _, body = self.get("/api/document")
        self.assertEqual(status, 200)
        return json.loads(body)

    def composition(self):
        return json.loads(self.get("/api/composition")[2])


class Edits(EditTest):
    def test_classes_and_composition_name_each_class_and_its_bundle(self):
        classes = {c["class"]: c for c in json.loads(self.get("/api/classes")[2])["classes"]}
        # One bundle, two classes: each under its own class name.
        three, one = classes["_Quor_MATH_3DStructurePlugIn"], classes["_Quor_MATH_1DStructurePlugIn"]
        self.assertEqual((three["bundle"], one["bundle"]), ("_Quor_MATHStructure", "_Quor_MATHStructure"))
        self.assertEqual((three["displayName"], one["displayName"]), ("_Quor_MATH_3DStructure", "_Quor_MATH_1DStructure"))
        self.assertEqual(classes["_Quor_PerlinNoisePlugIn"]["bundle"], "_Quor_PerlinNoise")
        seed = next(p for p in classes["_Quor_PerlinNoisePlugIn"]["ports"] if p["key"] == "inputSeed")
        self.assertEqual((seed["name"], seed["kind"], seed["input"], seed["min"]), ("Seed", "index", True, 1))
        self.assertFalse({"value", "wire", "written"} & set(seed))

        self.assertEqual(self.call("POST", "/api/patches", {"class": one["class"], "place": [5, 6]})[0], 200)
        patches = {p["name"]: p for p in self.composition()["patches"]}
        self.assertEqual((patches["mix"]["class"], patches["mix"]["bundle"]),
                         ("_Quor_MATH_3DStructurePlugIn", "_Quor_MATHStructure"))
        self.assertEqual((patches["math1d"]["class"], patches["math1d"]["place"]), ("_Quor_MATH_1DStructurePlugIn", [5, 6]))
        self.assertIsNone(patches["noise"]["place"])

    def test_refused_edits_say_what_quor_run_says_and_change_nothing(self):
        def wire(source, target):
            return lambda d: d["wires"].append({"from": source, "to": target})

        def patch(name, cls):
            return lambda d: d["patches"].__setitem__(name, {"class": cls})

        cases = [
            ("a cycle", "POST", "/api/wires", {"from": "m2.Result", "to": "m1.Structure_A"}, wire("m2.Result", "m1.Structure_A")),
            ("kinds that do not fit", "POST", "/api/wires", {"from": "noise.Perlin Structure", "to": "drift.Seed"},
             wire("noise.Perlin Structure", "drift.Seed")),
            ("an input with a wire", "POST", "/api/wires", {"from": "drift.Perlin Structure", "to": "mix.Structure_A"},
             wire("drift.Perlin Structure", "mix.Structure_A")),
            ("a wire from an input", "POST", "/api/wires", {"from": "mix.Operand", "to": "mix.Structure_A"},
             wire("mix.Operand", "mix.Structure_A")),
            ("a wire from nowhere", "POST", "/api/wires", {"from": "ghost.Result", "to": "mix.Structure_A"},
             wire("ghost.Result", "mix.Structure_A")),
            ("an unknown class", "POST", "/api/patches", {"class": "Nope", "name": "n"}, patch("n", "Nope")),
            ("a name with a dot", "POST", "/api/patches", {"class": "_Quor_PerlinNoise", "name": "a.b"},
             patch("a.b", "_Quor_PerlinNoise")),
            ("a constant that does not read", "POST", "/api/patches",
             {"class": "_Quor_PerlinNoise", "name": "n", "inputs": {"Seed": "many"}},
             lambda d: d["patches"].__setitem__("n", {"class": "_Quor_PerlinNoise", "inputs": {"Seed": "many"}})),
            ("an input published", "PUT", "/api/outputs", {"outputs": ["mix.Operand"]},
             lambda d: d.__setitem__("outputs", ["mix.Operand"])),
            ("a rename to a bad name", "PUT", "/api/patches/noise", {"name": ""},
             None),
        ]
        reference = os.path.join(tempfile.mkdtemp(dir=self.folder), "blended.json")
        for name in ["m1", "m2"]:
            self.assertEqual(self.call("POST", "/api/patches", {"class": "_Quor_MATH_1DStructure", "name": name})[0], 200)
        self.assertEqual(self.call("POST", "/api/wires", {"from": "m1.Result", "to": "m2.Structure_A"})[0], 200)
        before, revision = self.doc(), self.composition()["revision"]
        for what, method, path, body, change in cases:
            status, answer = self.call(method, path, body)
            self.assertEqual(status, 400, what)
            if change is not None:
                edited = copy.deepcopy(before)
                change(edited)
                self.assertEqual(answer["error"], quor_refusal(edited, reference).replace(reference, self.file), what)
            self.assertEqual(self.doc(), before, what)
            self.assertEqual(self.composition()["revision"], revision, what)
        # A value that nests the document deeper than a file may is refused as the saved file would be.
        deep = [1]
        for _ in range(62):
            deep = [deep]
        edited = copy.deepcopy(before)
        edited["patches"]["m1"]["inputs"] = {"Structure_B": deep}
        status, answer = self.put_input("m1", "Structure_B", deep)
        self.assertEqual((status, answer["error"]), (400, quor_refusal(edited, reference).replace(reference, self.file)))
        self.assertEqual(self.doc(), before)
        # The rename's message is the reader's too.
        self.assertIn("a patch name must be non-empty", self.call("PUT", "/api/patches/noise", {"name": ""})[1]["error"])
        # A whole document is read as a file is.
        status, answer = self.call("PUT", "/api/document", dict(before, colour=1))
        self.assertEqual((status, answer["error"]), (400, quor_refusal(dict(before, colour=1), reference).replace(
            reference, self.file)))
        status, answer = request(self.studio, "PUT", "/api/document", body=b'{"patches": ')[0::2]
        self.assertEqual((status, json.loads(answer)["error"]),
                         (400, quor_refusal('{"patches": ', reference).replace(reference, self.file)))
        self.assertRegex(json.loads(answer)["error"], r"blended\.json:1:\d+: ")
        self.assertEqual(self.doc(), before)

    def test_requests_that_do_not_read_or_name_nothing(self):
        cases = [
            ("POST", "/api/patches", {"name": "x"}, 400, '"class" is a text'),
            ("POST", "/api/patches", {"class": "_Quor_PerlinNoise", "colour": 1}, 400, 'unknown key "colour"'),
            ("POST", "/api/patches", {"class": "_Quor_PerlinNoise", "place": [1, "a"]}, 400, "a place is [x, y]"),
            ("POST", "/api/patches", {"class": "_Quor_PerlinNoise", "name": "drift"}, 409, '"drift" exists already'),
            ("POST", "/api/patches", [1], 400, "is a JSON object"),
            ("PUT", "/api/patches/ghost", {"name": "x"}, 404, 'no patch named "ghost"'),
            ("PUT", "/api/patches/noise", {"name": "drift"}, 409, '"drift" exists already'),
            ("DELETE", "/api/patches/ghost", {}, 404, 'no patch named "ghost"'),
            ("DELETE", "/api/wires", {"to": "noise.Seed"}, 404, '"noise.Seed" has no wire'),
            ("DELETE", "/api/wires", {"to": "ghost.Seed"}, 404, 'no patch named "ghost"'),
            ("DELETE", "/api/wires", {"to": "mix.Colour"}, 404, 'has no port "Colour"'),
            ("DELETE", "/api/wires", {"to": "mix"}, 400, 'expected "patch.port"'),
            ("POST", "/api/wires", {"from": "noise.Perlin Structure"}, 400, '"to" is a text'),
            ("PUT", "/api/outputs", {"outputs": "mix.Result"}, 400, "is an array"),
            ("PUT", "/api/places", {"ghost": [1, 2]}, 404, 'no patch named "ghost"'),
            ("PUT", "/api/places", {"noise": [1, 2], "mix": ["1", 0]}, 400, "two numbers from -1000000 to 1000000"),
            ("PUT", "/api/places", {"noise": [1e308, -1e308]}, 400, "two numbers from -1000000 to 1000000"),
            ("PUT", "/api/patches/noise", {"place": [0, 1000000.5]}, 400, "two numbers from -1000000 to 1000000"),
            ("GET", "/api/patches", None, 405, "not allowed"),
            ("POST", "/api/places", {}, 405, "not allowed"),
        ]
        before = self.doc()
        for method, path, body, status, message in cases:
            got, answer = self.call(method, path, body)
            self.assertEqual(got, status, (method, path, body))
            self.assertIn(message, answer["error"], (method, path, body))
        self.assertEqual(self.doc(), before)
        # A file's place beyond the range reads as no place: the page lays that patch out itself.
        far = dict(before, editor={"places": {"noise": [1e308, 0], "mix": [3, 4]}})
        self.assertEqual(self.call("PUT", "/api/document", far)[0], 200)
        places = {p["name"]: p["place"] for p in json.loads(self.get("/api/composition")[2])["patches"]}
        self.assertEqual((places["noise"], places["mix"]), (None, [3, 4]))

    def test_patches_get_names_follow_renames_and_take_their_wires_along(self):
        names = [self.call("POST", "/api/patches", {"class": c})[1]["name"]
                 for c in ["_Quor_PerlinNoise", "_Quor_PerlinNoise", "_Quor_MATH_3DStructure", "_Quor_MATH_1DStructure"]]
        self.assertEqual(names, ["noise2", "noise3", "math3d", "math1d"])
        self.assertEqual(self.call("PUT", "/api/places", {"noise": [1.5, -2], "mix": [3, 4]})[0], 200)
        status, answer = self.call("PUT", "/api/patches/noise", {"name": "source", "place": [7, 8]})
        self.assertEqual(status, 200)
        document = self.doc()
        self.assertEqual(list(document["patches"])[:3], ["source", "drift", "mix"])
        self.assertEqual(document["wires"][0], {"from": "source.Perlin Structure", "to": "mix.Structure_A"})
        self.assertEqual(document["editor"]["places"], {"mix": [3, 4], "source": [7, 8]})
        self.assertEqual(self.call("PUT", "/api/patches/mix", {"name": "the blend"})[0], 200)
        self.assertEqual(self.doc()["outputs"], ["the blend.Result"])
        # Names in paths are URL-encoded, as the page encodes them.
        revision = self.composition()["revision"]
        self.assertEqual(self.put_input("the blend", "Lerp position", 0.5),
                         (200, {"warnings": [], "value": 0.5, "revision": revision + 1, "change": [
                             {"at": ["patches", "the blend", "inputs", "Lerp position"], "was": 0.25, "now": 0.5}]}))
        for old, new in [("the blend", "a/b"), ("a/b", "blend")]:
            self.assertEqual(self.call("PUT", "/api/patches/" + urllib.parse.quote(old, safe=""), {"name": new})[0], 200)
        self.assertEqual(self.doc()["outputs"], ["blend.Result"])

        # A wire to an input holding a constant takes its place.
        self.assertEqual(self.put_input("math3d", "Structure_A", [[1, 2, 3]])[0], 200)
        self.assertEqual(self.call("POST", "/api/wires", {"from": "noise2.outputStructure", "to": "math3d.inputStructureA"})[0], 200)
        self.assertNotIn("Structure_A", self.doc()["patches"]["math3d"].get("inputs", {}))
        self.assertEqual(self.call("DELETE", "/api/wires", {"to": "math3d.Structure_A"})[0], 200)

        self.assertEqual(self.call("PUT", "/api/outputs", {"outputs": ["drift.Perlin Structure", "blend.Result"]})[0], 200)
        self.assertEqual(self.call("DELETE", "/api/patches/blend", {})[0], 200)
        document = self.doc()
        self.assertEqual(document["wires"], [])
        self.assertEqual(document["outputs"], ["drift.Perlin Structure"])
        self.assertEqual(document["editor"]["places"], {"source": [7, 8]})
        c = self.composition()
        self.assertEqual([o["name"] for o in c["outputs"]], ["drift.Perlin Structure"])
        self.assertTrue(c["edited"])

    def test_names_in_a_path_are_decoded_once_through_every_route(self):
        # Each name as a client encodes it: "%" and "/" always escaped, "+"
        # and UTF-8 both ways. "a%41" must never reach "aA".
        q = lambda name, safe="": urllib.parse.quote(name, safe=safe)
        names = [("aA", "aA"), ("a%41", q("a%41")), ("100%", q("100%")), ("in/out", q("in/out")),
                 ("a+b", "a+b"), ("a+c", q("a+c")), ("a b", q("a b")), ("née", q("née")), ("n%C3%A9e", q("n%C3%A9e"))]
        document = {"patches": {name: {"class": "_Quor_PerlinNoise", "inputs": {"Seed": 1, "Iterations": 3}}
                                for name, _ in names}, "wires": [], "outputs": []}
        self.assertEqual(self.call("PUT", "/api/document", document)[0], 200)
        expected = copy.deepcopy(document)
        for i, (name, encoded) in enumerate(names):
            what = "%s as %s" % (name, encoded)
            self.assertEqual(self.call("PUT", "/api/inputs/%s/Seed" % encoded, 10 + i)[0], 200, what)
            self.assertEqual(self.call("PUT", "/api/inputs/%s/%s" % (encoded, q("Iterations")), 4)[0], 200, what)
            expected["patches"][name]["inputs"].update(Seed=10 + i, Iterations=4)
            self.assertEqual(self.call("PUT", "/api/patches/" + encoded, {"place": [i, 2 * i]})[0], 200, what)
            expected.setdefault("editor", {"places": {}})["places"][name] = [i, 2 * i]
            self.assertEqual(self.call("PUT", "/api/patches/" + encoded, {"name": name + "~"})[0], 200, what)
            self.assertEqual(self.call("PUT", "/api/patches/" + q(name + "~"), {"name": name})[0], 200, what)
            self.assertEqual(json.loads(self.get("/api/document")[2]), expected, what)
        for name, encoded in names:
            self.assertEqual(self.call("DELETE", "/api/patches/" + encoded, {})[0], 200, name)
            del expected["patches"][name]
            del expected["editor"]["places"][name]
            self.assertEqual(json.loads(self.get("/api/document")[2]), expected, name)
        for path in ["/api/patches/%zz", "/api/patches/a%00b", "/api/inputs/%4/Seed"]:
            self.assertEqual(self.call("PUT", path, {"place": [0, 0]})[0], 404, path)

    def test_every_edit_reaches_every_tab_and_the_saved_file_runs_as_shown(self):
        tabs = [WebSocket(self.studio), WebSocket(self.studio)]
        for tab in tabs:
            self.addCleanup(tab.close)
        revision = tabs[0].next_state()["revision"]
        tabs[1].next_state()
        edits = [("POST", "/api/patches", {"class": "_Quor_PerlinNoise", "inputs": {"Seed": 3, "Iterations": 50}}),
                 ("PUT", "/api/patches/noise2", {"name": "third"}),
                 ("POST", "/api/patches", {"class": "_Quor_MATH_3DStructure", "name": "mix2", "inputs": {"Operand": "+"}}),
                 ("POST", "/api/wires", {"from": "mix.Result", "to": "mix2.Structure_A"}),
                 ("POST", "/api/wires", {"from": "third.Perlin Structure", "to": "mix2.Structure_B"}),
                 ("PUT", "/api/places", {"mix2": [120, 40]}),
                 ("PUT", "/api/outputs", {"outputs": ["mix2.Result", "drift.Perlin Structure"]}),
                 ("PUT", "/api/inputs/third/Iterations", 60)]
        for method, path, body in edits:
            status, answer = self.call(method, path, body)
            self.assertEqual(status, 200, (path, answer))
            self.assertGreater(answer["revision"], revision)
            revision = answer["revision"]
            for tab in tabs:
                self.assertEqual(tab.next_state(lambda s: s["revision"] >= revision)["revision"], revision)
        header, _ = tabs[0].next_frame()
        self.assertEqual([o["name"] for o in header["outputs"]], ["mix2.Result", "drift.Perlin Structure"])

        saved_text = self.get("/api/document")[2]
        self.assertEqual(self.call("POST", "/api/save", {})[0], 200)
        with open(self.file, "rb") as f:
            self.assertEqual(f.read(), saved_text)
        self.assertEqual(json.loads(saved_text)["editor"], {"places": {"mix2": [120, 40]}})
        for t in ["0", "1.5"]:
            self.assertEqual(self.get("/api/frame?time=" + t)[2],
                             run_quor("run", self.file, "--time", t, "--format", "json"), t)
        # The saved file opens as it was left.
        again = Studio(studio_case.QUOR, [self.file])
        self.addCleanup(again.stop)
        patches = {p["name"]: p for p in json.loads(request(again, "GET", "/api/composition")[2])["patches"]}
        self.assertEqual((patches["mix2"]["place"], patches["third"]["place"]), ([120, 40], None))
        # What the page's undo sends back is taken whole.
        status, answer = self.call("PUT", "/api/document", self.document)
        self.assertEqual(status, 200)
        self.assertEqual(self.doc(), self.document)

    def test_access_rules_hold_for_the_edit_calls(self):
        port = self.studio.port
        calls = [("GET", "/api/classes", None), ("GET", "/api/document", None),
                 ("PUT", "/api/document", self.document), ("POST", "/api/patches", {"class": "_Quor_PerlinNoise"}),
                 ("PUT", "/api/patches/noise", {"place": [1, 1]}), ("DELETE", "/api/patches/noise", {}),
                 ("POST", "/api/wires", {"from": "a.b", "to": "c.d"}), ("DELETE", "/api/wires", {"to": "mix.Structure_A"}),
                 ("PUT", "/api/outputs", {"outputs": []}), ("PUT", "/api/places", {})]
        refusals = [(403, dict(token=False)), (403, dict(host="evil.example:%d" % port)),
                    (403, dict(headers={"Origin": "http://evil.example"}))]
        before = self.get("/api/document")[2]
        for method, path, body in calls:
            for status, kw in refusals:
                self.assertEqual(request(self.studio, method, path, body=body, **kw)[0], status, (path, kw))
            if method != "GET":
                for content_type in [None, "text/plain", "application/x-www-form-urlencoded"]:
                    got = request(self.studio, method, path, body=json.dumps(body).encode(),
                                  headers={"Content-Type": content_type})[0]
                    self.assertEqual(got, 415, (path, content_type))
                self.assertEqual(request(self.studio, method, path, body=b" " * (9 << 20))[0], 413, path)
        self.assertEqual(self.get("/api/document")[2], before)
        self.assertFalse(self.composition()["edited"])

    def test_a_storm_of_mixed_edits_from_several_clients_leaves_a_sound_document(self):
        rng = random.Random(7)
        classes = ["_Quor_PerlinNoise", "_Quor_MATH_3DStructure", "_Quor_MATH_1DStructurePlugIn"]
        lock = threading.Lock()
        outcomes = {}
        failures = []

        def edit(r):
            c = self.composition()
            names = [p["name"] for p in c["patches"]] or ["none"]
            name = r.choice(names)
            ports = [(p["name"] + "." + port["name"], port) for p in c["patches"] for port in p["ports"]]
            outputs = [n for n, port in ports if not port["input"]] or ["none.Result"]
            inputs = [n for n, port in ports if port["kind"] == "structure" and port["input"]] or ["none.Structure_A"]
            kind = r.randrange(9)
            if kind == 0:
                call = ("POST", "/api/patches", {"class": r.choice(classes), "inputs": {}})
            elif kind == 1:
                call = ("DELETE", "/api/patches/" + urllib.parse.quote(name), {})
            elif kind == 2:
                call = ("PUT", "/api/patches/" + urllib.parse.quote(name), {"name": "p%d" % r.randrange(40)})
            elif kind in (3, 4):
                call = ("POST", "/api/wires", {"from": r.choice(outputs), "to": r.choice(inputs)})
            elif kind == 5:
                call = ("DELETE", "/api/wires", {"to": r.choice(inputs)})
            elif kind == 6:
                call = ("PUT", "/api/places", {name: [r.uniform(-500, 500), r.uniform(-500, 500)]})
            elif kind == 7:
                call = ("PUT", "/api/outputs", {"outputs": r.sample(outputs, min(2, len(outputs)))})
            else:
                call = ("PUT", "/api/inputs/%s/Iterations" % urllib.parse.quote(name), r.randrange(1, 100))
            status, _, body = request(self.studio, *call[:2], body=call[2])
            with lock:
                outcomes[status] = outcomes.get(status, 0) + 1
                if status not in (200, 400, 404, 409) or "error" in json.loads(body) and status == 200:
                    failures.append((call, status, body))

        def client(seed):
            r = random.Random(seed)
            for _ in range(125):
                edit(r)

        threads = [threading.Thread(target=client, args=(rng.random(),)) for _ in range(8)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(failures, [])
        self.assertEqual(sum(outcomes.values()), 1000)
        self.assertGreater(outcomes.get(200, 0), 200, outcomes)

        document = self.doc()
        patches = set(document["patches"])
        ends = [w[end] for w in document.get("wires", []) for end in ("from", "to")] + document.get("outputs", [])
        self.assertEqual([e for e in ends if e.split(".", 1)[0] not in patches], [])
        self.assertEqual(set(document.get("editor", {}).get("places", {})) - patches, set())
        c = self.composition()
        self.assertEqual([p["name"] for p in c["patches"]], list(document["patches"]))
        # The document rebuilds as it stands, and the saved file runs (or says it publishes nothing).
        self.assertEqual(self.call("PUT", "/api/document", document)[0], 200)
        self.assertEqual(self.call("POST", "/api/save", {})[0], 200)
        status, _, frame = self.get("/api/frame?time=0")
        done = subprocess.run([studio_case.QUOR, "run", self.file, "--time", "0", "--format", "json"],
                              capture_output=True, timeout=120)
        if status == 200:
            self.assertEqual((done.returncode, done.stdout), (0, frame))
        else:  # a patch that fails on what it is fed, or nothing published: quor run says the same
            self.assertEqual((status, done.returncode), (500, 1) if c["outputs"] else (400, 2))
            self.assertIn(json.loads(frame)["error"], done.stderr.decode())


class EmptyStart(EditTest):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quor-studio-")
        self.addCleanup(__import__("shutil").rmtree, self.folder, True)

    def start(self, *args):
        self.studio = Studio(studio_case.QUOR, list(args), cwd=self.folder)
        self.addCleanup(self.studio.stop)

    def test_new_file_starts_empty_and_saves_there(self):
        self.file = os.path.join(self.folder, "fresh.json")
        self.start("--new", self.file)
        c = self.composition()
        self.assertEqual((c["file"], c["patches"], c["outputs"], c["error"]), ("fresh.json", [], [], None))
        self.assertFalse(os.path.exists(self.file))
        # An empty composition frames nothing; /api/frame says what quor run would.
        status, answer = self.call("GET", "/api/frame?time=0")
        self.assertEqual(status, 400)
        self.assertEqual(answer["error"], quor_refusal(self.doc(), os.path.join(self.folder, "x.json"))
                         .replace(os.path.join(self.folder, "x.json"), self.file))
        self.assertEqual(self.call("POST", "/api/patches", {"class": "_Quor_PerlinNoise"})[1]["name"], "noise")
        self.assertEqual(self.call("PUT", "/api/outputs", {"outputs": ["noise.Perlin Structure"]})[0], 200)
        self.assertEqual(self.call("POST", "/api/save", {}), (200, {"saved": "fresh.json"}))
        self.assertEqual(self.get("/api/frame?time=0")[2], run_quor("run", self.file, "--time", "0", "--format", "json"))

    def test_new_refuses_a_file_that_exists(self):
        existing = os.path.join(self.folder, "there.json")
        with open(existing, "w") as f:
            f.write("{}")
        for args, message in [(["--new", existing], "there.json exists already"),
                              (["--new", os.path.join(self.folder, "notes.txt")], "ending in .json"),
                              (["--new", os.path.join(self.folder, "no", "such.json")], "there is no folder"),
                              (["--new", os.path.join(self.folder, "x.json"), existing], "give it no SOURCE")]:
            done = subprocess.run([studio_case.QUOR, "studio", *args, "--port", "0"], capture_output=True, timeout=60)
            self.assertEqual(done.returncode, 2, args)
            self.assertIn(message, done.stderr.decode(), args)
        with open(existing) as f:
            self.assertEqual(f.read(), "{}")

    def test_untitled_saves_first_to_a_name_in_the_starting_folder(self):
        self.start()
        c = self.composition()
        self.assertEqual((c["file"], c["patches"]), (None, []))
        status, answer = self.call("POST", "/api/save", {})
        self.assertEqual(status, 400)
        self.assertIn("name a new file", answer["error"])
        self.assertEqual(self.call("POST", "/api/patches", {"class": "_Quor_PerlinNoise", "place": [1, 2]})[0], 200)
        self.assertEqual(self.call("POST", "/api/save", {"file": "first.json"}), (200, {"saved": "first.json"}))
        saved = os.path.join(self.folder, "first.json")
        with open(saved) as f:
            self.assertEqual(json.load(f)["editor"], {"places": {"noise": [1, 2]}})
        c = self.composition()
        self.assertEqual((c["file"], c["edited"]), ("first.json", False))
        self.assertEqual(self.call("PUT", "/api/places", {"noise": [3, 4]})[0], 200)
        self.assertEqual(self.call("POST", "/api/save", {}), (200, {"saved": "first.json"}))
        with open(saved) as f:
            self.assertEqual(json.load(f)["editor"], {"places": {"noise": [3, 4]}})
