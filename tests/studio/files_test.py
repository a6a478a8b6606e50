"""The studio and its files: saving, and reloading on edits of the composition
and the @files it reads."""

import json
import os
import shutil
import time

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

        # Save as: the new file is the studio's file from then on, and nothing is left unsaved.
        self.put_input("noise", "Octaves", 5)
        status, _, _ = request(self.studio, "POST", "/api/save", body={"file": "copy.json"})
        self.assertEqual(status, 200)
        state = json.loads(self.get("/api/state")[2])
        self.assertEqual((state["file"], state["edited"]), ("copy.json", False))
        with open(os.path.join(self.folder, "copy.json")) as f:
            self.assertEqual(json.load(f)["patches"]["noise"]["inputs"]["Octaves"], 5)
        outside = os.path.join(self.root, "outside.json")
        os.symlink(os.path.join(self.root, "made.json"), os.path.join(self.folder, "dangling.json"))
        for name, status in [("blended.json", 409), ("dangling.json", 409), ("../outside.json", 400), (outside, 400),
                             (".hidden.json", 400), ("notes.txt", 400), ("x\u0000.json", 400), ("x", 400),
                             ("a\nb.json", 400), ("tab\t.json", 400), ("bell\u0007.json", 400),
                             ("del\u007f.json", 400)]:
            got, _, body = request(self.studio, "POST", "/api/save", body={"file": name})
            self.assertEqual(got, status, (name, body))
            json.loads(body)
        self.assertEqual(os.listdir(self.root), ["work"], "nothing was written beside the folder")
        self.assertEqual(sorted(os.listdir(self.folder)), ["blended.json", "copy.json", "dangling.json"])

    def test_a_single_patch_saves_to_a_new_name_once_then_to_it(self):
        studio = Studio(studio_case.QUOR, ["_Quor_PerlinNoise", "Seed=7"], cwd=self.folder)
        self.addCleanup(studio.stop)
        self.assertEqual(request(studio, "POST", "/api/save", body={})[0], 400)
        request(studio, "PUT", "/api/inputs/_Quor_PerlinNoise/Seed", body=12)
        status, _, body = request(studio, "POST", "/api/save", body={"file": "noise.json"})
        self.assertEqual(status, 200, body)
        state = json.loads(request(studio, "GET", "/api/state")[2])
        self.assertEqual((state["file"], state["edited"]), ("noise.json", False))
        request(studio, "PUT", "/api/inputs/_Quor_PerlinNoise/Seed", body=13)
        self.assertEqual(request(studio, "POST", "/api/save", body={})[0], 200)
        saved = os.path.join(self.folder, "noise.json")
        self.assertEqual(request(studio, "GET", "/api/frame?time=0")[2],
                         run_quor("run", saved, "--time", "0", "--format", "json"))
        with open(saved) as f:
            self.assertEqual(json.load(f)["patches"]["_Quor_PerlinNoise"]["inputs"]["Seed"], 13)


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

    def test_an_edit_written_in_place_gives_a_new_frame(self):
        ws = WebSocket(self.studio)
        self.addCleanup(ws.close)
        _, first = ws.next_frame()
        self.document["patches"]["noise"]["inputs"]["Seed"] = 4321
        with open(self.file, "w") as f:  # truncated and written, no rename
            json.dump(self.document, f)
        _, rows = ws.next_frame(lambda h, r: r != first)
        self.assertEqual(self.get("/api/frame?time=0")[2], self.expected_frame(self.document, "0"))

    def test_a_linked_composition_reloads_when_its_target_changes(self):
        elsewhere = os.path.join(self.root, "elsewhere")
        os.mkdir(elsewhere)
        target = os.path.join(elsewhere, "real.json")
        shutil.copy(self.file, target)
        link = os.path.join(self.folder, "link.json")
        os.symlink(target, link)
        studio = Studio(studio_case.QUOR, [link])
        self.addCleanup(studio.stop)
        ws = WebSocket(studio)
        self.addCleanup(ws.close)
        _, first = ws.next_frame()
        self.document["patches"]["noise"]["inputs"]["Seed"] = 99
        replace_file(target, json.dumps(self.document))
        _, rows = ws.next_frame(lambda h, r: r != first)
        self.assertEqual(request(studio, "GET", "/api/frame?time=0")[2], self.expected_frame(self.document, "0"))

    def test_an_at_file_set_through_the_interface_is_watched(self):
        values = os.path.join(self.folder, "values.json")
        replace_file(values, json.dumps([[1, 2, 3], [4, 5, 6]]))
        for port in ["Structure_A", "Structure_B"]:
            self.assertEqual(request(self.studio, "DELETE", "/api/wires", body={"to": "mix." + port})[0], 200)
            self.assertEqual(self.put_input("mix", port, "@values.json")[0], 200)
        ws = WebSocket(self.studio)
        self.addCleanup(ws.close)
        _, first = ws.next_frame()
        with open(values, "w") as f:
            json.dump([[7, 8, 9], [1, 1, 1]], f)
        _, rows = ws.next_frame(lambda h, r: r != first)
        self.assertEqual(rows["mix.Result"][0], [7.0, 8.0, 9.0])


    def test_an_at_file_brought_by_a_document_edit_is_watched(self):
        values = os.path.join(self.folder, "values.json")
        document = json.loads(self.get("/api/document")[2])
        del document["wires"][1]
        document["patches"]["mix"]["inputs"]["Structure_B"] = "@values.json"
        added = {"class": "_Quor_MATH_3DStructure", "name": "more",
                 "inputs": {"Structure_A": "@values.json", "Structure_B": "@values.json"}}
        for edit, output in [(("PUT", "/api/document", document), "mix.Result"),
                             (("POST", "/api/patches", added), "more.Result")]:
            replace_file(values, json.dumps([[1, 2, 3]]))
            self.assertEqual(request(self.studio, edit[0], edit[1], body=edit[2])[0], 200, edit[1])
            self.assertEqual(request(self.studio, "PUT", "/api/outputs", body={"outputs": [output]})[0], 200)
            ws = WebSocket(self.studio)
            self.addCleanup(ws.close)
            _, first = ws.next_frame()
            with open(values, "w") as f:
                json.dump([[7, 8, 9]], f)
            _, rows = ws.next_frame(lambda h, r: r != first)
            self.assertNotEqual(rows[output], first[output], edit[1])
            ws.close()


