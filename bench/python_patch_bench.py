"""Python figures for the quor package, each against its peer in the same run.

call:   Patch.__call__ against the same evaluation through the C++ host. The
        noise patch at its published maximum (Seed 100000, Iterations 10000,
        Octaves 10, Frequency 200, time stepping by 1/60 s) is timed in rounds
        that alternate between patch_bench's BM_NoisePatch/max
        (PatchInstance::execute in C++) and quor.Patch(...)(time=t) here.
inputs: putting an array into a structure input (Patch.set) against
        numpy.copy of the same array: 10^6 numbers (N,) and 10^5 points
        (N, 3) of C-contiguous float64, and, for reference, the same numbers
        as float32 and as a strided view, which are converted once.
noise:  one frame of 10000 fBm points (4 octaves), as a user writes it with
        quor and with Debian's python3-noise (pnoise1 per coordinate), when
        that package is installed. The noises differ; the call is compared.

The medians of the rounds are compared. The exit code is 1 when Python's
call costs more than --limit percent above C++, or an input takes more than
--input-limit times numpy.copy.

    python3 python_patch_bench.py --patch-bench build/bin/patch_bench
    python3 python_patch_bench.py --parts inputs,noise
"""

import argparse
import json
import statistics
import subprocess
import sys
import time

import numpy as np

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


def timed(work, min_time):
    """Nanoseconds per call of work, repeated for at least min_time seconds after one warm-up call."""
    work()
    calls, start = 0, time.perf_counter_ns()
    while True:
        work()
        calls += 1
        elapsed = time.perf_counter_ns() - start
        if elapsed >= min_time * 1e9:
            return elapsed / calls


def call_part(args):
    cpp, python = [], []
    for k in range(args.rounds):
        cpp.append(cpp_round(args.patch_bench, args.benchmark, args.min_time))
        python.append(python_round(args.min_time))
        print(f"round {k + 1}: C++ host {cpp[-1] / 1e6:.3f} ms, Patch.__call__ {python[-1] / 1e6:.3f} ms", flush=True)
    c, p = statistics.median(cpp), statistics.median(python)
    extra = (p / c - 1) * 100
    print(f"median: C++ host {c / 1e6:.3f} ms, Patch.__call__ {p / 1e6:.3f} ms per evaluation: "
          f"{extra:+.2f}% (limit +{args.limit:g}%)")
    return extra <= args.limit


def inputs_part(args):
    rng = np.random.default_rng(7)
    numbers = rng.standard_normal(1_000_000)
    points = rng.standard_normal((100_000, 3))
    cases = [
        ("10^6 numbers, float64 (N,)", "_Quor_MATH_1DStructure", numbers, True),
        ("10^5 points, float64 (N, 3)", "_Quor_MATH_3DStructure", points, True),
        ("10^6 numbers, float32 (N,)", "_Quor_MATH_1DStructure", numbers.astype(np.float32), False),
        ("10^6 numbers, every other of 2*10^6", "_Quor_MATH_1DStructure", np.repeat(numbers, 2)[::2], False),
    ]
    good = True
    for name, patch_name, values, checked in cases:
        patch = quor.Patch(patch_name)
        copies, sets = [], []
        for _ in range(args.rounds):
            copies.append(timed(lambda: np.copy(values), args.min_time / 4))
            sets.append(timed(lambda: patch.set(structure_a=values), args.min_time / 4))
        c, s = statistics.median(copies), statistics.median(sets)
        ratio = s / c
        verdict = f"(limit {args.input_limit:g}x)" if checked else "(converted once; not limited)"
        print(f"{name}: numpy.copy {c / 1e6:.3f} ms, Patch.set {s / 1e6:.3f} ms: {ratio:.2f}x {verdict}", flush=True)
        good = good and (not checked or ratio <= args.input_limit)
    return good


def noise_part(args):
    try:
        import noise
    except ImportError:
        print("noise: python3-noise is not installed; skipped")
        return True
    n, octaves, t = 10000, 4, 0.5

    def with_quor():
        fbm = quor.Patch("_Quor_PerlinNoise", iterations=n, octaves=octaves)
        return fbm(time=t)

    def with_python_noise():
        return np.array([[noise.pnoise1(i / n + t + 17.0 * k, octaves=octaves) for k in range(3)]
                         for i in range(n)])

    quor_times, peer_times = [], []
    for _ in range(args.rounds):
        quor_times.append(timed(with_quor, args.min_time / 4))
        peer_times.append(timed(with_python_noise, args.min_time / 4))
    q, p = statistics.median(quor_times), statistics.median(peer_times)
    assert with_quor().shape == with_python_noise().shape == (n, 3)
    print(f"one frame of {n} fBm points, {octaves} octaves: quor {q / 1e6:.3f} ms, python3-noise {p / 1e6:.3f} ms: "
          f"quor {p / q:.1f}x faster")
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--parts", default="call,inputs,noise", help="comma-separated: call, inputs, noise")
    parser.add_argument("--patch-bench", help="the built patch_bench executable (for the call part)")
    parser.add_argument("--benchmark", default="BM_NoisePatch/max", help="patch_bench's benchmark of the same")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--min-time", type=float, default=1.0, help="seconds per round")
    parser.add_argument("--limit", type=float, default=5.0, help="allowed extra cost of Patch.__call__, percent")
    parser.add_argument("--input-limit", type=float, default=2.0, help="allowed Patch.set time, in numpy.copy times")
    args = parser.parse_args()
    parts = args.parts.split(",")
    if "call" in parts and not args.patch_bench:
        parser.error("the call part needs --patch-bench")
    good = True
    for part, run in [("call", call_part), ("inputs", inputs_part), ("noise", noise_part)]:
        if part in parts:
            good = run(args) and good
    return 0 if good else 1


if __name__ == "__main__":
    sys.exit(main())
