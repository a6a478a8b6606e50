"""The studio's interface, against `quor studio` started on 127.0.0.1 at port 0:
frames equal `quor run` byte for byte, edits on disk reload, broken edits keep
the server up, and requests that are not the page's own are refused."""

import argparse
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from studio_client import WebSocket, WebSocketRefused, decode_frame, request  # noqa: E402
from studio_process import Studio  # noqa: E402

QUOR = None
EXAMPLES = None


def run_quor(*args, cwd=None):
    done = subprocess.run([QUOR, *args], capture_output=True, cwd=cwd, timeout=120)
    if done.returncode != 0:
        raise AssertionError("quor %s failed: %s" % (" ".join(args), done.stderr.decode()))
    return done.stdout


def replace_file(path, text):
    """Writes as editors do: a new file renamed over the old one."""
    temporary = path + ".new~"
    with open(path + ".new~", "w") as f:
        f.write(text)
    os.replace(temporary, path)


class StudioTest(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="quor-studio-")
        self.addCleanup(shutil.rmtree, self.folder, True)
        with open(os.path.join(EXAMPLES, "blended-noise.json")) as f:
            self.document = json.load(f)
        self.file = os.path.join(self.folder, "blended.json")
        self.write(self.document)
        self.studio = Studio(QUOR, [self.file])
        self.addCleanup(self.studio.stop)

    def write(self, document, name=None):
        path = os.path.join(self.folder, name) if name else self.file
        replace_file(path, json.dumps(document, indent=2))
        return path

    def get(self, path, **kw):
        return request(self.studio, "GET", path, **kw)

    def put_input(self, patch, port, value):
        path = "/api/inputs/%s/%s" % (urllib.parse.quote(patch), urllib.parse.quote(port))
        status, _, body = request(self.studio, "PUT", path, body=value)
        return status, json.loads(body)

    def expected_frame(self, document, t):
        return run_quor("run", self.write(document, "expected.json"), "--time", t, "--format", "json")


class FramesEqualQuorRun(StudioTest):
    def test_first_line_is_the_url(self):
        self.assertRegex(self.studio.first_line, r"^quor studio: http://127\.0\.0\.1:\d+/\?token=[0-9a-f]{64}\n$")

    def test_set_inputs_then_frame_is_quor_run_byte_for_byte(self):
        status, answer = self.put_input("noise", "Seed", 42)
        self.assertEqual((status, answer["warnings"], answer["value"]), (200, [], 42))
        # Out of range: clamped with the warning quor run gives, naming the port.
        status, answer = self.put_input("drift", "inputIterations", 20000)
        self.assertEqual(status, 200)
        self.assertEqual(answer["value"], 10000)
        self.assertEqual(len(answer["warnings"]), 1)
        self.assertIn("drift.Iterations", answer["warnings"][0])
        self.assertIn("maximum", answer["warnings"][0])
        status, answer = self.put_input("mix", "Operand", "+")
        self.assertEqual(status, 200)

        document = json.loads(json.dumps(self.document))
        document["patches"]["noise"]["inputs"]["Seed"] = 42
        document["patches"]["drift"]["inputs"]["Iterations"] = 20000
        document["patches"]["mix"]["inputs"]["Operand"] = "+"
        for t in ["0", "0.75", "3.25"]:
            status, headers, body = self.get("/api/frame?time=" + t)
            self.assertEqual(status, 200)
            self.assertEqual(body, self.expected_frame(document, t), "at time " + t)

    def test_bad_values_are_refused_and_change_nothing(self):
        before = self.get("/api/frame?time=1")[2]
        cases = [("noise", "Seed", "seven", 400, "not a whole number"),
                 ("noise", "Frequency", [1, 2], 400, "expected a number"),
                 ("mix", "Structure_A", [[1, 2, 3]], 400, "wire"),
                 ("noise", "Perlin Structure", 1, 400, "output port"),
                 ("nobody", "Seed", 1, 404, "no patch"),
                 ("noise", "Colour", 1, 404, "no port")]
        for patch, port, value, status, text in cases:
            got, answer = self.put_input(patch, port, value)
            self.assertEqual(got, status, (patch, port, answer))
            self.assertIn(text, answer["error"])
        status, _, body = request(self.studio, "PUT", "/api/inputs/noise/Seed", body=b"{not json")
        self.assertEqual(status, 400)
        self.assertIn(":1:", json.loads(body)["error"])
        self.assertEqual(self.get("/api/frame?time=1")[2], before)
        self.assertEqual(self.get("/api/frame?time=soon")[0], 400)

    def test_stream_frame_holds_the_same_doubles(self):
        ws = WebSocket(self.studio)
        self.addCleanup(ws.close)
        ws.next_frame()
        self.put_input("noise", "Seed", 9)
        header, rows = ws.next_frame(lambda h, r: True)
        json_frame = json.loads(self.get("/api/frame?time=%r" % header["time"])[2])
        self.assertEqual([o["name"] for o in header["outputs"]], ["mix.Result"])
        self.assertEqual(header["outputs"][0]["columns"], ["X", "Y", "Z"])
        expected = [[m["X"], m["Y"], m["Z"]] for m in json_frame["mix.Result"].values()]
        self.assertEqual(rows["mix.Result"], expected)

    def test_composition_lists_patches_ports_wires_and_values(self):
        status, _, body = self.get("/api/composition")
        c = json.loads(body)
        self.assertEqual([p["name"] for p in c["patches"]], ["noise", "drift", "mix"])
        seed = next(p for p in c["patches"][0]["ports"] if p["key"] == "inputSeed")
        self.assertEqual((seed["name"], seed["kind"], seed["min"], seed["max"], seed["value"]),
                         ("Seed", "index", 1, 100000, 7))
        mix = {p["key"]: p for p in c["patches"][2]["ports"]}
        self.assertEqual(mix["inputStructureA"]["wire"], "noise.Perlin Structure")
        self.assertEqual(mix["inputOperand"]["menu"][10], "lerp")
        self.assertEqual(len(c["wires"]), 2)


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
        shutil.copytree(os.path.join(EXAMPLES, "data"), os.path.join(self.folder, "data"))
        shutil.copy(os.path.join(EXAMPLES, "price-list.json"), self.folder)
        composition = os.path.join(self.folder, "price-list.json")
        studio = Studio(QUOR, [composition])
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


