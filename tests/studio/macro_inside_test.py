"""Editing an inline macro's inside: the editor's calls with ?macro=NAME add,
rename, move and remove patches and wires inside the macro, for every use of
it; a saved file runs as the same graph written out by hand. Each answer's
change is at its place in the whole document, so undo gives the bytes back
and another tab's wire in the same macro stays; an inside edit the whole
composition does not read is refused with the reader's message and changes
nothing."""

import json
import os
import urllib.parse

from changes_test import reversed_change
from studio_case import StudioTest, run_quor
from studio_client import request
from studio_process import Studio
import studio_case

NOISE = {"Iterations": 60, "Octaves": 2, "Frequency": 0.05}

# A macro used twice, each use with its own seed, the two summed.
DOCUMENT = {
    "macros": {
        "cloud": {
            "patches": {
                "noise": {"class": "_Quor_PerlinNoise", "inputs": NOISE},
                "drift": {"class": "_Quor_PerlinNoise", "inputs": {"Seed": 5, **NOISE}},
                "spare": {"class": "_Quor_PerlinNoise", "inputs": {"Seed": 9, **NOISE}},
                "mix": {"class": "_Quor_MATH_3DStructure", "inputs": {"Operand": "lerp", "Lerp position": 0.5}},
            },
            "wires": [{"from": "noise.Perlin Structure", "to": "mix.Structure_A"}],
            "inputs": {"Seed": "noise.Seed"},
            "outputs": {"Cloud": "mix.Result"},
        }
    },
    "patches": {
        "a": {"macro": "cloud", "inputs": {"Seed": 1}},
        "b": {"macro": "cloud", "inputs": {"Seed": 2}},
        "sum": {"class": "_Quor_MATH_3DStructure"},
    },
    "wires": [{"from": "a.Cloud", "to": "sum.Structure_A"}, {"from": "b.Cloud", "to": "sum.Structure_B"}],
    "outputs": ["sum.Result"],
}


def use(prefix, seed, extra):
    """One use of the edited macro, written out: drift renamed wind, wired
    into the mix, its seed 6, spare gone, a third noise wired to nothing
    whose seed is published."""
    return {
        prefix + "noise": {"class": "_Quor_PerlinNoise", "inputs": {"Seed": seed, **NOISE}},
        prefix + "wind": {"class": "_Quor_PerlinNoise", "inputs": {"Seed": 6, **NOISE}},
        prefix + "mix": {"class": "_Quor_MATH_3DStructure", "inputs": {"Operand": "lerp", "Lerp position": 0.5}},
        prefix + "extra": {"class": "_Quor_PerlinNoise", "inputs": {"Seed": extra}},
    }


HAND_WRITTEN = {
    "patches": {**use("a_", 1, 4), **use("b_", 2, 3), "sum": {"class": "_Quor_MATH_3DStructure"}},
    "wires": [
        {"from": "%snoise.Perlin Structure" % p, "to": "%smix.Structure_A" % p} for p in ("a_", "b_")
    ] + [
        {"from": "%swind.Perlin Structure" % p, "to": "%smix.Structure_B" % p} for p in ("a_", "b_")
    ] + [{"from": "a_mix.Result", "to": "sum.Structure_A"}, {"from": "b_mix.Result", "to": "sum.Structure_B"}],
    "outputs": ["sum.Result"],
}


def canonical(text):
    """A document apart from the order of its keys and of its wires (and its
    macros' wires): what an undo that puts a removed patch back leaves."""
    document = json.loads(text)
    for holder in [document, *document.get("macros", {}).values()]:
        holder.get("wires", []).sort(key=lambda w: w["to"])
    return json.dumps(document, sort_keys=True)