class LostEdits(StudioTest):
    def seed(self):
        c = json.loads(self.get("/api/composition")[2])
        port = next(p for p in c["patches"][0]["ports"] if p["key"] == "inputSeed")
        return port["value"], c["edited"], c["diskChanged"]

    def test_a_touch_or_chmod_keeps_the_edits(self):
        self.put_input("noise", "Seed", 777)
        os.utime(self.file)
        os.chmod(self.file, 0o600)
        time.sleep(0.5)  # well past the watcher's quiet spell
        self.assertEqual(self.seed(), (777, True, False))

    def test_a_change_on_disk_while_edited_keeps_the_edits_until_the_page_chooses(self):
        ws = WebSocket(self.studio)
        self.addCleanup(ws.close)
        self.put_input("noise", "Seed", 777)
        self.document["patches"]["noise"]["inputs"]["Seed"] = 5
        self.write(self.document)
        ws.next_state(lambda s: s["diskChanged"])
        self.assertEqual(self.seed(), (777, True, True))
        status, _, body = request(self.studio, "POST", "/api/disk-change", body={"keep": "mine"})
        self.assertEqual(status, 200, body)
        self.assertEqual(self.seed(), (777, True, False))

        self.document["patches"]["noise"]["inputs"]["Seed"] = 6
        self.write(self.document)
        ws.next_state(lambda s: s["diskChanged"])
        self.assertEqual(request(self.studio, "POST", "/api/disk-change", body={"keep": "disk"})[0], 200)
        self.assertEqual(self.seed(), (6, False, False))
        self.assertEqual(request(self.studio, "POST", "/api/disk-change", body={"keep": "both"})[0], 400)

    def test_an_edit_right_after_a_save_is_kept(self):
        for delay in [0, 0.005, 0.01, 0.02, 0.03]:
            self.put_input("noise", "Seed", 700)
            self.assertEqual(request(self.studio, "POST", "/api/save", body={})[0], 200)
            time.sleep(delay)
            self.put_input("noise", "Seed", 701)
            time.sleep(0.3)  # the watcher has seen the save
            self.assertEqual(self.seed(), (701, True, False), delay)