class Safety(StudioTest):
    def test_requests_without_the_token_or_from_elsewhere_get_403(self):
        port, token = self.studio.port, self.studio.token
        no_token = [
            ("no token", "", dict(token=False)),
            ("wrong token", "", dict(token=False, headers={"Authorization": "Bearer " + "0" * 64})),
            ("prefix token in the header", "", dict(token=False, headers={"Authorization": "Bearer " + token[:-1]})),
            ("prefix token in the query", "?token=" + token[:32], dict(token=False)),
            ("empty bearer", "", dict(token=False, headers={"Authorization": "Bearer "})),
            ("empty query token", "?token=", dict(token=False)),
            ("the token as a cookie", "", dict(token=False, headers={"Cookie": "quor_studio_%d=%s" % (port, token)})),
        ]
        elsewhere = [
            ("rebound host", "", dict(host="evil.example:%d" % port)),
            ("other port", "", dict(host="127.0.0.1:%d" % (port + 1 if port < 65535 else port - 1))),
            ("another address literal", "", dict(host="10.9.8.7:%d" % port)),
            ("foreign origin", "", dict(headers={"Origin": "http://evil.example"})),
        ]
        for what, query, kw in no_token + elsewhere:
            for path in ["/api/composition", "/api/frame?time=0&x=1", "/api/state"]:
                path += query.replace("?", "&") if "?" in path else query
                status, _, body = self.get(path, **kw)
                self.assertEqual(status, 403, "%s: %s" % (what, path))
                self.assertIn("error", json.loads(body))
        # The page's files hold no secret: served without the token, but only to the studio's own names.
        for path in ["/", "/main.js"]:
            self.assertEqual(self.get(path, token=False)[0], 200, path)
            for what, _, kw in elsewhere:
                self.assertEqual(self.get(path, **kw)[0], 403, "%s: %s" % (what, path))
        self.assertEqual(self.get("/api/composition", host="localhost:%d" % port)[0], 200)
        self.assertEqual(self.get("/api/composition?token=" + token, token=False)[0], 200)
        status, headers, _ = self.get("/?token=" + token, token=False)
        self.assertEqual(status, 200)
        self.assertNotIn("Set-Cookie", headers)

    def test_requests_that_change_state_must_send_json(self):
        for method, path, content_type in [("PUT", "/api/inputs/noise/Seed", None),
                                           ("PUT", "/api/inputs/noise/Seed", "text/plain"),
                                           ("PUT", "/api/transport", "application/jsonx"),
                                           ("POST", "/api/save", "application/x-www-form-urlencoded"),
                                           ("DELETE", "/api/patches/noise", None),
                                           ("POST", "/main.js", "text/plain")]:
            status, _, body = request(self.studio, method, path, body=b"3", headers={"Content-Type": content_type})
            self.assertEqual(status, 415, (method, path, content_type))
            self.assertIn("application/json", json.loads(body)["error"])
        self.assertEqual(json.loads(self.get("/api/composition")[2])["edited"], False)
        status, _, _ = request(self.studio, "PUT", "/api/inputs/noise/Seed", body=b"3",
                               headers={"Content-Type": "Application/JSON; charset=utf-8"})
        self.assertEqual(status, 200)

    def test_any_address_literal_names_a_studio_on_every_address(self):
        studio = Studio(QUOR, [self.file, "--host", "0.0.0.0"])
        self.addCleanup(studio.stop)
        studio.host = "127.0.0.1"
        for host, status in [("10.9.8.7:%d" % studio.port, 200), ("192.168.1.20:%d" % studio.port, 200),
                             ("10.9.8.7:%d" % (studio.port ^ 1), 403), ("evil.example:%d" % studio.port, 403)]:
            self.assertEqual(request(studio, "GET", "/api/composition", host=host)[0], status, host)

    def test_websocket_from_a_foreign_origin_or_without_token_is_refused(self):
        for kw in [dict(origin="http://evil.example"), dict(token=False),
                   dict(origin="http://127.0.0.1:%d.evil.example" % self.studio.port)]:
            with self.assertRaises(WebSocketRefused) as refused:
                WebSocket(self.studio, **kw)
            self.assertEqual(refused.exception.status, 403, kw)
        ws = WebSocket(self.studio, origin="http://127.0.0.1:%d" % self.studio.port)
        ws.next_frame()
        ws.close()

    def test_an_oversized_message_closes_that_connection_only(self):
        big, other = WebSocket(self.studio), WebSocket(self.studio)
        self.addCleanup(big.close)
        self.addCleanup(other.close)
        big.next_frame()
        other.next_frame()
        big.send(json.dumps({"time": 1, "pad": "x" * 200000}))
        with self.assertRaises((ConnectionError, OSError)):
            while True:
                opcode, _ = big.receive()
                if opcode == 8:
                    raise ConnectionError("closed")
        self.put_input("noise", "Seed", 11)
        other.next_frame()
        status, _, _ = request(self.studio, "PUT", "/api/inputs/noise/Seed", body=b"1" * (9 << 20))
        self.assertEqual(status, 413)
        self.assertEqual(self.get("/api/composition")[0], 200)

    def test_path_traversal_is_refused(self):
        secret = os.path.join(self.folder, "secret.txt")
        with open(secret, "w") as f:
            f.write("not for the browser")
        relative = os.path.relpath(secret, "/")
        for path in ["/../../../../" + relative, "/%2e%2e/%2e%2e/%2e%2e/%2e%2e/" + relative,
                     "/..%2f..%2f..%2f..%2f" + relative, "/vendor/three/../../../../../" + relative,
                     "/vendor/three/%2e%2e/%2e%2e/%2e%2e/%2e%2e/%2e%2e/" + relative, "/" + secret, "//" + secret,
                     "/.%2e/" + relative]:
            status, _, body = self.raw_get(path)
            self.assertIn(status, (400, 403, 404), path)
            self.assertNotIn(b"not for the browser", body, path)
        self.assertEqual(self.raw_get("/main.js")[0], 200)

    def raw_get(self, path):
        """A request with the path exactly as written, not normalised."""
        with socket.create_connection((self.studio.host, self.studio.port), timeout=60) as s:
            s.sendall(("GET %s HTTP/1.1\r\nHost: %s:%d\r\nAuthorization: Bearer %s\r\nConnection: close\r\n\r\n"
                       % (path, self.studio.host, self.studio.port, self.studio.token)).encode())
            data = b""
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
        head, _, body = data.partition(b"\r\n\r\n")
        return int(head.split(b" ", 2)[1]), head, body