class MacroInside(StudioTest):
    def setUp(self):
        super().setUp()
        self.path = self.write(DOCUMENT, "uses.json")
        self.studio = Studio(studio_case.QUOR, [self.path])
        self.addCleanup(self.studio.stop)

    def call(self, method, path, body=None):
        status, _, answer = request(self.studio, method, path, body=body)
        return status, json.loads(answer)

    def inside(self, method, path, body=None, macro="cloud"):
        joiner = "&" if "?" in path else "?"
        return self.call(method, path + joiner + "macro=" + urllib.parse.quote(macro), {} if body is None else body)

    def text(self):
        return self.get("/api/document")[2]

    def test_inside_edits_apply_to_every_use_and_undo_gives_the_bytes_back(self):
        frame = run_quor("run", self.path, "--time", "1.5", "--format", "json")
        steps = []  # (the document's bytes before, the edit's change, whether its undo puts a patch back last)

        def edit(method, path, body=None):
            before = self.text()
            status, answer = self.inside(method, path, body)
            self.assertEqual(status, 200, (path, answer))
            self.assertTrue(all(s["at"][:2] == ["macros", "cloud"] for s in answer["change"]), answer["change"])
            steps.append((before, answer["change"], method == "DELETE"))
            return answer

        edit("POST", "/api/wires", {"from": "drift.Perlin Structure", "to": "mix.Structure_B"})
        edit("DELETE", "/api/patches/spare")
        edit("PUT", "/api/patches/drift", {"name": "wind", "place": [300, 40]})
        edit("PUT", "/api/places", {"noise": [40, 40]})
        self.assertEqual(edit("POST", "/api/patches", {"class": "_Quor_PerlinNoise", "place": [40, 200]})["name"], "noise2")
        edit("PUT", "/api/patches/noise2", {"name": "extra"})
        answer = edit("PUT", "/api/inputs/wind/Seed", 6)
        self.assertEqual(answer["value"], 6)
        edit("PUT", "/api/inputs/extra/Seed", 4)
        # A published input more: each use takes a value on it.
        edit("PUT", "/api/published-inputs", {"inputs": {"Seed": "noise.Seed", "Extra seed": "extra.Seed"}})
        before = self.text()
        status, answer = self.call("PUT", "/api/inputs/b/Extra%20seed", 3)
        self.assertEqual((status, answer.get("value")), (200, 3), answer)
        self.assertEqual(answer["change"], [{"at": ["patches", "b", "inputs", "Extra seed"], "now": 3}])
        steps.append((before, answer["change"], False))
        # A wire is one place inside a macro too: its change names it alone.
        self.assertEqual(steps[0][1], [{"at": ["macros", "cloud", "wires", "mix.Structure_B"],
                                        "now": {"from": "drift.Perlin Structure", "to": "mix.Structure_B"}}])
        # The inside as the page shows it: editable, the patches it now has.
        inside = json.loads(self.get("/api/macro?name=cloud")[2])
        self.assertFalse(inside["readOnly"])
        self.assertEqual(sorted(p["name"] for p in inside["patches"]), ["extra", "mix", "noise", "wind"])
        self.assertEqual(next(p for p in inside["patches"] if p["name"] == "wind")["place"], [300, 40])

        self.assertEqual(self.call("POST", "/api/save", {})[0], 200)
        hand = self.write(HAND_WRITTEN, "hand.json")
        for t in ("0", "1.5"):
            self.assertEqual(run_quor("run", self.path, "--time", t, "--format", "json"),
                             run_quor("run", hand, "--time", t, "--format", "json"))

        # Undone one by one, each edit gives the document's bytes back (once
        # a patch is put back, it comes last among its neighbours); redone,
        # the edits again. Saved, the file runs as at first.
        done, shuffled = self.text(), False
        for before, change, reordered in reversed(steps):
            status, answer = self.call("PATCH", "/api/document", {"change": reversed_change(change)})
            self.assertEqual(status, 200, answer)
            shuffled = shuffled or reordered
            if shuffled:
                self.assertEqual(canonical(self.text()), canonical(before))
            else:
                self.assertEqual(self.text(), before)
        self.assertEqual(canonical(self.text()), canonical(json.dumps(DOCUMENT)))
        self.assertEqual(self.call("POST", "/api/save", {})[0], 200)
        self.assertEqual(run_quor("run", self.path, "--time", "1.5", "--format", "json"), frame)
        for _, change, _ in steps:
            self.assertEqual(self.call("PATCH", "/api/document", {"change": change})[0], 200)
        self.assertEqual(canonical(self.text()), canonical(done))

    def test_an_undo_inside_keeps_another_tabs_wire_in_the_same_macro(self):
        _, mine = self.inside("POST", "/api/wires", {"from": "drift.Perlin Structure", "to": "mix.Structure_B"})
        # Another tab: a patch and a wire of its own, inside the same macro.
        self.assertEqual(self.inside("POST", "/api/patches", {"class": "_Quor_MATH_3DStructure", "name": "twice"})[0], 200)
        self.assertEqual(self.inside("POST", "/api/wires", {"from": "mix.Result", "to": "twice.Structure_A"})[0], 200)
        status, answer = self.call("PATCH", "/api/document", {"change": reversed_change(mine["change"])})
        self.assertEqual(status, 200, answer)
        wires = json.loads(self.text())["macros"]["cloud"]["wires"]
        self.assertEqual([w["to"] for w in wires], ["mix.Structure_A", "twice.Structure_A"])

    def test_a_refused_inside_edit_names_the_fault_and_changes_nothing(self):
        original = self.text()
        revision = json.loads(self.get("/api/state")[2])["revision"]
        cases = [
            # The published output the uses are wired from would be gone.
            ("DELETE", "/api/patches/mix", None, 400, "Cloud"),
            ("PUT", "/api/outputs", {"outputs": []}, 400, "Cloud"),
            # An input the uses set would be gone; one port published twice.
            ("PUT", "/api/published-inputs", {"inputs": {}}, 400, 'macro "cloud" has no input "Seed"'),
            ("PUT", "/api/published-inputs", {"inputs": {"Seed": "noise.Seed", "Again": "noise.Seed"}}, 400,
             "already published"),
            ("PUT", "/api/published-inputs", {"inputs": {"Seed": 1}}, 400, "name -> \"patch.port\""),
            # A published input wired inside.
            ("POST", "/api/wires", {"from": "drift.Perlin Structure", "to": "noise.Seed"}, 400, "noise.Seed"),
            ("POST", "/api/wires", {"from": "mix.Result", "to": "mix.Structure_B"}, 400, "cycle"),
            ("PUT", "/api/inputs/mix/Operand", "nonsense", 400, "nonsense"),
            ("PUT", "/api/patches/drift", {"name": "noise"}, 409, "exists already"),
            ("DELETE", "/api/patches/a", None, 404, "no patch named \"a\""),
            ("PUT", "/api/inputs/nope/Seed", 1, 404, "no patch named \"nope\""),
        ]
        for method, path, body, status, words in cases:
            got, answer = self.inside(method, path, body)
            self.assertEqual(got, status, (path, answer))
            self.assertIn(words, answer["error"], path)
        got, answer = self.inside("DELETE", "/api/patches/noise", None, macro="nope")
        self.assertEqual((got, answer["error"]), (404, "no macro named \"nope\""))
        # Calls that work on the composition itself take no macro.
        for method, path, body in [("PUT", "/api/document", DOCUMENT), ("PATCH", "/api/document", {"change": []}),
                                   ("POST", "/api/save", {})]:
            got, answer = self.inside(method, path, body)
            self.assertEqual(got, 400, path)
            self.assertIn("takes no macro", answer["error"])
        self.assertEqual(self.text(), original)
        self.assertEqual(json.loads(self.get("/api/state")[2])["revision"], revision)
        with open(self.path, "rb") as f:
            self.assertEqual(json.loads(f.read()), DOCUMENT)

    def test_grouping_and_expanding_inside_a_macro_keep_the_frames(self):
        frame = self.get("/api/frame?time=1.5")[2]
        original = self.text()
        status, grouped = self.inside("POST", "/api/group", {"patches": ["noise", "drift"]})
        self.assertEqual((status, grouped.get("name")), (200, "group"), grouped)
        document = json.loads(self.text())
        # The new macro stands beside the one it was made in, which uses it.
        self.assertEqual(list(document["macros"]), ["cloud", "group"])
        self.assertEqual(sorted(document["macros"]["cloud"]["patches"]), ["group", "mix", "spare"])
        self.assertEqual(document["macros"]["cloud"]["inputs"]["Seed"], "group.Seed")
        self.assertEqual(self.get("/api/frame?time=1.5")[2], frame)
        # Expanded again, the inner macro nothing uses goes; undone, it is back.
        status, expanded = self.inside("POST", "/api/expand", {"patch": "group"})
        self.assertEqual(status, 200, expanded)
        self.assertEqual(list(json.loads(self.text())["macros"]), ["cloud"])
        self.assertEqual(self.get("/api/frame?time=1.5")[2], frame)
        self.assertEqual(self.call("PATCH", "/api/document", {"change": reversed_change(expanded["change"])})[0], 200)
        self.assertEqual(list(json.loads(self.text())["macros"]), ["cloud", "group"])
        self.assertEqual(self.call("PATCH", "/api/document", {"change": reversed_change(grouped["change"])})[0], 200)
        self.assertEqual(canonical(self.text()), canonical(original))
        # A macro used elsewhere stays when an expansion inside leaves it unused there.
        self.assertEqual(self.inside("POST", "/api/group", {"patches": ["spare"], "name": "lone"})[0], 200)
        self.assertEqual(self.call("POST", "/api/patches", {"macro": "lone"})[0], 200)
        self.assertEqual(self.inside("POST", "/api/expand", {"patch": "lone"})[0], 200)
        self.assertIn("lone", json.loads(self.text())["macros"])
        # Inside a macro named as a group would be, the group is named apart from it.
        self.assertEqual(self.inside("POST", "/api/group", {"patches": ["mix"], "name": "group"})[0], 200)
        status, answer = self.inside("POST", "/api/group", {"patches": ["mix"]}, macro="group")
        self.assertEqual((status, answer.get("name")), (200, "group 2"), answer)

    def test_a_macro_file_used_inside_opens_read_only(self):
        with open(os.path.join(studio_case.EXAMPLES, "blended-noise.json")) as f:
            self.write(json.load(f), "blend.json")
        status, answer = self.inside("POST", "/api/patches", {"file": "blend.json"})
        self.assertEqual((status, answer.get("name")), (200, "blend"), answer)
        status, _, body = self.get("/api/macro?file=blend.json")
        self.assertEqual(status, 200, body)
        inside = json.loads(body)
        self.assertEqual((inside["readOnly"], sorted(p["name"] for p in inside["patches"])), (True, ["drift", "mix", "noise"]))
        self.assertEqual(self.get("/api/macro?file=uses.json")[0], 404)
