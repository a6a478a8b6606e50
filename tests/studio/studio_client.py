"""A small HTTP and WebSocket client for the studio's tests, standard library only."""

import base64
import http.client
import json
import os
import socket
import struct
import time


def request(studio, method, path, body=None, headers=None, host=None, token=True):
    """Sends one request; answers (status, headers, body bytes). A body is
    sent as JSON unless headers name another Content-Type (None: none)."""
    connection = http.client.HTTPConnection(studio.host, studio.port, timeout=60)
    h = {"Host": host or "%s:%d" % (studio.host, studio.port)}
    if token:
        h["Authorization"] = "Bearer " + studio.token
    data = body if isinstance(body, (bytes, type(None))) else json.dumps(body).encode()
    if data is not None:
        h["Content-Type"] = "application/json"
    h.update(headers or {})
    h = {k: v for k, v in h.items() if v is not None}
    connection.putrequest(method, path, skip_host=True, skip_accept_encoding=True)
    for k, v in h.items():
        connection.putheader(k, v)
    if data is not None:
        connection.putheader("Content-Length", str(len(data)))
    connection.endheaders()
    if data is not None:
        try:
            connection.send(data)
        except (BrokenPipeError, ConnectionResetError):
            pass
    response = connection.getresponse()
    result = response.status, dict(response.getheaders()), response.read()
    connection.close()
    return result


def decode_frame(payload):
    """A binary frame message: (header, {output name: list of rows})."""
    length = struct.unpack_from("<I", payload, 0)[0]
    header = json.loads(payload[4:4 + length])
    offset = 4 + length
    assert offset % 8 == 0, "rows start at a multiple of 8 bytes"
    rows = {}
    for output in header["outputs"]:
        if "error" in output:
            continue
        width = len(output["columns"])
        count = output["rows"] * width
        values = struct.unpack_from("<%dd" % count, payload, offset)
        offset += 8 * count
        rows[output["name"]] = [list(values[r * width:(r + 1) * width]) for r in range(output["rows"])]
    assert offset == len(payload), "nothing follows the rows"
    return header, rows


def client_frame(data, opcode=1, fin=True, rsv=0, masked=True):
    """One frame as a client writes it (masked unless told otherwise)."""
    if isinstance(data, str):
        data = data.encode()
    n = len(data)
    head = bytes([(0x80 if fin else 0) | rsv << 4 | opcode])
    bit = 0x80 if masked else 0
    if n < 126:
        head += bytes([bit | n])
    elif n < 65536:
        head += bytes([bit | 126]) + struct.pack(">H", n)
    else:
        head += bytes([bit | 127]) + struct.pack(">Q", n)
    if not masked:
        return head + data
    mask = os.urandom(4)
    return head + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data))


class WebSocketRefused(Exception):
    def __init__(self, status, body):
        super().__init__("upgrade refused with %d" % status)
        self.status = status
        self.body = body


class WebSocket:
    def __init__(self, studio, origin=None, token=True, timeout=60):
        self.sock = socket.create_connection((studio.host, studio.port), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        lines = ["GET /api/stream%s HTTP/1.1" % ("?token=" + studio.token if token else ""),
                 "Host: %s:%d" % (studio.host, studio.port), "Upgrade: websocket", "Connection: Upgrade",
                 "Sec-WebSocket-Key: " + key, "Sec-WebSocket-Version: 13"]
        if origin:
            lines.append("Origin: " + origin)
        self.sock.sendall(("\r\n".join(lines) + "\r\n\r\n").encode())
        self.buffer = b""
        head = self._read_until(b"\r\n\r\n")
        status = int(head.split(b" ", 2)[1])
        if status != 101:
            length = [int(line.split(b":", 1)[1]) for line in head.split(b"\r\n")
                      if line.lower().startswith(b"content-length:")]
            body = self._read(length[0]) if length else self.buffer
            self.sock.close()
            raise WebSocketRefused(status, body)

    def _read_until(self, marker):
        while marker not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise ConnectionError("closed during the handshake")
            self.buffer += chunk
        head, self.buffer = self.buffer.split(marker, 1)
        return head

    def _read(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(1 << 20)
            if not chunk:
                raise ConnectionError("closed")
            self.buffer += chunk
        data, self.buffer = self.buffer[:n], self.buffer[n:]
        return data

    def receive(self):
        """The next message: (opcode, payload); opcode 8 is a close, 9 a ping
        (answered already)."""
        first, second = self._read(2)
        length = second & 0x7F
        if length == 126:
            length = struct.unpack(">H", self._read(2))[0]
        elif length == 127:
            length = struct.unpack(">Q", self._read(8))[0]
        payload = self._read(length)
        opcode = first & 0x0F
        if opcode == 9:  # ping
            self.send(payload, opcode=10)
        return opcode, payload

    def next_frame(self, accept=lambda header, rows: True, deadline=None):
        """Skips state messages (and frames accept refuses) up to a frame.
        With a deadline (time.monotonic()), raises socket.timeout once it passes."""
        while True:
            if deadline is not None:
                left = deadline - time.monotonic()
                if left <= 0:
                    raise socket.timeout("no frame before the deadline")
                self.sock.settimeout(left)
            opcode, payload = self.receive()
            if opcode == 8:
                raise ConnectionError("the studio closed the stream")
            if opcode == 2:
                header, rows = decode_frame(payload)
                if accept(header, rows):
                    return header, rows

    def next_state(self, accept=lambda state: True):
        while True:
            opcode, payload = self.receive()
            if opcode == 8:
                raise ConnectionError("the studio closed the stream")
            if opcode == 1:
                state = json.loads(payload)
                if accept(state):
                    return state

    def send(self, data, opcode=1, **kw):
        self.sock.sendall(client_frame(data, opcode, **kw))

    def close_code(self):
        """Reads up to the studio's close frame: its code (None for a close
        without one); raises ConnectionError when the connection ends
        without a close."""
        while True:
            opcode, payload = self.receive()
            if opcode == 8:
                return struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else None

    def close(self):
        try:
            self.send(b"", opcode=8)
        except OSError:
            pass
        self.sock.close()
