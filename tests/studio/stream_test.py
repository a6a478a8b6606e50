"""The stream and its clients: several at once, playing, pacing of a slow
client."""

import json
import socket
import struct
import threading
import time

from studio_case import StudioTest
from studio_client import WebSocket, WebSocketRefused, client_frame, request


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
        for bad in [{"fps": 0}, {"fps": 1e-10}, {"fps": 1e-300}, {"fps": 5e-324}, {"fps": 241}, {"fps": "30"},
                    {"time": "1"}, {"loop": [3, 1]}, {"loop": [0, 1e400]}, {"speed": 2}, {"playing": "yes"}]:
            self.assertEqual(request(self.studio, "PUT", "/api/transport", body=bad)[0], 400, bad)
        self.assertEqual(json.loads(self.get("/api/transport")[2])["fps"], 60, "a refused change changes nothing")
        # A stream message meets the same rules.
        a.send(json.dumps({"fps": 1e-10}))
        a.send(json.dumps({"fps": 0.01}))
        a.next_state(lambda s: s["transport"]["fps"] == 0.01)


    def test_a_slow_client_gets_the_newest_frame_not_a_backlog(self):
        ws = WebSocket(self.studio)
        self.addCleanup(ws.close)
        ws.send(json.dumps({"ack": 0}))  # paced: at most two frames unacknowledged
        first = ws.next_frame()[0]["frame"]
        # The stream is read in order: once the state after this change comes,
        # the acknowledgement has been taken too, and one frame is out.
        ws.send(json.dumps({"ack": first}))
        ws.send(json.dumps({"time": 0.5}))
        ws.next_state(lambda s: s["transport"]["time"] == 0.5)
        out = ws.next_frame()[0]["frame"]
        # Each change makes one frame; the transport stands still, so these are all there are.
        for seed in range(1, 21):
            self.assertEqual(self.put_input("noise", "Seed", seed)[0], 200)
        held = [out]
        with self.assertRaises(socket.timeout):
            while True:  # the window fills; then nothing more comes
                held.append(ws.next_frame(deadline=time.monotonic() + 1)[0]["frame"])
        self.assertEqual(held, [out, out + 1])
        ws.sock.settimeout(60)
        ws.send(json.dumps({"ack": held[0]}))
        header, rows = ws.next_frame()
        self.assertEqual(header["frame"], out + 20, "the frames made meanwhile were skipped, not queued")
        expected = json.loads(self.get("/api/frame?time=0.5")[2])["mix.Result"]
        self.assertEqual(rows["mix.Result"], [[m["X"], m["Y"], m["Z"]] for m in expected.values()])
        ws.send(json.dumps({"ack": held[1]}))
        ws.send(json.dumps({"ack": header["frame"]}))
        with self.assertRaises(socket.timeout):
            ws.next_frame(deadline=time.monotonic() + 0.5)


class StreamProtocol(StudioTest):
    def test_protocol_violations_close_with_1002_and_the_studio_serves_on(self):
        cases = [("reserved data opcode", client_frame('{"time": 2}', opcode=3)),
                 ("reserved control opcode", client_frame(b"", opcode=11)),
                 ("reserved bit", client_frame('{"time": 2}', rsv=4)),
                 ("unmasked frame", client_frame('{"time": 2}', masked=False)),
                 ("ping over 125 bytes", client_frame(b"p" * 126, opcode=9)),
                 ("fragmented ping", client_frame(b"p", opcode=9, fin=False)),
                 ("continuation with nothing to continue", client_frame(b"{}", opcode=0)),
                 ("new message inside a fragmented one",
                  client_frame(b'{"ti', fin=False) + client_frame(b'{"time": 2}')),
                 ("one-byte close", client_frame(b"x", opcode=8))]
        for what, data in cases:
            ws = WebSocket(self.studio)
            self.addCleanup(ws.close)
            ws.next_frame()
            ws.sock.sendall(data)
            self.assertEqual(ws.close_code(), 1002, what)
        self.assertEqual(json.loads(self.get("/api/transport")[2])["time"], 0, "no violation acted")
        self.assertEqual(self.get("/api/composition")[0], 200)

    def test_a_close_is_answered_and_other_messages_get_their_codes(self):
        cases = [(client_frame(struct.pack(">H", 1000) + b"bye", opcode=8), 1000),
                 (client_frame(b"", opcode=8), None),
                 (client_frame(b"\x01\x02", opcode=2), 1003),
                 (client_frame(b"\xff\xfe"), 1007)]
        for data, code in cases:
            ws = WebSocket(self.studio)
            self.addCleanup(ws.close)
            ws.next_frame()
            ws.sock.sendall(data)
            self.assertEqual(ws.close_code(), code, data)
        # A ping is answered with its data; fragments make one message.
        ws = WebSocket(self.studio)
        self.addCleanup(ws.close)
        ws.next_frame()
        ws.sock.sendall(client_frame(b"hello", opcode=9))
        while True:
            opcode, payload = ws.receive()
            if opcode == 10:
                break
        self.assertEqual(payload, b"hello")
        ws.sock.sendall(client_frame(b'{"time"', fin=False) + client_frame(b"p", opcode=9) +
                        client_frame(b': 2.5}', opcode=0))
        ws.next_state(lambda s: s["transport"]["time"] == 2.5)

    def test_a_flood_is_closed_and_only_the_newest_transport_counts(self):
        ws = WebSocket(self.studio)
        self.addCleanup(ws.close)
        ws.next_frame()
        burst = b"".join(client_frame('{"time": %d}' % t) for t in range(1, 501))
        ws.sock.sendall(burst)
        ws.next_state(lambda s: s["transport"]["time"] == 500)
        started = time.monotonic()
        self.assertEqual(self.get("/api/transport")[0], 200)
        self.assertLess(time.monotonic() - started, 5, "answered while a client sends in bursts")

        flood = b"".join(client_frame('{"time": %d}' % (t % 7)) for t in range(20000))
        try:
            ws.sock.sendall(flood)
            code = ws.close_code()
        except ConnectionError:
            code = 1008  # reset before the close frame could be read
        self.assertEqual(code, 1008)
        started = time.monotonic()
        self.assertEqual(self.get("/api/transport")[0], 200)
        self.assertLess(time.monotonic() - started, 5, "answered right after a flood")

    def test_the_stream_limit_holds_under_simultaneous_upgrades(self):
        for burst in range(3):
            self.upgrade_burst()

    def upgrade_burst(self):
        results = []
        start = threading.Barrier(40)

        def upgrade():
            start.wait()
            try:
                results.append(WebSocket(self.studio))
            except WebSocketRefused as refused:
                results.append(refused)

        threads = [threading.Thread(target=upgrade) for _ in range(40)]
        for t in threads:
            t.start()
        for t in threads:
            t.join(120)
        opened = [r for r in results if isinstance(r, WebSocket)]
        refused = [r for r in results if isinstance(r, WebSocketRefused)]
        for ws in opened:
            self.addCleanup(ws.close)
        self.assertEqual((len(opened), len(refused)), (16, 24))
        for r in refused:
            self.assertEqual(r.status, 503)
            self.assertIn("streams", json.loads(r.body)["error"])
        for ws in opened:
            ws.close()
        deadline = time.monotonic() + 60
        while True:  # the slots come free once the studio has seen the closes
            probe = []
            try:
                for _ in range(16):
                    probe.append(WebSocket(self.studio))
                break
            except WebSocketRefused:
                self.assertLess(time.monotonic(), deadline)
                time.sleep(0.05)
            finally:
                for ws in probe:
                    ws.close()