class AtFiles(StudioTest):
    def test_the_interface_reads_only_regular_files_inside_the_folder(self):
        secret = os.path.join(self.root, "secret.json")
        with open(secret, "w") as f:
            json.dump("SECRET-JSON", f)
        with open(os.path.join(self.folder, "mine.json"), "w") as f:
            json.dump([[1, 2, 3]], f)
        os.symlink(secret, os.path.join(self.folder, "link.json"))
        os.mkfifo(os.path.join(self.folder, "fifo.json"))
        os.mkdir(os.path.join(self.folder, "sub"))
        self.assertEqual(request(self.studio, "DELETE", "/api/wires", body={"to": "mix.Structure_B"})[0], 200)
        # A sibling folder whose name merely starts with the folder's: outside all the same.
        os.mkdir(self.folder + "-other")
        with open(os.path.join(self.folder + "-other", "secret.json"), "w") as f:
            json.dump("SECRET-JSON", f)
        cases = [("@../secret.json", "inside"), ("@" + secret, "inside"), ("@link.json", "inside"),
                 ("@../work-other/secret.json", "inside"),
                 ("@fifo.json", "regular"), ("@sub", "regular"), ("@-", "standard input"),
                 ("@/dev/fd/0", "inside"), ("@/proc/self/environ", "inside"), ("@mine\u0000.json", "control"),
                 ("@mine.json\n", "control")]
        for value, text in cases:
            status, answer = self.put_input("mix", "Structure_B", value)
            self.assertEqual(status, 400, value)
            self.assertIn(text, answer["error"], value)
            self.assertNotIn("SECRET", answer["error"])
        self.assertEqual(self.put_input("mix", "Structure_B", "@mine.json")[0], 200)
        self.assertEqual(self.put_input("mix", "Structure_B", "@sub/../mine.json")[0], 200)
        # A whole document through the interface meets the same rule.
        document = json.loads(self.get("/api/document")[2])
        document["patches"]["mix"]["inputs"]["Structure_B"] = "@../secret.json"
        self.assertEqual(request(self.studio, "PUT", "/api/document", body=document)[0], 400)
        self.assertEqual(self.get("/api/state")[0], 200)

    def test_a_fifo_named_in_the_file_on_disk_does_not_block_the_studio(self):
        os.mkfifo(os.path.join(self.folder, "fifo.json"))
        self.document["patches"]["mix"]["inputs"]["Structure_B"] = "@fifo.json"
        del self.document["wires"][1]
        ws = WebSocket(self.studio)
        self.addCleanup(ws.close)
        self.write(self.document)
        state = ws.next_state(lambda s: s["error"] is not None)
        self.assertIn("regular file", state["error"]["message"])
        self.assertEqual(self.get("/api/state")[0], 200)


class Names(StudioTest):
    def test_bad_text_in_paths_and_queries_answers_400_with_json(self):
        for path, status in [("/api/frame?time=inf", 400), ("/api/frame?time=nan", 400),
                             ("/api/frame?time=-Infinity", 400), ("/api/frame?time=1e999", 400),
                             ("/api/export?format=png&time=inf", 400), ("/api/export?format=ply&time=nan", 400),
                             ("/api/inputs/no%FFise/Seed", 404), ("/api/frame?time=1%00", 400),
                             ("/api/frame?time=1%0", 400), ("/api/export?format=png&output=%FF%FE", 404)]:
            method = "PUT" if path.startswith("/api/inputs") else "GET"
            got, _, body = request(self.studio, method, path, body=b"1" if method == "PUT" else None)
            self.assertEqual(got, status, path)
            self.assertIn("error", json.loads(body.decode("utf-8")), path)
