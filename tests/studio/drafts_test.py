"""Edits not saved are kept as a draft with the studio's own state, private to
the user and never beside the composition; a studio stopped or killed says
where, and the next one opened on the same file offers it back."""

import json
import os
import signal
import stat

import studio_case
from studio_case import StudioTest
from studio_client import request
from studio_process import Studio


class Drafts(StudioTest):
    def setUp(self):
        super().setUp()
        self.state = os.path.join(self.root, "state")
        os.mkdir(self.state)
        self.studio.stop()
        self.studio = self.start()

    def start(self):
        s = Studio(studio_case.QUOR, [self.file], env={"XDG_STATE_HOME": self.state})
        self.addCleanup(s.stop)
        return s

    def call(self, method, path, body=None, studio=None):
        status, _, answer = request(studio or self.studio, method, path, body=body)
        return status, json.loads(answer)

    def state_of(self, studio=None):
        return self.call("GET", "/api/state", studio=studio)[1]

    def test_a_draft_is_private_kept_after_a_kill_and_offered_again(self):
        self.assertEqual(self.put_input("noise", "Seed", 10)[0], 200)
        draft = self.state_of()["draft"]
        folder = os.path.join(self.state, "quor", "drafts")
        self.assertEqual(os.path.dirname(draft["path"]), folder)
        for path, mode in [(os.path.join(self.state, "quor"), 0o700), (folder, 0o700), (draft["path"], 0o600)]:
            self.assertEqual(stat.S_IMODE(os.stat(path).st_mode), mode, path)
        self.assertEqual(sorted(os.listdir(self.folder)), ["blended.json"])
        self.studio.process.kill()  # no chance to say or save anything
        self.studio.stop()
        again = self.start()
        offer = self.state_of(again)["draft"]["offer"]
        self.assertEqual(offer["path"], draft["path"])
        # The file is as saved until the draft is restored, as an edit.
        self.assertEqual(json.loads(request(again, "GET", "/api/document")[2])["patches"]["noise"]["inputs"]["Seed"], 7)
        status, answer = self.call("POST", "/api/draft", {"keep": "draft"}, again)
        self.assertEqual(status, 200, answer)
        self.assertIn({"at": ["patches", "noise", "inputs", "Seed"], "was": 7, "now": 10}, answer["change"])
        state = self.state_of(again)
        self.assertEqual((state["edited"], state["draft"]["offer"]), (True, None))
        self.assertEqual(self.call("POST", "/api/draft", {"keep": "draft"}, again)[0], 409)
        # Saved, there is no draft left to offer.
        self.assertEqual(self.call("POST", "/api/save", {}, again)[0], 200)
        self.assertFalse(os.path.exists(draft["path"]))
        code, stderr = again.stop(signal.SIGTERM)
        self.assertEqual((code, stderr), (0, "quor studio: stopped\n"))

    def test_stopping_with_edits_says_where_they_are(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=sig):
                studio = self.start()
                self.assertEqual(self.call("PUT", "/api/places", {"noise": [1, 2]}, studio)[0], 200)
                path = self.state_of(studio)["draft"]["path"]
                code, stderr = studio.stop(sig)
                self.assertEqual(code, 0)
                self.assertEqual(stderr, "quor studio: stopped; the edits not saved are kept in %s\n" % path)
                # Dropped, the draft is gone and the file stays as it was.
                studio = self.start()
                self.assertEqual(self.call("POST", "/api/draft", {"keep": "file"}, studio)[0], 200)
                self.assertFalse(os.path.exists(path))
                self.assertEqual(self.state_of(studio)["draft"]["offer"], None)
                studio.stop()

    def test_a_state_folder_others_may_enter_holds_no_draft(self):
        os.makedirs(os.path.join(self.state, "quor"), mode=0o755)
        os.chmod(os.path.join(self.state, "quor"), 0o755)
        self.assertEqual(self.put_input("noise", "Seed", 10)[0], 200)
        draft = self.state_of()["draft"]
        self.assertIn("is not a folder that only its owner, this user, may enter", draft["error"])
        self.assertFalse(os.path.exists(os.path.join(self.state, "quor", "drafts")))
        code, stderr = self.studio.stop(signal.SIGTERM)
        self.assertEqual(code, 0)
        self.assertEqual(stderr, "quor studio: stopped; the edits not saved could not be kept: %s\n" % draft["error"])