class Clients(StudioTest):
    def test_two_clients_are_served_at_once(self):
        a, b = WebSocket(self.studio), WebSocket(self.studio)
        self.addCleanup(a.close)
        self.addCleanup(b.close)
        a.next_frame()
        b.next_frame()
        self.put_input("noise", "Seed", 77)
        frames = [a.next_frame(lambda h, r: True), b.next_frame(lambda h, r: True)]
        self.assertEqual(frames[0][1], frames[1][1])
        # Requests in parallel all get their answer.
        answers = []
        threads = [threading.Thread(target=lambda: answers.append(self.get("/api/frame?time=0.5")))
                   for _ in range(6)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        self.assertEqual([s for s, _, _ in answers], [200] * 6)
        self.assertEqual(len({body for _, _, body in answers}), 1)

    def test_playing_streams_frames_to_every_client(self):
        a = WebSocket(self.studio)
        self.addCleanup(a.close)
        a.next_frame()
        status, _, _ = request(self.studio, "PUT", "/api/transport", body={"playing": True, "fps": 60, "loop": [0, 5]})
        self.assertEqual(status, 200)
        times = {a.next_frame()[0]["time"] for _ in range(5)}
        self.assertGreater(len(times), 1, "time moves while playing")
        self.assertTrue(all(0 <= t < 5 for t in times))
        for bad in [{"fps": 0}, {"loop": [3, 1]}, {"speed": 2}, {"playing": "yes"}]:
            self.assertEqual(request(self.studio, "PUT", "/api/transport", body=bad)[0], 400, bad)


    def test_a_slow_client_gets_the_newest_frame_not_a_backlog(self):
        ws = WebSocket(self.studio)
        self.addCleanup(ws.close)
        ws.send(json.dumps({"ack": 0}))  # paced: at most two frames unacknowledged
        ws.next_frame()
        request(self.studio, "PUT", "/api/transport", body={"playing": True, "fps": 120})
        held = []
        deadline = time.monotonic() + 1.5
        with self.assertRaises(socket.timeout):
            while True:  # the window fills; then nothing more comes, however many frames are made
                held.append(ws.next_frame(deadline=deadline)[0]["frame"])
        self.assertIn(len(held), (1, 2))
        ws.sock.settimeout(60)
        ws.send(json.dumps({"ack": held[0]}))
        newest = ws.next_frame()[0]["frame"]
        self.assertGreater(newest, held[-1] + 10, "frames made meanwhile were skipped, not queued")


class Lifecycle(unittest.TestCase):
    def test_interrupts_stop_the_studio_cleanly(self):
        for sig in [signal.SIGINT, signal.SIGTERM]:
            studio = Studio(QUOR, [os.path.join(EXAMPLES, "blended-noise.json")])
            self.addCleanup(studio.stop)
            ws = WebSocket(studio)
            self.addCleanup(ws.close)
            ws.next_frame()
            code, err = studio.stop(sig)
            self.assertEqual(code, 0, err)
            self.assertNotIn("error", err)

    def test_a_single_patch_as_quor_eval_takes_it(self):
        studio = Studio(QUOR, ["_Quor_PerlinNoise", "Seed=7", "Iterations=50"])
        try:
            status, _, body = request(studio, "GET", "/api/frame?time=0")
            self.assertEqual(status, 200)
            frame = json.loads(body)
            evaluated = json.loads(run_quor("eval", "_Quor_PerlinNoise", "Seed=7", "Iterations=50", "--format", "json"))
            self.assertEqual(frame["_Quor_PerlinNoise.outputStructure"], evaluated)
        finally:
            studio.stop()

    def test_refused_starts(self):
        for args, text in [(["_Quor_PerlinNoise", "Seed=x"], "Seed"),
                           (["nothing.json"], "nothing.json"),
                           (["_Quor_PerlinNoise", "--host", "localhost"], "IPv4")]:
            done = subprocess.run([QUOR, "studio", *args], capture_output=True, text=True, timeout=120)
            self.assertEqual(done.returncode, 2, args)
            self.assertIn(text, done.stderr)
            self.assertEqual(done.stdout, "")


if __name__ == "__main__":
    parser = argparse.ArgumentParser()
    parser.add_argument("--quor", required=True)
    parser.add_argument("--examples", required=True)
    options, rest = parser.parse_known_args()
    QUOR, EXAMPLES = options.quor, options.examples
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)
