"""Comments on the canvas: added, changed, moved with the patches they frame
and removed as edits like any other, each answering its change so that undo
takes back exactly it; kept in the saved file byte for byte; read with clear
refusals; and ignored by `quor run`."""

import copy
import json
import os

import studio_case
from changes_test import reversed_change
from studio_case import StudioTest, run_quor
from studio_client import WebSocket, request
from studio_process import Studio


class Comments(StudioTest):
    def call(self, method, path, body=None):
        status, _, answer = request(self.studio, method, path, body=body)
        return status, json.loads(answer)

    def doc(self):
        return json.loads(self.get("/api/document")[2])

    def undo(self, answer):
        status, undone = self.call("PATCH", "/api/document", {"change": reversed_change(answer["change"])})
        self.assertEqual(status, 200, undone)

    def test_add_move_and_remove_round_trip_through_undo_and_save_and_reach_the_other_tab(self):
        original = open(self.file, "rb").read()
        other = WebSocket(self.studio)
        self.addCleanup(other.close)
        other.next_state()
        self.assertEqual(self.call("PUT", "/api/places", {"noise": [10, 10], "drift": [10, 200], "mix": [600, 100]})[0], 200)
        placed = self.doc()

        status, added = self.call("POST", "/api/comments", {"text": "Two seeds\n<b>blended</b>", "at": [0, 0],
                                                             "size": [400, 400], "colour": "yellow"})
        self.assertEqual(status, 200, added)
        self.assertEqual(added["name"], "c1")
        # The first comment is a step of its own, though it brings "comments" with it.
        self.assertEqual(added["change"], [{"at": ["editor", "comments", "c1"], "now": {
            "text": "Two seeds\n<b>blended</b>", "at": [0, 0], "size": [400, 400], "colour": "yellow"}}])
        # The other tab hears of it, and finds it in the composition it reads.
        other.next_state(lambda s: s["revision"] >= added["revision"])
        shown = json.loads(self.get("/api/composition")[2])["comments"]
        self.assertEqual(shown, [{"name": "c1", "text": "Two seeds\n<b>blended</b>", "at": [0, 0],
                                  "size": [400, 400], "colour": "yellow"}])

        # A second comment from another tab, then the first moved with the patches it frames.
        theirs = self.call("POST", "/api/comments", {"at": [700, 0]})[1]
        self.assertEqual(theirs["name"], "c2")
        status, moved = self.call("PUT", "/api/comments/c1", {"at": [50, 30], "places": {"noise": [60, 40], "drift": [60, 230]}})
        self.assertEqual(status, 200, moved)
        self.assertEqual(sorted(s["at"][2] for s in moved["change"]),
                         ["c1", "drift", "noise"])
        status, resized = self.call("PUT", "/api/comments/c1", {"size": [500, 420], "text": "Two seeds", "colour": None})
        self.assertEqual(status, 200, resized)
        self.assertEqual(self.doc()["editor"]["comments"]["c1"], {"text": "Two seeds", "at": [50, 30], "size": [500, 420]})

        # Saved and opened again as it was left.
        self.assertEqual(self.call("POST", "/api/save", {})[0], 200)
        saved = open(self.file, "rb").read()
        self.assertEqual(saved, self.get("/api/document")[2])
        again = Studio(studio_case.QUOR, [self.file])
        self.addCleanup(again.stop)
        self.assertEqual(json.loads(request(again, "GET", "/api/document")[2]), self.doc())
        self.assertEqual(request(again, "POST", "/api/save", body={})[0], 200)
        self.assertEqual(open(self.file, "rb").read(), saved)
        again.stop()

        # Each of this tab's edits undone, newest first, the first comment's too:
        # the other tab's comment stays.
        status, removed = self.call("DELETE", "/api/comments/c1", {})
        self.assertEqual(status, 200, removed)
        self.assertEqual(list(self.doc()["editor"]["comments"]), ["c2"])
        for answer in (removed, resized):
            self.undo(answer)
        self.assertEqual(self.doc()["editor"]["comments"]["c1"]["size"], [400, 400])
        for answer in (moved, added):
            self.undo(answer)
        self.assertEqual(self.doc()["editor"]["places"], placed["editor"]["places"])
        self.assertEqual(self.doc()["editor"]["comments"], {"c2": {"text": "", "at": [700, 0]}})
        # The last comment removed takes "comments" with it, and its undo brings both back.
        status, last = self.call("DELETE", "/api/comments/c2", {})
        self.assertEqual(self.doc(), placed)
        self.undo(last)
        self.assertEqual(list(self.doc()["editor"]["comments"]), ["c2"])
        self.assertEqual(self.call("PATCH", "/api/document", {"change": last["change"]})[0], 200)
        self.assertEqual(self.doc(), placed)
        self.assertEqual(self.call("POST", "/api/save", {})[0], 200)
        self.assertNotEqual(open(self.file, "rb").read(), original)  # the places stay
        self.assertNotIn("comments", json.loads(open(self.file).read())["editor"])

    def test_refusals_change_nothing(self):
        self.assertEqual(self.call("POST", "/api/comments", {"at": [0, 0]})[0], 200)
        before = self.doc()
        cases = [
            ("POST", "/api/comments", {"text": "x"}, 400, '"at" is [x, y]'),
            ("POST", "/api/comments", {"at": [0, 0], "title": "x"}, 400, 'unknown key "title"'),
            ("POST", "/api/comments", {"at": [0, 0], "text": "x" * 10001}, 400,
             'comment "c2": the text is 10001 characters long; a comment holds at most 10000'),
            ("POST", "/api/comments", {"at": [0, 0], "text": "a\u0000b"}, 400, "holds a control character"),
            ("PUT", "/api/comments/c1", {"size": [10, 10]}, 400, '"size" must be [width, height]'),
            ("PUT", "/api/comments/c1", {"colour": "teal"}, 400, '"colour" must be one of'),
            ("PUT", "/api/comments/c1", {"at": [0, 0], "places": {"nobody": [1, 1]}}, 404, 'no patch named "nobody"'),
            ("PUT", "/api/comments/c9", {"text": "x"}, 404, 'no comment named "c9"'),
            ("DELETE", "/api/comments/c9", {}, 404, 'no comment named "c9"'),
            ("PATCH", "/api/document", {"change": [{"at": ["editor", "comments", "c1", "text"], "was": "", "now": 7}]},
             400, '"text" must be a text'),
        ]
        for method, path, body, status, message in cases:
            with self.subTest(message=message):
                got, answer = self.call(method, path, body)
                self.assertEqual(got, status, answer)
                self.assertIn(message, answer["error"])
                self.assertEqual(self.doc(), before)
        # The count is bounded too.
        many = copy.deepcopy(before)
        many["editor"]["comments"] = {"c%d" % i: {"text": "", "at": [0, 0]} for i in range(1, 1001)}
        self.assertEqual(self.call("PUT", "/api/document", many)[0], 200)
        status, answer = self.call("POST", "/api/comments", {"at": [0, 0]})
        self.assertEqual(status, 400)
        self.assertIn("1001 comments; a composition holds at most 1000", answer["error"])

    def test_a_file_whose_comments_do_not_read_is_refused_and_quor_run_ignores_them(self):
        document = copy.deepcopy(self.document)
        document["editor"] = {"comments": {"c1": {"text": "a note", "at": [0, 0], "color": "red"}}}
        path = self.write(document, "bad.json")
        self.assertEqual(run_quor("run", path, "--time", "1", "--format", "json"),
                         run_quor("run", self.file, "--time", "1", "--format", "json"))
        with self.assertRaises(RuntimeError) as refused:
            Studio(studio_case.QUOR, [path]).stop()
        self.assertIn('bad.json: comment "c1": unknown key "color"; expected "text", "at", "size", "colour"',
                      str(refused.exception))
        # Written over the open file, it shows as the file's error and the last good one stays.
        self.write(document)
        state = WebSocket(self.studio)
        self.addCleanup(state.close)
        message = state.next_state(lambda s: s.get("error") is not None)["error"]["message"]
        self.assertIn('comment "c1": unknown key "color"', message)
