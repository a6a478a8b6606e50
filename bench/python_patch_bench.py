"""Patch.__call__ against the same evaluation through the C++ host.

The noise patch at its published maximum (Seed 100000, Iterations 10000,
Octaves 10, Frequency 200, time stepping by 1/60 s) is timed in rounds that
alternate between patch_bench's BM_NoisePatch/max (PatchInstance::execute in
C++) and quor.Patch(...)(time=t) here. The medians of the rounds are compared;
the exit code is 1 when Python costs more than --limit percent above C++.

    python3 python_patch_bench.py --patch-bench build/bin/patch_bench
"""

import argparse
import json
import statistics
import subprocess
import sys
import time

import quor

SETTINGS = dict(Seed=100000, Iterations=10000, Octaves=10, Frequency=200)


def cpp_round(binary, name, min_time):
    done = subprocess.run([binary, f"--benchmark_filter=^{name}$", f"--benchmark_min_time={min_time}",
                           "--benchmark_format=json"], capture_output=True, text=True, check=True)
    result = json.loads(done.stdout)["benchmarks"][0]
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[result["time_unit"]]
    return result["real_time"] * scale


def python_round(min_time):
    noise = quor.Patch("_Quor_PerlinNoise", **SETTINGS)
    t = 0.0
    for _ in range(20):  # warm up, as the benchmark library does
        noise(time=t)
        t += 1.0 / 60
    calls = 0
    start = time.perf_counter_ns()
    while True:
        for _ in range(20):
            noise(time=t)
            t += 1.0 / 60
        calls += 20
        elapsed = time.perf_counter_ns() - start
        if elapsed >= min_time * 1e9:
            return elapsed / calls


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--patch-bench", required=True, help="the built patch_bench executable")
    parser.add_argument("--benchmark", default="BM_NoisePatch/max", help="patch_bench's benchmark of the same")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--min-time", type=float, default=1.0, help="seconds per round")
    parser.add_argument("--limit", type=float, default=5.0, help="allowed extra cost of Python, percent")
    args = parser.parse_args()

    cpp, python = [], []
    for k in range(args.rounds):
        cpp.append(cpp_round(args.patch_bench, args.benchmark, args.min_time))
        python.append(python_round(args.min_time))
        print(f"round {k + 1}: C++ host {cpp[-1] / 1e6:.3f} ms, Patch.__call__ {python[-1] / 1e6:.3f} ms", flush=True)
    c, p = statistics.median(cpp), statistics.median(python)
    extra = (p / c - 1) * 100
    print(f"median: C++ host {c / 1e6:.3f} ms, Patch.__call__ {p / 1e6:.3f} ms per evaluation: "
          f"{extra:+.2f}% (limit +{args.limit:g}%)")
    return 0 if extra <= args.limit else 1


if __name__ == "__main__":
    sys.exit(main())
