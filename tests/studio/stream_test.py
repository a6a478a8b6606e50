"""The stream and its clients: several at once, playing, pacing of a slow
client."""

import json
import socket
import threading
import time

from studio_case import StudioTest
from studio_client import WebSocket, request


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
