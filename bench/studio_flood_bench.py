"""Legitimate calls to `quor studio` while another user holds 3000
half-sent connections to it.

Starts the studio, then, as the user nobody (with setpriv: run as root), a
process that opens 3000 connections without the token, each sending the
start of a request head and never the rest, and opening a new one whenever
the studio closes one. Meanwhile this process calls GET /api/state with the
token and prints the calls' latency: median, 99th percentile and worst. The
studio holds at most half its threads for one client (its address and, on
this machine, its user), so the flood cannot take them all.

    sudo python3 bench/studio_flood_bench.py --quor build/bin/quor --examples examples
"""

import argparse
import os
import statistics
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "studio"))
from studio_client import request  # noqa: E402
from studio_process import Studio  # noqa: E402

FLOOD = r"""
import selectors, socket, sys, time
host, port, count, seconds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), float(sys.argv[4])
selector = selectors.DefaultSelector()
def connect():
    s = socket.socket()
    s.setblocking(False)
    s.connect_ex((host, port))
    selector.register(s, selectors.EVENT_READ | selectors.EVENT_WRITE)
for _ in range(count):
    connect()
opened, closed, until = count, 0, time.monotonic() + seconds
print("flooding", flush=True)
while time.monotonic() < until:
    for key, events in selector.select(0.1):
        s = key.fileobj
        if events & selectors.EVENT_WRITE:
            try:
                s.send(b"GET /api/state HTTP/1.1\r\nHost: x\r\n")  # and never the end of the head
            except OSError:
                pass
            selector.modify(s, selectors.EVENT_READ)
        elif events & selectors.EVENT_READ:
            try:
                data = s.recv(4096)
            except OSError:
                data = b""
            if not data:
                selector.unregister(s)
                s.close()
                closed += 1
                connect()
                opened += 1
print("opened %d, closed by the studio %d" % (opened, closed), flush=True)
"""


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quor", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--connections", type=int, default=3000)
    parser.add_argument("--calls", type=int, default=300)
    options = parser.parse_args()
    if os.geteuid() != 0:
        sys.exit("run as root: the flood runs as the user nobody")

    studio = Studio(options.quor, [os.path.join(options.examples, "blended-noise.json")])
    flood = None
    try:
        flood = subprocess.Popen(
            ["bash", "-c", 'ulimit -n %d && exec setpriv --reuid=65534 --regid=65534 --clear-groups "$@"'
             % (options.connections + 1000), "flood", "/usr/bin/python3", "-c", FLOOD,
             studio.host, str(studio.port), str(options.connections), "3600"],
            stdout=subprocess.PIPE, text=True)
        assert flood.stdout.readline().strip() == "flooding"
        time.sleep(2)  # the connections are open and waiting
        latencies, failures = [], 0
        for _ in range(options.calls):
            start = time.monotonic()
            try:
                ok = request(studio, "GET", "/api/state")[0] == 200
            except OSError:
                ok = False
            latencies.append((time.monotonic() - start) * 1000)
            failures += not ok
            time.sleep(0.01)
        latencies.sort()
        p99 = latencies[min(len(latencies) - 1, int(len(latencies) * 0.99))]
        print("%d calls during a flood of %d half-sent connections: median %.1f ms, p99 %.1f ms, worst %.1f ms, "
              "%d failed" % (len(latencies), options.connections, statistics.median(latencies), p99,
                             latencies[-1], failures))
    finally:
        if flood:
            flood.kill()
            flood.wait()
        studio.stop()


if __name__ == "__main__":
    main()
