"""The module over a process's life, each case in an interpreter of its own:
threads still in the core while the interpreter ends, os.fork() and a
multiprocessing pool while another thread evaluates, and conversions that
run out of memory under a memory limit."""

import os
import signal
import subprocess
import sys
import textwrap

import pytest

# Each script prints "ok" as its last line when what it checks held.
PRELUDE = """
import os, sys, threading
import numpy as np
import quor

def busy(isolated=False):
    # A daemon thread that evaluates without end; returns once it is in its loop.
    started = threading.Event()
    def work():
        host = quor.Host(isolated=True) if isolated else None
        noise = quor.Patch("_Quor_PerlinNoise", host=host, iterations=10000, octaves=6)
        while True:
            noise(time=0.5)
            started.set()
    threading.Thread(target=work, daemon=True).start()
    started.wait()
"""


def run_scripts(body, copies=1, timeout=120):
    """Runs copies of PRELUDE + body at once; answers their (returncode, stdout, stderr)."""
    script = PRELUDE + textwrap.dedent(body)
    runs = [subprocess.Popen([sys.executable, "-c", script], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             start_new_session=True) for _ in range(copies)]
    results = []
    for p in runs:
        try:
            out, err = p.communicate(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(p.pid, signal.SIGKILL)  # and its workers, which hold its pipes
            out, err = p.communicate()
            err += f"\n(stopped after {timeout} s)"
        results.append((p.returncode, out, err))
    return results


def assert_ok(results):
    for code, out, err in results:
        assert code == 0 and out.splitlines()[-1:] == ["ok"], f"exit {code}\n{out}\n{err}"


@pytest.mark.parametrize("isolated", [False, True], ids=["in process", "waiting on an isolated call"])
def test_the_interpreter_ends_cleanly_while_daemon_threads_are_in_the_core(isolated):
    assert_ok(run_scripts(f"""
        busy({isolated})
        busy({isolated})
        print("ok")
    """, copies=4))


def test_a_fork_while_another_thread_evaluates_gives_a_child_that_evaluates():
    assert_ok(run_scripts("""
        expected = quor.Patch("_Quor_PerlinNoise", seed=3, iterations=50)(time=1.0).copy()
        made = quor.Patch("_Quor_PerlinNoise", seed=3, iterations=50)
        isolated_host = quor.Host(isolated=True)
        isolated = isolated_host.patch("_Quor_PerlinNoise", seed=3, iterations=50)
        isolated(time=1.0)
        busy()
        for _ in range(5):
            child = os.fork()
            if child == 0:
                same = np.array_equal(made(time=1.0), expected)
                fresh = np.array_equal(quor.Patch("_Quor_PerlinNoise", seed=3, iterations=50)(time=1.0), expected)
                try:
                    isolated(time=1.0)
                    refused = False
                except quor.UsageError as e:
                    refused = "after a fork, make a new Host" in str(e)
                sys.exit(0 if same and fresh and refused else 1)  # ends the interpreter, objects and all
            _, status = os.waitpid(child, 0)
            assert os.waitstatus_to_exitcode(status) == 0, status
        # The parent's worker was left alone by the children.
        assert np.array_equal(isolated(time=1.0), expected)
        print("ok")
    """))


def test_a_multiprocessing_pool_with_fork_evaluates_in_its_workers():
    assert_ok(run_scripts("""
        import multiprocessing

        def sums(seed):
            return float(quor.Patch("_Quor_PerlinNoise", seed=seed, iterations=100)(time=0.5).sum())

        if __name__ == "__main__":
            expected = [sums(s) for s in range(1, 9)]
            busy()
            with multiprocessing.get_context("fork").Pool(4) as pool:
                assert pool.map(sums, range(1, 9)) == expected
            print("ok")
    """))


def test_conversions_that_run_out_of_memory_raise_memory_error_and_change_nothing():
    assert_ok(run_scripts("""
        import resource
        rows = 1 << 23  # 8M points: 100 MB as float32, 200 MB as float64
        broadcast = np.broadcast_to(np.float64(0.5), (rows, 3))
        cases = {  # each needs a copy of 200 MB, beyond the limit
            "float32": np.ones((rows, 3), dtype=np.float32),
            "broadcast": broadcast,
            "Fortran order": np.asfortranarray(broadcast),
            "float64, copied in the core": np.ones((rows, 3)),
            "in a list": [broadcast],
        }
        mix = quor.Patch("_Quor_MATH_3DStructure", structure_a=[[1.0, 2.0, 3.0]], structure_b=[[0.0, 0.0, 0.0]])
        with open("/proc/self/status") as f:
            size = next(int(line.split()[1]) * 1024 for line in f if line.startswith("VmSize:"))
        resource.setrlimit(resource.RLIMIT_AS, (size + (150 << 20), resource.RLIM_INFINITY))
        for name, value in cases.items():
            try:
                mix.set(structure_a=value)
                raise SystemExit(f"{name}: no error")
            except MemoryError:
                pass
            assert np.asarray(mix["structure_a"]).tolist() == [[1.0, 2.0, 3.0]], name
        assert mix().tolist() == [[1.0, 2.0, 3.0]]
        print("ok")
    """))
