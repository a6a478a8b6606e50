"""Bundles that fault, met from Python: a throw of what is not an exception
is an EvaluationError naming the patch on any host, and on an isolated host
a crash or an exit is one too, the interpreter lives on and the next call
goes on in a new worker. What an isolated host answers is what the
in-process host answers, bit for bit."""

import gc
import json
import os
import signal
import struct
import subprocess
import sys
import textwrap
import time

import numpy as np
import pytest

import quor

FAULTS = os.environ["QUOR_RUNTIME_FAULTS_BUNDLE"]
# Fault Hang, Fault Fork Crash, Fault Stack Overflow: they fault for a negative Value or at a time of 1000 or later.
PROCESS = os.environ["QUOR_PROCESS_FAULTS_BUNDLE"]
DATA = os.environ["QUOR_TEST_DATA_DIR"]
BLENDED = os.path.join(os.environ["QUOR_EXAMPLES_DIR"], "blended-noise.json")
GOLDEN = json.load(open(os.path.join(DATA, "noise_patch.json")))["cases"]


def bits(values):
    return [struct.pack("<d", v) for v in np.asarray(values, dtype=np.float64).ravel()]


@pytest.fixture(scope="module")
def isolated():
    host = quor.Host(isolated=True)
    yield host
    del host
    gc.collect()


FAULT_CASES = [
    # (patch, the words of the error, whether Value=1 evaluates afterwards)
    ("Fault Throw", "Fault Throw: evaluation failed: the patch threw the int 42, which is not an exception", True),
    ("Fault Segfault", 'patch "Fault Segfault" crashed in execute at time 0.25 with SIGSEGV (segmentation fault)', True),
    ("Fault Bus Error", 'patch "Fault Bus Error" crashed in execute at time 0.25 with SIGBUS (bus error)', True),
    ("Fault Divide", 'patch "Fault Divide" crashed in execute at time 0.25 with SIGFPE', True),
    ("Fault Abort", 'patch "Fault Abort" crashed in startExecution with SIGABRT (aborted)', False),
    ("Fault Exit", 'patch "Fault Exit" ended the process in execute at time 0.25: a bundle may not call exit', True),
]


@pytest.mark.parametrize("patch,words,recovers", FAULT_CASES, ids=[c[0] for c in FAULT_CASES])
def test_on_an_isolated_host_a_faulting_bundle_is_an_evaluation_error_and_the_next_call_goes_on(patch, words,
                                                                                                  recovers):
    host = quor.Host(FAULTS, isolated=True)
    faulty = host.patch(patch, value=-1)
    with pytest.raises(quor.EvaluationError) as raised:
        faulty(time=0.25)
    assert words in str(raised.value)
    faulty.set(value=1)
    if recovers:
        assert list(faulty(time=0.5)) == [1]  # {"value": 1} as rows
    assert list(quor.Host(FAULTS, isolated=True).patch("Fault Throw", value=2)()) == [2]  # others still work


@pytest.mark.parametrize("isolate", [False, True], ids=["in process", "isolated"])
def test_numbers_or_points_stored_one_by_one_come_back_as_arrays_and_the_rest_as_values(isolate):
    host = quor.Host(FAULTS, isolated=isolate)
    # Fault Raise Some publishes {"value": v} for v, two points stored one by one for 4, and a number beside a
    # point for 5.
    for value, expected in [(1, [1.0]), (4, [[1.0, 2.0, 3.0], [2.0, 4.0, 6.0]])]:
        out = host.patch("Fault Raise Some", value=value)()
        assert isinstance(out, np.ndarray) and out.tolist() == expected and not out.flags.writeable
    assert host.patch("Fault Raise Some", value=5)() == {"point": {"X": 1, "Y": 2, "Z": 3}, "value": 5}


@pytest.mark.parametrize("case", GOLDEN, ids=[c["name"] for c in GOLDEN])
def test_an_isolated_host_gives_the_in_process_bits_for_every_golden_case(isolated, case):
    inputs = case["inputs"]
    expected = quor.Patch("_Quor_PerlinNoise", **inputs)(time=case["time"])
    out = isolated.patch("_Quor_PerlinNoise", **inputs)(time=case["time"])
    assert out.dtype == np.float64 and out.shape == expected.shape and not out.flags.writeable
    assert bits(out) == bits(expected)


def test_isolated_compositions_inputs_and_messages_equal_the_in_process_ones(isolated):
    made = [(quor.Composition(BLENDED), isolated.composition(BLENDED)),
            (quor.Composition.from_json(open(BLENDED).read()),
             quor.Composition.from_dict(json.load(open(BLENDED)), host=isolated))]
    for here, there in made:
        assert there.outputs == here.outputs == ["mix.Result"]
        for comp in (here, there):
            comp.set("noise.Seed", 11)
        for (t, mine), (u, theirs) in zip(here.frames(duration=0.25, fps=8), there.frames(duration=0.25, fps=8)):
            assert t == u and bits(mine["mix.Result"]) == bits(theirs["mix.Result"])

    a, b = np.arange(12.0).reshape(4, 3), np.ones((4, 3))
    args = dict(operand="lerp", lerp_position=0.25, structure_a=a, structure_b=b[:, ::-1])
    assert bits(isolated.patch("_Quor_MATH_3DStructure", **args)()) == bits(
        quor.Patch("_Quor_MATH_3DStructure", **args)())

    for make in (lambda h: quor.Patch("NoSuchPatch", host=h), lambda h: quor.Patch("_Quor_PerlinNoise", host=h, octaves=1.5),
                 lambda h: quor.Composition.from_json("{", host=h)):
        with pytest.raises(quor.UsageError) as here:
            make(None)
        with pytest.raises(quor.UsageError) as there:
            make(isolated)
        assert str(there.value) == str(here.value)
    with pytest.warns(UserWarning, match="above the maximum 10"):
        isolated.patch("_Quor_PerlinNoise", octaves=99)


