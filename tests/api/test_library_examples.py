"""The library's examples as every face gives them: quor run, the studio's
frame, the Python module, the C API and OSC give the same doubles, bit for
bit, at times where their wave, interpolation and time patches move."""

import ctypes
import json
import math
import os
import shutil
import socket
import struct
import subprocess
import sys
import threading

import pytest

import quor

QUOR = os.environ["QUOR_BINARY"]
EXAMPLES = os.environ["QUOR_EXAMPLES_DIR"]
sys.path.insert(0, os.environ["QUOR_STUDIO_TESTS_DIR"])
from studio_client import request  # noqa: E402
from studio_process import Studio  # noqa: E402

# Each example at a time of its own that falls on a frame of 4 fps.
CASES = [("breathing-blend.json", "mix.Result", 1.25), ("growing-cloud.json", "noise.Perlin Structure", 3.5),
         ("spinning-cloud.json", "turn.Result", 0.75)]


def bits(value):
    """A value with every double as its bit pattern, so that -0.0 is not 0.0."""
    if isinstance(value, float):
        return struct.pack("<d", value).hex()
    if isinstance(value, dict):
        return {k: bits(v) for k, v in value.items()}
    if isinstance(value, (list, tuple)):
        return [bits(v) for v in value]
    return value


def rows_of(structure):
    """A published structure's members as rows of doubles, in order."""
    rows = []
    for member in structure.values():
        rows.append([float(member[k]) for k in ("X", "Y", "Z")] if isinstance(member, dict) else [float(member)])
    return rows


def run_json(path, time):
    done = subprocess.run([QUOR, "run", path, "--time", repr(time), "--format", "json"], capture_output=True,
                          timeout=120, check=True)
    return done.stdout


@pytest.mark.parametrize("example,output,time", CASES)
def test_run_studio_python_and_c_agree(tmp_path, example, output, time):
    path = os.path.join(EXAMPLES, example)
    ran = run_json(path, time)
    record = json.loads(ran)
    expected = rows_of(record[output])
    assert expected, "the example publishes members"

    # The studio's frame is quor run's text, byte for byte.
    copy = str(tmp_path / example)
    shutil.copy(path, copy)
    studio = Studio(QUOR, [copy])
    try:
        status, _, body = request(studio, "GET", "/api/frame?time=%r" % time)
    finally:
        studio.stop()
    assert status == 200, body
    assert body == ran

    # Python: rows of doubles.
    outputs = quor.Composition(path)(time)
    assert bits([list(map(float, row)) for row in outputs[output]]) == bits(expected)

    # C, through the library's own symbols.
    c = ctypes.CDLL(os.path.join(os.environ["QUOR_LIBRARY_DIR"], "libquor.so"))
    c.quor_host_message.restype = ctypes.c_char_p
    host, comp = ctypes.c_void_p(), ctypes.c_void_p()
    assert c.quor_host_open(os.environ["QUOR_PLUGIN_PATH"].encode(), ctypes.byref(host)) == 0
    try:
        assert c.quor_composition_open_file(host, path.encode(), ctypes.byref(comp)) == 0, c.quor_host_message(host)
        c.quor_composition_evaluate.argtypes = [ctypes.c_void_p, ctypes.c_double]
        assert c.quor_composition_evaluate(comp, time) == 0
        text, length = ctypes.c_char_p(), ctypes.c_size_t()
        c.quor_composition_output_name.restype = ctypes.c_char_p
        names = [c.quor_composition_output_name(comp, ctypes.c_size_t(i)).decode()
                 for i in range(c.quor_composition_output_count(comp))]
        at = names.index(output)
        assert c.quor_composition_output_json(comp, ctypes.c_size_t(at), ctypes.byref(text), ctypes.byref(length)) == 0
        assert bits(rows_of(json.loads(ctypes.string_at(text, length.value)))) == bits(expected)
    finally:
        c.quor_composition_release(comp)
        c.quor_host_release(host)


def osc_string(data, at):
    end = data.index(b"\0", at)
    return data[at:end].decode(), (end + 4) & ~3


def osc_messages(bundle):
    """The messages of one OSC bundle: (address, [arguments])."""
    assert bundle.startswith(b"#bundle\0")
    at, messages = 16, []
    while at < len(bundle):
        size = struct.unpack_from(">i", bundle, at)[0]
        message = bundle[at + 4:at + 4 + size]
        at += 4 + size
        address, p = osc_string(message, 0)
        tags, p = osc_string(message, p)
        args = []
        for tag in tags[1:]:
            if tag == "h":
                args.append(struct.unpack_from(">q", message, p)[0])
                p += 8
            elif tag == "d":
                args.append(struct.unpack_from(">d", message, p)[0])
                p += 8
            elif tag == "i":
                args.append(struct.unpack_from(">i", message, p)[0])
                p += 4
            elif tag == "s":
                text, p = osc_string(message, p)
                args.append(text)
        messages.append((address, args))
    return messages


@pytest.mark.parametrize("example,output,time", CASES)
def test_osc_sends_the_same_doubles(example, output, time):
    path = os.path.join(EXAMPLES, example)
    expected = rows_of(json.loads(run_json(path, time))[output])
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(120)
    received = bytearray()

    def receive():
        connection, _ = server.accept()
        with connection:
            while chunk := connection.recv(1 << 16):
                received.extend(chunk)

    reader = threading.Thread(target=receive)
    reader.start()
    frame = round(time * 4)
    subprocess.run([QUOR, "run", path, "--realtime", "--fps", "4", "--frames", "%d..%d" % (frame, frame), "--osc",
                    "osc.tcp://127.0.0.1:%d" % server.getsockname()[1]], capture_output=True, timeout=120, check=True)
    reader.join(120)
    server.close()
    at, values, names = 0, [], {}
    while at < len(received):
        size = struct.unpack_from(">i", received, at)[0]
        for address, args in osc_messages(bytes(received[at + 4:at + 4 + size])):
            if address == "/quor/frame":
                assert math.isclose(args[1], time)
            elif address == "/quor/output":
                names[args[1]] = (args[2], args[4])
            elif address == "/quor/values" and names[args[1]][0] == output:
                values.extend(args[3:])
        at += 4 + size
    width = names[[k for k, v in names.items() if v[0] == output][0]][1]
    rows = [values[i:i + width] for i in range(0, len(values), width)]
    assert bits(rows) == bits(expected)
