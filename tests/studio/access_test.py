"""Who may use the studio: the token, the Host and Origin rules, JSON for
changes, and paths that lead outside the studio's files."""

import json
import os
import socket

import studio_case
from studio_case import StudioTest
from studio_client import WebSocket, WebSocketRefused, request
from studio_process import Studio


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
        self.assertEqual(self.get("/api/composition?token=" + token, token=False)[0], 200)
        status, headers, _ = self.get("/?token=" + token, token=False)
        self.assertEqual(status, 200)
        self.assertNotIn("Set-Cookie", headers)

    def test_a_squatter_on_the_ipv6_loopback_never_sees_the_token(self):
        # Another user may listen on [::1] at the studio's port; a browser may
        # resolve localhost there. The studio never names itself localhost
        # and refuses the name.
        squatter = socket.socket(socket.AF_INET6, socket.SOCK_STREAM)
        self.addCleanup(squatter.close)
        try:
            squatter.bind(("::1", self.studio.port))
        except OSError as e:
            self.skipTest("no IPv6 loopback here: %s" % e)
        squatter.listen(8)
        squatter.settimeout(0.5)
        self.assertEqual(self.studio.host, "127.0.0.1")
        for family, _, _, _, address in socket.getaddrinfo(self.studio.host, self.studio.port):
            self.assertEqual((family, address[0]), (socket.AF_INET, "127.0.0.1"))
        self.assertEqual(self.get("/api/composition")[0], 200)
        for host in ["localhost", "LOCALHOST"]:
            status, _, body = self.get("/api/composition", host="%s:%d" % (host, self.studio.port))
            self.assertEqual(status, 403, host)
            self.assertIn("http://127.0.0.1:%d/" % self.studio.port, json.loads(body)["error"])
        with self.assertRaises(socket.timeout):
            squatter.accept()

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
        studio = Studio(studio_case.QUOR, [self.file, "--host", "0.0.0.0"])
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

    def test_bodies_over_the_limit_get_413_and_change_nothing(self):
        before = self.get("/api/document")[2]
        head = ("PUT /api/inputs/noise/Seed HTTP/1.1\r\nHost: %s:%d\r\nAuthorization: Bearer %s\r\n"
                "Content-Type: application/json\r\n" % (self.studio.host, self.studio.port, self.studio.token))
        # Chunked, with no Content-Length: cut off at the limit.
        s = socket.create_connection((self.studio.host, self.studio.port), timeout=60)
        self.addCleanup(s.close)
        s.sendall((head + "Transfer-Encoding: chunked\r\n\r\n").encode())
        chunk = b"%x\r\n%s\r\n" % (1 << 20, b"1" * (1 << 20))
        try:
            for _ in range(9):
                s.sendall(chunk)
            s.sendall(b"0\r\n\r\n")
        except OSError:
            pass  # answered and closed before the rest
        self.assertIn(b" 413 ", s.recv(4096).split(b"\r\n")[0])
        # Announced over the limit and never sent: answered at once, without the body.
        s = socket.create_connection((self.studio.host, self.studio.port), timeout=60)
        self.addCleanup(s.close)
        s.sendall((head + "Content-Length: %d\r\n\r\n" % ((8 << 20) + 1)).encode())
        self.assertIn(b" 413 ", s.recv(4096).split(b"\r\n")[0])
        self.assertEqual(self.get("/api/document")[2], before)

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
        # The path guard itself refuses dot segments, before any file is looked for.
        for path in ["/../index.html", "/./index.html", "/vendor/../index.html", "/%2e%2e/index.html"]:
            status, _, body = self.raw_get(path)
            self.assertEqual(status, 403, path)
            self.assertIn(b"leads outside", body, path)

    def test_a_link_in_the_three_folder_that_leads_out_gets_404(self):
        three = os.path.join(self.root, "three")
        os.mkdir(three)
        with open(os.path.join(three, "three.module.js"), "w") as f:
            f.write("export const REVISION = '0';")
        secret = os.path.join(self.root, "secret.js")
        with open(secret, "w") as f:
            f.write("not for the browser")
        os.symlink(secret, os.path.join(three, "evil.js"))
        os.symlink(os.path.join(three, "three.module.js"), os.path.join(three, "alias.js"))
        studio = Studio(studio_case.QUOR, [self.file], env={"QUOR_STUDIO_THREE_DIR": three})
        self.addCleanup(studio.stop)
        for path, status in [("/vendor/three/three.module.js", 200), ("/vendor/three/alias.js", 200),
                             ("/vendor/three/evil.js", 404)]:
            got, _, body = request(studio, "GET", path)
            self.assertEqual(got, status, path)
            self.assertNotIn(b"not for the browser", body)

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
