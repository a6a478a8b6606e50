"""Resident memory of `quor studio` around large request bodies.

Starts the studio on an example, then sends rounds of concurrent PUTs of an
8 MiB body each (a JSON string for a structure input, refused after it is
read) and reads the studio's resident memory (VmRSS) before, at its highest
while the bodies are held (VmHWM), and a second after each round. The
studio holds at most 32 MiB of bodies at once (a request waits up to 2 s for
room, then is answered 503), and gives the memory back once the large bodies
are gone. Then it replaces a 100000-patch document by the example, and asks
for a frame of about 300 MB, and reads the server's and the worker's
resident memory after each.

    python3 bench/studio_memory_bench.py --quor build/bin/quor --examples examples
"""

import argparse
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "studio"))
from studio_client import request  # noqa: E402
from studio_process import Studio  # noqa: E402


def memory(pid):
    fields = {}
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                fields[key] = int(value.split()[0]) / 1024
    return fields


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--quor", required=True)
    parser.add_argument("--examples", required=True)
    parser.add_argument("--clients", type=int, default=38)
    parser.add_argument("--rounds", type=int, default=3)
    options = parser.parse_args()

    studio = Studio(options.quor, [os.path.join(options.examples, "blended-noise.json")])
    try:
        pid = studio.process.pid
        body = b'"' + b"x" * ((8 << 20) - 2) + b'"'
        print("before: %.1f MiB resident" % memory(pid)["VmRSS"])
        for r in range(max(1, options.rounds)):
            answers = []

            def put():
                answers.append(request(studio, "PUT", "/api/inputs/mix/Structure_B", body=body)[0])

            threads = [threading.Thread(target=put) for _ in range(options.clients)]
            for t in threads:
                t.start()
            for t in threads:
                t.join()
            time.sleep(1)
            m = memory(pid)
            counts = {s: answers.count(s) for s in sorted(set(answers))}
            print("round %d: %d PUTs of 8 MiB, answers %s; highest %.1f MiB, a second later %.1f MiB resident"
                  % (r + 1, options.clients, counts, m["VmHWM"], m["VmRSS"]))
        # A large document replaced by the example, then a large frame.
        def worker():
            children = []
            for task in os.listdir("/proc/%d/task" % pid):
                with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                    children += [int(c) for c in f.read().split()]
            return children
        big = {"patches": {"p%d" % i: {"class": "_Quor_PerlinNoise"} for i in range(100000)}, "outputs": []}
        with open(os.path.join(options.examples, "blended-noise.json")) as f:
            small = json.load(f)
        request(studio, "PUT", "/api/document", body=big)
        request(studio, "PUT", "/api/document", body=small)
        time.sleep(2)
        print("a 100000-patch document replaced by the example: server %.1f MiB, worker %s MiB resident"
              % (memory(pid)["VmRSS"], ["%.1f" % memory(w)["VmRSS"] for w in worker()]))
        frames = {"patches": {"p%d" % i: {"class": "_Quor_PerlinNoise", "inputs": {"Iterations": 10000, "Seed": i + 1}}
                              for i in range(350)}, "outputs": ["p%d.outputStructure" % i for i in range(350)]}
        request(studio, "PUT", "/api/document", body=frames)
        time.sleep(1)
        held = memory(pid)["VmRSS"]
        size = len(request(studio, "GET", "/api/frame?time=0")[2])
        time.sleep(1)
        print("a %.0f MB /api/frame: server %.1f MiB resident before, %.1f MiB after (the stream's frame held)"
              % (size / 1e6, held, memory(pid)["VmRSS"]))
    finally:
        studio.stop()


if __name__ == "__main__":
    main()