def test_the_worker_ends_with_its_host():
    host = quor.Host(isolated=True)
    noise = host.patch("_Quor_PerlinNoise")
    noise()
    pid = host._core._worker_pid
    assert pid > 0
    os.kill(pid, 0)  # running
    del noise, host
    gc.collect()
    with pytest.raises(ProcessLookupError):  # stopped and reaped
        os.kill(pid, 0)


def alive(pid):
    """A zombie is not alive: it ran to its end and waits for its parent."""
    try:
        with open("/proc/%d/stat" % pid) as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except FileNotFoundError:
        return False


def wait_for(condition, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            return False
        time.sleep(0.05)
    return True


def test_a_call_beyond_the_timeout_is_an_evaluation_error_naming_the_patch_and_the_next_call_goes_on():
    host = quor.Host(PROCESS, isolated=True, timeout=1)
    slow = host.patch("Fault Hang")
    with pytest.raises(quor.EvaluationError) as raised:
        slow(time=1000)
    assert str(raised.value).startswith(
        'patch "Fault Hang" hung in execute at time 1000: no answer within 1 s, so it was stopped')
    assert list(slow(time=0)) == [1]
    for given, error in [({"timeout": 2}, ValueError), ({"timeout": 0, "isolated": True}, ValueError),
                         ({"timeout": float("nan"), "isolated": True}, ValueError),
                         ({"timeout": "2", "isolated": True}, TypeError), ({"timeout": True, "isolated": True}, TypeError)]:
        with pytest.raises(error):
            quor.Host(PROCESS, **given)


@pytest.fixture
def run_python(tmp_path):
    """Starts a Python program on PROCESS; it is killed at the end of the test."""
    started = []

    def run(script):
        env = dict(os.environ, QUOR_FAULT_PID_FILE=str(tmp_path / "pid"))
        started.append(subprocess.Popen([sys.executable, "-c", textwrap.dedent(script), PROCESS], env=env, text=True,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE))
        return started[-1]

    yield run
    for program in started:
        program.kill()
        program.communicate()


def noted_pid(pid_file):
    assert wait_for(lambda: os.path.exists(pid_file)), "the patch wrote no pid"
    with open(pid_file) as f:
        return int(f.read())


def test_ctrl_c_during_a_hung_isolated_call_raises_keyboard_interrupt_and_a_new_worker_goes_on(run_python, tmp_path):
    program = run_python("""
        import sys, quor
        slow = quor.Host(sys.argv[1], isolated=True).patch("Fault Hang")
        try:
            slow(time=1000)
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        print(list(slow(time=0)), flush=True)
        """)
    worker = noted_pid(str(tmp_path / "pid"))
    program.send_signal(signal.SIGINT)
    out, err = program.communicate(timeout=120)
    assert (program.returncode, out) == (0, "interrupted\n[1.0]\n"), err
    assert not alive(worker)


def test_a_killed_program_leaves_no_worker(run_python, tmp_path):
    program = run_python("""
        import sys, quor
        quor.Host(sys.argv[1], isolated=True).patch("Fault Hang")(time=1000)
        """)
    worker = noted_pid(str(tmp_path / "pid"))
    program.kill()
    program.communicate(timeout=120)
    assert wait_for(lambda: not alive(worker)), "the worker outlived its program"


def kill_worker(host):
    os.kill(host._core._worker_pid, signal.SIGKILL)
    assert wait_for(lambda: not alive(host._core._worker_pid) or host._core._worker_pid < 0)


def test_after_a_crash_an_isolated_object_goes_on_with_what_was_accepted_and_nothing_refused():
    host = quor.Host(FAULTS, isolated=True)
    patch = host.patch("Fault Segfault", value=2)
    with pytest.raises(quor.UsageError):
        patch.set(value="not a number")
    composition = quor.Composition.from_dict(
        {"patches": {"a": {"class": "Fault Segfault"}}, "outputs": ["a.Result"]}, host=host)
    composition.set("a.Value", 3)
    assert list(patch()) == [2] and list(composition()["a.Result"]) == [3]
    kill_worker(host)
    with pytest.raises(quor.EvaluationError, match="SIGKILL"):
        patch()
    # The refused value is not raised again, the accepted ones still hold.
    assert list(patch()) == [2]
    assert list(composition()["a.Result"]) == [3]


def test_an_isolated_hosts_results_follow_the_inputs_as_in_process():
    hosts = [quor.Host(FAULTS), quor.Host(FAULTS, isolated=True)]
    patches = [h.patch("Fault Raise Some") for h in hosts]
    compositions = [quor.Composition.from_dict({"patches": {"a": {"class": "Fault Raise Some"}}, "outputs": ["a.Result"]},
                                               host=h) for h in hosts]
    for value in [1, 4, 1, 5, 2]:
        for patch in patches:
            patch.set(value=value)
        for composition in compositions:
            composition.set("a.Value", value)
        outs = [p() for p in patches] + [c()["a.Result"] for c in compositions]
        shown = [o.tolist() if isinstance(o, np.ndarray) else o for o in outs]
        assert shown == [shown[0]] * 4, value
