"""What each edit changed, and changes made later (undo, redo, paste): every
edit answers its change place by place; its reverse puts back exactly what it
changed and nothing else, so another tab's edits stay; a change whose places a
later edit touched, or that a later edit depends on, is refused and changes
nothing."""

import copy
import json

from studio_case import StudioTest
from studio_client import request
from edits_test import quor_refusal


def reversed_change(change):
    """The change that takes change back, as the page's history makes it."""
    steps = []
    for step in reversed(change):
        back = {"at": step["at"]}
        if "now" in step:
            back["was"] = step["now"]
        if "was" in step:
            back["now"] = step["was"]
        steps.append(back)
    return steps


def by_input(document):
    """The document with its wires in order of the input each feeds: a wire
    taken back comes last, and their order means nothing to a reader."""
    document = copy.deepcopy(document)
    document["wires"].sort(key=lambda w: w["to"])
    return document


class Changes(StudioTest):
    def call(self, method, path, body=None):
        status, _, answer = request(self.studio, method, path, body=body)
        return status, json.loads(answer)

    def doc(self):
        return json.loads(self.get("/api/document")[2])

    def change(self, steps):
        return self.call("PATCH", "/api/document", {"change": steps})

    def test_each_edit_is_taken_back_by_its_reverse_and_made_again_by_itself(self):
        self.assertEqual(self.call("PUT", "/api/places", {"noise": [1, 2], "mix": [3, 4]})[0], 200)
        free_a = ("DELETE", "/api/wires", {"to": "mix.Structure_A"})
        edits = [
            ("PUT", "/api/patches/noise", {"name": "source", "place": [7, 8]}),
            ("DELETE", "/api/patches/drift", {}),
            ("POST", "/api/patches", {"class": "_Quor_PerlinNoise", "inputs": {"Seed": 3}, "place": [0, 0]}),
            free_a,
            ("POST", "/api/wires", {"from": "drift.outputStructure", "to": "mix.Structure_A"}),
            ("PUT", "/api/outputs", {"outputs": ["mix.Result", "noise.Perlin Structure"]}),
            ("PUT", "/api/inputs/mix/Operand", "+"),
        ]
        for method, path, body in edits:
            with self.subTest(edit=(method, path)):
                if path == "/api/wires" and method == "POST":
                    self.assertEqual(self.call(*free_a)[0], 200)
                before = self.doc()
                status, answer = self.call(method, path, body)
                self.assertEqual(status, 200, answer)
                after = self.doc()
                self.assertNotEqual(after, before)
                self.assertEqual(self.change(reversed_change(answer["change"]))[0], 200)
                self.assertEqual(by_input(self.doc()), by_input(before))
                self.assertEqual(self.change(answer["change"])[0], 200)
                self.assertEqual(by_input(self.doc()), by_input(after))
                self.assertEqual(self.change(reversed_change(answer["change"]))[0], 200)

    def test_two_tabs_undo_their_own_edits(self):
        mine = self.put_input("noise", "Seed", 10)[1]["change"]
        theirs = self.put_input("drift", "Seed", 11)[1]["change"]
        self.assertEqual(self.change(reversed_change(mine))[0], 200)
        seeds = lambda: [self.doc()["patches"][p]["inputs"]["Seed"] for p in ("noise", "drift")]
        self.assertEqual(seeds(), [7, 11])
        self.assertEqual(self.change(reversed_change(theirs))[0], 200)
        self.assertEqual(seeds(), [7, 8])

    def test_refused_changes_change_nothing(self):
        seed = self.put_input("noise", "Seed", 10)[1]["change"]
        self.assertEqual(self.put_input("noise", "Seed", 12)[0], 200)  # a later edit of the same place
        added = self.call("POST", "/api/patches", {"class": "_Quor_PerlinNoise"})[1]["change"]
        self.assertEqual(self.call("PUT", "/api/outputs", {"outputs": ["mix.Result", "noise2.Perlin Structure"]})[0], 200)
        depends = copy.deepcopy(self.doc())
        del depends["patches"]["noise2"]
        reader = quor_refusal(depends, self.file + ".x.json").replace(self.file + ".x.json", self.file)
        cases = [
            (reversed_change(seed), 409, "noise.Seed was changed by a later edit"),
            (reversed_change(added), 400, reader),
            ([{"at": ["patches", "mix"], "now": {"class": "_Quor_PerlinNoise"}}], 409, 'the patch "mix" exists already'),
            ([{"at": ["wires", "mix.Structure_A"], "was": {"from": "x.y", "to": "mix.Structure_A"}}], 409,
             'the wire into "mix.Structure_A" was changed by a later edit'),
            ([{"at": ["patches", "gone"], "was": {}}], 409, 'the patch "gone" is gone since'),
            ([{"at": [], "now": 1}], 400, "a change's step is"),
            ({"at": ["x"]}, 400, "a change is an array"),
        ]
        before = self.doc()
        for steps, status, message in cases:
            with self.subTest(message=message):
                got, answer = self.change(steps)
                self.assertEqual(got, status, answer)
                self.assertIn(message, answer["error"])
                self.assertEqual(self.doc(), before)

    def test_paste_adds_and_keeps_every_wire_in_order(self):
        wires = self.doc()["wires"]
        status, answer = self.change([
            {"at": ["patches", "n2"], "now": {"class": "_Quor_PerlinNoise", "inputs": {"Seed": 5}}},
            {"at": ["patches", "m2"], "now": {"class": "_Quor_MATH_3DStructure"}},
            {"at": ["wires", "m2.Structure_A"], "now": {"from": "n2.outputStructure", "to": "m2.Structure_A"}},
            {"at": ["editor", "places", "n2"], "now": [10, 20]},
        ])
        self.assertEqual(status, 200, answer)
        doc = self.doc()
        self.assertEqual(list(doc["patches"]), ["noise", "drift", "mix", "n2", "m2"])
        self.assertEqual(doc["wires"], wires + [{"from": "n2.outputStructure", "to": "m2.Structure_A"}])
        self.assertEqual(doc["editor"], {"places": {"n2": [10, 20]}})
