"""The quor Python module as a user meets it, checked against the built quor
command: same values bit for bit, same messages, views that outlive their
patch, flat memory, and objects that refuse other threads."""

import copy
import gc
import inspect
import json
import multiprocessing
import operator
import os
import pathlib
import pickle
import pydoc
import struct
import subprocess
import sys
import threading
import warnings
import zlib

import numpy as np
import pytest

import quor

QUOR = os.environ["QUOR_BINARY"]
DATA = os.environ["QUOR_TEST_DATA_DIR"]
EXAMPLES = os.environ["QUOR_EXAMPLES_DIR"]
BUILT_PLUGINS = os.environ["QUOR_BUILD_PLUGIN_DIR"]
FAULTY_PLUGINS = os.environ["QUOR_FAULTY_BUNDLE_DIR"]
BLENDED = os.path.join(EXAMPLES, "blended-noise.json")


def cli(*args):
    return subprocess.run([QUOR, *args], capture_output=True, text=True)


def cli_json(*args):
    done = cli(*args)
    assert done.returncode == 0, done.stderr
    return done.stdout


def bits(values):
    """The exact doubles, so -0.0 and NaN compare as themselves."""
    return [struct.pack("<d", v) for v in np.asarray(values, dtype=np.float64).ravel()]


def points(members):
    """A JSON structure of X, Y, Z points as an (N, 3) list, in key order."""
    return [[m["X"], m["Y"], m["Z"]] for m in members.values()]


GOLDEN = json.load(open(os.path.join(DATA, "noise_patch.json")))["cases"]


@pytest.mark.parametrize("case", GOLDEN, ids=[c["name"] for c in GOLDEN])
def test_patch_equals_golden_values_and_quor_eval(case):
    noise = quor.Patch("_Quor_PerlinNoise", **case["inputs"])
    out = noise(time=case["time"])
    assert out.dtype == np.float64 and out.shape == (case["inputs"]["Iterations"], 3)
    # Large cases list some members only, under their keys "1".."N".
    listed = [int(key) - 1 for key in case["members"]]
    assert bits(out[listed]) == bits(points(case["members"]))
    args = [f"{k}={v}" for k, v in case["inputs"].items()]
    printed = cli_json("eval", "_Quor_PerlinNoise", *args, "--time", repr(case["time"]), "--format", "json")
    assert bits(out) == bits(points(json.loads(printed)))


def run_records(*args):
    return [json.loads(line) for line in cli_json("run", *args, "--format", "json").splitlines()]


def test_composition_equals_quor_run_at_a_time_over_frames_and_after_set(tmp_path):
    comp = quor.Composition(BLENDED)
    assert comp.outputs == ["mix.Result"]
    out = comp(time=1.25)
    printed = json.loads(cli_json("run", BLENDED, "--time", "1.25", "--format", "json"))
    assert bits(out["mix.Result"]) == bits(points(printed["mix.Result"]))

    frames = list(comp.frames(duration=0.5, fps=8))
    records = run_records(BLENDED, "--duration", "0.5", "--fps", "8")
    assert [t for t, _ in frames] == [r["time"] for r in records]
    for (_, outputs), record in zip(frames, records):
        assert bits(outputs["mix.Result"]) == bits(points(record["mix.Result"]))

    # A constant set by display name replaces the file's, as an edited file would.
    comp.set("noise.Seed", 9)
    comp.set("mix.Operand", "+")
    edited = json.load(open(BLENDED))
    edited["patches"]["noise"]["inputs"]["Seed"] = 9
    edited["patches"]["mix"]["inputs"]["Operand"] = "+"
    path = tmp_path / "edited.json"
    path.write_text(json.dumps(edited))
    printed = json.loads(cli_json("run", str(path), "--time", "0.5", "--format", "json"))
    assert bits(comp(time=0.5)["mix.Result"]) == bits(points(printed["mix.Result"]))


def test_output_is_a_read_only_view_that_outlives_its_patch():
    noise = quor.Patch("_Quor_PerlinNoise", Seed=3, Iterations=500)
    first = noise(time=0.5)
    assert not first.flags.owndata and not first.flags.writeable
    assert type(first.base).__name__ == "PyCapsule"  # the structure's own doubles
    with pytest.raises(ValueError):
        first[0, 0] = 1.0
    kept = first.copy()
    second = noise(time=2.0)  # a new evaluation leaves the old view alone
    assert not np.shares_memory(first, second)
    del noise, second
    gc.collect()
    filler = [quor.Patch("_Quor_PerlinNoise", Seed=s, Iterations=500)(time=s) for s in range(1, 6)]
    assert bits(first) == bits(kept)
    held = quor._live_objects()
    del first, filler
    gc.collect()
    assert quor._live_objects() < held  # the view held the structure alive


def test_non_row_structures_come_back_as_python_values():
    good = quor.Patch("Test Good", Values=[1, 2, 4], Scale=0.5)
    # Numbers stored one by one are rows like any others.
    assert list(np.asarray(good(time=3), dtype=np.float64).ravel()) == [3, 3.5, 3]
    ones = quor.Patch("_Quor_MATH_1DStructure", Structure_A=[1, 2, 3], inputStructureB=[10, 20, 30])
    printed = cli_json("eval", "_Quor_MATH_1DStructure", "Structure_A=[1,2,3]", "inputStructureB=[10,20,30]",
                       "--format", "json")
    expected = list(json.loads(printed).values())
    out = ones()
    assert list(np.asarray(out, dtype=np.float64).ravel()) == expected


USAGE_CASES = [
    # (patch, inputs, the same on the command line)
    ("NoSuchPatch", {}, ["NoSuchPatch"]),
    ("_Quor_PerlinNoise", {"Colour": 1}, ["_Quor_PerlinNoise", "Colour=1"]),
    ("_Quor_PerlinNoise", {"Octaves": "abc"}, ["_Quor_PerlinNoise", "Octaves=abc"]),
    ("_Quor_PerlinNoise", {"Octaves": 1.5}, ["_Quor_PerlinNoise", "Octaves=1.5"]),
    ("_Quor_PerlinNoise", {"Seed": 1, "inputSeed": 2}, ["_Quor_PerlinNoise", "Seed=1", "inputSeed=2"]),
    ("_Quor_MATH_3DStructure", {"Operand": "bogus"}, ["_Quor_MATH_3DStructure", "Operand=bogus"]),
    ("_Quor_MATH_3DStructure", {"Structure_A": "[1,"}, ["_Quor_MATH_3DStructure", "Structure_A=[1,"]),
]


@pytest.mark.parametrize("patch,inputs,args", USAGE_CASES, ids=[" ".join(c[2]) for c in USAGE_CASES])
def test_bad_input_raises_usage_error_with_the_cli_message(patch, inputs, args):
    done = cli("eval", *args)
    assert done.returncode == 2
    with pytest.raises(quor.UsageError) as raised:
        quor.Patch(patch, **inputs)()
    assert isinstance(raised.value, ValueError)
    assert "quor: error: " + str(raised.value) + "\n" == done.stderr


def test_evaluation_and_composition_errors_carry_the_cli_message(tmp_path):
    done = cli("eval", "Test Good", "Mode=1", "--time", "-1")
    assert done.returncode == 1
    strict = quor.Patch("Test Good", Mode=1)
    with pytest.raises(quor.EvaluationError) as raised:
        strict(time=-1)
    assert isinstance(raised.value, RuntimeError)
    assert "quor: error: " + str(raised.value) + "\n" == done.stderr

    short = quor.Patch("_Quor_MATH_3DStructure", Structure_A=[[1, 2]], inputStructureB=[[1, 2, 3]])
    done = cli("eval", "_Quor_MATH_3DStructure", "Structure_A=[[1,2]]", "inputStructureB=[[1,2,3]]")
    with pytest.raises(quor.EvaluationError) as raised:
        short()
    assert "quor: error: " + str(raised.value) + "\n" == done.stderr

    missing = str(tmp_path / "missing.json")
    with pytest.raises(quor.UsageError) as raised:
        quor.Composition(missing)
    assert "quor: error: " + str(raised.value) + "\n" == cli("run", missing).stderr

    comp = quor.Composition(BLENDED)
    before = comp(time=0)["mix.Result"].copy()
    for name, value in [("noise.Colour", 1), ("nobody.Seed", 1), ("Seed", 1), ("mix.Operand", "bogus"),
                        ("mix.Structure_A", [[1, 2, 3]])]:
        with pytest.raises(quor.UsageError):
            comp.set(name, value)
    assert bits(comp(time=0)["mix.Result"]) == bits(before)  # refused values change nothing
    # Options are arguments here, and numbers are written in their shortest form.
    for duration, fps, message in [(1, 0, "fps must be a positive number, got 0"),
                                   (-1.5, 8, "duration must be a positive number of seconds, got -1.5"),
                                   (1e300, 30, "duration 1e+300 at fps 30 makes more than 1000000 frames")]:
        with pytest.raises(quor.UsageError) as raised:
            comp.frames(duration=duration, fps=fps)
        assert str(raised.value) == message
    with pytest.raises(TypeError, match="fps must be a number, got str"):
        comp.frames(duration=1, fps="8")


def test_clamped_values_warn_as_the_cli_does():
    done = cli("eval", "_Quor_PerlinNoise", "Octaves=1000", "Iterations=1")
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        quor.Patch("_Quor_PerlinNoise", Octaves=1000, Iterations=1)
    assert ["quor: warning: " + str(w.message) + "\n" for w in caught] == [done.stderr]
    comp = quor.Composition(BLENDED)
    with pytest.warns(UserWarning, match="Octaves"):
        comp.set("noise.Octaves", 99)


def test_set_checks_every_value_and_warning_first_and_changes_all_or_nothing():
    noise = quor.Patch("_Quor_PerlinNoise", iterations=5, seed=3)
    mix = quor.Patch("_Quor_MATH_3DStructure", structure_a=[[1.0, 2.0, 3.0]])
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        for patch, inputs in [(noise, {"seed": 9, "iterations": 20000}), (noise, {"iterations": 20000, "seed": 9}),
                              (mix, {"structure_a": np.zeros((2, 3)), "operand": 11})]:
            before = repr(patch)
            with pytest.raises(quor.QuorWarning, match="above the maximum"):
                patch.set(**inputs)
            assert repr(patch) == before
        comp = quor.Composition(BLENDED)
        expected = comp(time=0.5)["mix.Result"].copy()
        with pytest.raises(quor.QuorWarning, match="above the maximum"):
            comp.set("noise.Octaves", 99)
        assert bits(comp(time=0.5)["mix.Result"]) == bits(expected)
    assert noise["seed"] == 3 and noise["iterations"] == 5


def test_a_time_beyond_the_smooth_range_warns_in_the_cli_words():
    far = ["--time", "1e9"]
    words = {"eval": cli("eval", "_Quor_PerlinNoise", "Iterations=1", *far).stderr,
             "run": cli("run", BLENDED, *far).stderr}
    assert "evaluates _Quor_PerlinNoise at 1000000000 s, beyond 16777216 s" in words["eval"]
    for host in (None, quor.Host(isolated=True)):
        made = {"eval": quor.Patch("_Quor_PerlinNoise", host=host, iterations=1),
                "run": quor.Composition(BLENDED, host=host)}
        for face, thing in made.items():
            with pytest.warns(quor.QuorWarning) as seen:
                thing(time=1e9)
            assert "quor: warning: --" + str(seen[0].message) + "\n" == words[face].splitlines(True)[0]
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            made["eval"](time=-16777216)  # the limit itself is smooth


def test_frames_with_nan_or_unequal_counts_warn_in_the_cli_words(tmp_path):
    document = {"patches": {
        "n": {"class": "_Quor_PerlinNoise", "inputs": {"Iterations": 3, "Min": -1e308, "Max": 1e308}},
        "m": {"class": "_Quor_MATH_3DStructure", "inputs": {"Structure_B": [[1, 2, 3], [4, 5, 6]]}}},
        "wires": [{"from": "n.Perlin Structure", "to": "m.Structure_A"}],
        "outputs": ["n.Perlin Structure", "m.Result"]}
    path = tmp_path / "warned.json"
    path.write_text(json.dumps(document))

    def caught(call):
        with warnings.catch_warnings(record=True) as seen:
            warnings.simplefilter("always")
            call()
        assert all(w.category is quor.QuorWarning for w in seen)
        return "".join("quor: warning: " + str(w.message) + "\n" for w in seen)

    run = cli("run", str(path), "--time", "0.5", "--format", "json")
    assert run.returncode == 0 and run.stderr.count("warning") == 3, run.stderr
    isolated = quor.Host(isolated=True)
    for comp in (quor.Composition(path), isolated.composition(path)):
        assert caught(lambda: comp(time=0.5)) == run.stderr
    one = ["_Quor_MATH_1DStructure", "Structure_A=[1,2,3]", "Structure_B=[5,6]"]
    infinite = ["_Quor_PerlinNoise", "Iterations=3", "Min=-1e308", "Max=1e308"]
    for args in (one, infinite):
        inputs = dict(a.split("=", 1) for a in args[1:])
        patch = quor.Patch(args[0], **inputs)
        assert caught(lambda: patch(time=0.5)) == cli("eval", *args, "--time", "0.5").stderr
    assert issubclass(quor.QuorWarning, UserWarning) and quor.QuorWarning.__module__ == "quor"
    assert caught(lambda: quor.Patch("_Quor_PerlinNoise", Iterations=3)(time=0.5)) == ""


def rss_bytes():
    with open("/proc/self/statm") as f:
        return int(f.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


def test_ten_thousand_evaluations_keep_objects_and_memory_flat():
    noise = quor.Patch("_Quor_PerlinNoise", Iterations=100, Octaves=2)
    comp = quor.Composition(BLENDED)
    for k in range(200):
        noise(time=k)
        comp(time=k)
    gc.collect()
    objects, rss = quor._live_objects(), rss_bytes()
    for k in range(10000):
        noise(time=k * 0.01).sum()
        if k % 10 == 0:
            comp(time=k * 0.01)
    gc.collect()
    assert quor._live_objects() == objects
    assert rss_bytes() - rss < 4 << 20


def thread_errors(*uses):
    """The ThreadErrors that the uses raise when run on another thread."""
    errors = []

    def other():
        for use in uses:
            try:
                use()
            except quor.ThreadError as e:
                errors.append(e)

    t = threading.Thread(target=other)
    t.start()
    t.join()
    return errors


def test_use_from_another_thread_raises_and_leaves_the_object_working():
    noise = quor.Patch("_Quor_PerlinNoise", Iterations=20)
    comp = quor.Composition(BLENDED)
    expected = noise(time=1.0).copy()
    errors = thread_errors(lambda: noise(time=1.0), lambda: comp(time=0), lambda: comp.set("noise.Seed", 2))
    assert len(errors) == 3 and all(isinstance(e, RuntimeError) for e in errors)
    assert "thread" in str(errors[0])
    assert bits(noise(time=1.0)) == bits(expected)
    # repr only reads, so any thread may ask for it.
    shown = []
    thread_errors(lambda: shown.extend([repr(noise), repr(comp)]))
    assert shown == [repr(noise), repr(comp)]

    # An isolated host, and all made from it, belongs to the thread that made it.
    host = quor.Host(isolated=True)
    isolated = host.patch("_Quor_PerlinNoise", iterations=5)
    assert len(thread_errors(lambda: host.patch("_Quor_PerlinNoise"), lambda: isolated(time=1.0))) == 2
    assert isolated(time=1.0).shape == (5, 3)


def test_threads_each_with_their_own_patch_get_the_single_thread_values():
    expected = {s: quor.Patch("_Quor_PerlinNoise", Seed=s, Iterations=2000, Octaves=6)(time=0.5).copy()
                for s in range(1, 5)}
    results = {}

    def work(seed):
        noise = quor.Patch("_Quor_PerlinNoise", Seed=seed, Iterations=2000, Octaves=6)
        results[seed] = [noise(time=0.5).copy() for _ in range(20)]

    threads = [threading.Thread(target=work, args=(s,)) for s in expected]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for seed, arrays in results.items():
        assert all(bits(a) == bits(expected[seed]) for a in arrays)


@pytest.mark.parametrize("patch", ["_Quor_PerlinNoise", "_Quor_MATH_3DStructure"])
def test_patches_list_ports_as_quor_info(patch):
    mine = quor.patches()[patch]
    info = json.loads(cli_json("info", patch, "--json"))
    assert (mine["class"], mine["bundle"], mine["description"]) == (info["class"], info["bundle"], info["description"])
    assert len(mine["ports"]) == len(info["ports"])
    for port, theirs in zip(mine["ports"], info["ports"]):
        for field in ("key", "name", "direction", "kind", "default", "minimum", "maximum"):
            assert port[field] == theirs.get(field), field
        assert port["menu"] == theirs.get("menu", [])


def test_copies_and_pickles_are_independent_patches_that_spawned_workers_evaluate():
    noise = quor.Patch("_Quor_PerlinNoise", seed=7, iterations=20, octaves=3)
    mix = quor.Patch("_Quor_MATH_3DStructure", operand="lerp", lerp_position=0.25, structure_a=np.ones((4, 3)),
                     structure_b=[[0.0, 1.0, 2.0]] * 4)
    made = quor.Host(BUILT_PLUGINS)
    isolated = quor.Host(isolated=True).patch("_Quor_PerlinNoise", seed=3, iterations=5)
    for patch in (noise, mix, made.patch("_Quor_PerlinNoise", seed=2, iterations=3), isolated):
        for again in (copy.copy(patch), copy.deepcopy(patch), pickle.loads(pickle.dumps(patch))):
            assert again is not patch and repr(again) == repr(patch)
            assert bits(again(time=1.5)) == bits(patch(time=1.5))
    twin = copy.copy(mix)
    twin.set(operand="+", structure_a=np.zeros((4, 3)))
    assert repr(mix).startswith("quor.Patch('_Quor_MATH_3DStructure', operand='lerp', structure_a=<4 members>")
    assert bits(mix["structure_a"]) == bits(np.ones((4, 3)))
    assert pickle.loads(pickle.dumps(made.patch("_Quor_PerlinNoise"))).host.folders == made.folders

    with multiprocessing.get_context("spawn").Pool(2) as pool:
        outputs = pool.map(operator.methodcaller("__call__", 0.5), [noise, mix])
    assert [bits(o) for o in outputs] == [bits(noise(time=0.5)), bits(mix(time=0.5))]


def test_frames_stack_the_outputs_at_each_time_into_one_array():
    noise = quor.Patch("_Quor_PerlinNoise", iterations=5)
    times = [0.0, 0.5, 1.25]
    stacked = noise.frames(times)
    assert stacked.shape == (3, 5, 3) and stacked.dtype == np.float64
    assert bits(stacked) == bits([noise(time=t) for t in times])
    numbers = quor.Patch("_Quor_MATH_1DStructure", structure_a=[1.0, 2.0], structure_b=[3.0, 4.0])
    assert numbers.frames(np.arange(2)).shape == (2, 2)
    clock = quor.Patch("Time")  # a number output: one value a time
    assert bits(clock.frames(times)) == bits([clock(time=t) for t in times])
    for wrong, error, words in [("0.5", TypeError, "times must be a sequence"),
                                (["a"], TypeError, "times must be numbers"),
                                ([True], TypeError, "times must be numbers"),
                                ([], quor.UsageError, "at least one time"),
                                ([[0.0, 1.0]], quor.UsageError, "one-dimensional"),
                                ([0.0, float("nan")], quor.UsageError, "time must be a finite number")]:
        with pytest.raises(error, match=words):
            noise.frames(wrong)


def png_pixels(data):
    """The pixels of an 8-bit, non-interlaced RGB or RGBA PNG as an (height, width, 4) array."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n"
    at, chunks, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            chunks += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert depth == 8 and colour in (2, 6) and interlace == 0, header
    channels = 4 if colour == 6 else 3
    raw = zlib.decompress(chunks)
    stride = width * channels
    rows, previous = [], bytearray(stride)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            left = line[i - channels] if i >= channels else 0
            up, corner = previous[i], previous[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + left) & 255
            elif kind == 2:
                line[i] = (line[i] + up) & 255
            elif kind == 3:
                line[i] = (line[i] + (left + up) // 2) & 255
            elif kind == 4:
                p = left + up - corner
                pa, pb, pc = abs(p - left), abs(p - up), abs(p - corner)
                line[i] = (line[i] + (left if pa <= pb and pa <= pc else up if pb <= pc else corner)) & 255
        rows.append(bytes(line))
        previous = line
    pixels = np.frombuffer(b"".join(rows), dtype=np.uint8).reshape(height, width, channels)
    if channels == 3:
        pixels = np.concatenate([pixels, np.full((height, width, 1), 255, dtype=np.uint8)], axis=2)
    return pixels


RENDERS = [
    # (quor render's source and options, the same in Python: FORMAT stands for the format)
    (["_Quor_PerlinNoise", "Iterations=300", "Seed=4", "--time", "1.5", "--width", "200", "--height", "160"],
     'quor.Patch("_Quor_PerlinNoise", iterations=300, seed=4).render(1.5, width=200, height=160, format=FORMAT)'),
    (["_Quor_PerlinNoise", "Iterations=50", "--view", "xz", "--lines", "--point-size", "2.5", "--width", "96",
      "--height", "64", "--bounds", "-1,2,-0.5,1.5", "--background", "#123", "--colormap", "magma"],
     'quor.Patch("_Quor_PerlinNoise", iterations=50).render(view="xz", lines=True, point_size=2.5, width=96, '
     'height=64, bounds=(-1, 2, -0.5, 1.5), background="#123", colormap="magma", format=FORMAT)'),
    (["_Quor_MATH_1DStructure", "Structure_A=[1,5,2]", "Structure_B=[1,1,1]", "--width", "64", "--height", "64"],
     'quor.Patch("_Quor_MATH_1DStructure", structure_a=[1, 5, 2], structure_b=[1, 1, 1]).render(width=64, '
     'height=64, format=FORMAT)'),
    ([BLENDED, "--time", "0.5", "--output-port", "mix.Result", "--width", "120", "--height", "90"],
     f'quor.Composition({BLENDED!r}).render(0.5, output="mix.Result", width=120, height=90, format=FORMAT)'),
]


@pytest.mark.parametrize("args,draw", RENDERS, ids=["patch", "options", "numbers", "composition"])
def test_render_answers_the_png_quor_render_writes_and_its_pixels(args, draw, tmp_path):
    done = cli("render", *args, "-o", str(tmp_path / "cli.png"))
    assert done.returncode == 0, done.stderr
    expected = (tmp_path / "cli.png").read_bytes()
    # Each in an interpreter of its own, as quor render draws: the drawing
    # library's text depends on what the process drew before.
    script = (f"import sys, numpy, quor; sys.stdout.buffer.write({draw.replace('FORMAT', repr('png'))}); "
              f"numpy.save({str(tmp_path / 'rgba.npy')!r}, {draw.replace('FORMAT', repr('rgba'))})")
    drawn = subprocess.run([sys.executable, "-c", script], capture_output=True)
    assert drawn.returncode == 0, drawn.stderr.decode()
    assert drawn.stdout == expected
    rgba = np.load(tmp_path / "rgba.npy")
    assert rgba.dtype == np.uint8 and np.array_equal(rgba, png_pixels(expected))


def test_render_refuses_what_quor_render_refuses_and_shows_in_jupyter():
    noise = quor.Patch("_Quor_PerlinNoise", iterations=10)
    assert noise._repr_png_() == noise.render() and quor.Composition(BLENDED)._repr_png_()[:4] == b"\x89PNG"
    for call, error, words in [
            (lambda: noise.render(format="jpg"), quor.UsageError, 'format must be "png"'),
            (lambda: noise.render(width=10), quor.UsageError, "32 to 10000 pixels"),
            (lambda: noise.render(width=2.5), TypeError, "width must be an int"),
            (lambda: noise.render(view="top"), quor.UsageError, "top"),
            (lambda: noise.render(bounds=(1, 2)), TypeError, "bounds must be"),
            (lambda: noise.render(bounds="2,1,0,1"), quor.UsageError, "bounds"),
            (lambda: noise.render(background="plum"), quor.UsageError, "plum"),
            (lambda: quor.Composition(BLENDED).render(output="mix.Nope"), quor.UsageError, 'no output "mix.Nope"'),
            (lambda: quor.Patch("Time").render(), quor.UsageError, "publishes no structure to draw"),
            (lambda: quor.Host(isolated=True).patch("_Quor_PerlinNoise").render(), quor.UsageError,
             "render draws in this process")]:
        with pytest.raises(error, match=words):
            call()


def test_module_names_its_version():
    assert quor.__version__ == cli_json("--version").split()[1]


def test_a_host_loads_the_plugins_it_is_given_and_makes_patches_and_compositions():
    built = quor.Host(plugin_path=pathlib.Path(BUILT_PLUGINS))
    both = quor.Host([BUILT_PLUGINS, pathlib.Path(FAULTY_PLUGINS)])
    assert "Test Good" not in built.patches() and "Test Good" in both.patches()
    assert both.folders == [BUILT_PLUGINS, FAULTY_PLUGINS]
    assert sorted(quor.patches()) == sorted(both.patches())  # the default host: QUOR_PLUGIN_PATH
    with pytest.raises(quor.UsageError) as raised:
        built.patch("Test Good")
    assert "quor: error: " + str(raised.value) + "\n" == cli("--plugins", BUILT_PLUGINS, "eval", "Test Good").stderr

    expected = quor.Patch("_Quor_PerlinNoise", Seed=5, Iterations=50)(time=0.5)
    for noise in (built.patch("_Quor_PerlinNoise", seed=5, iterations=50),
                  quor.Patch("_Quor_PerlinNoise", host=built, seed=5, iterations=50)):
        assert noise.host is built and bits(noise(time=0.5)) == bits(expected)
    comp = built.composition(BLENDED)
    assert comp.host is built and bits(comp(1.25)["mix.Result"]) == bits(quor.Composition(BLENDED)(1.25)["mix.Result"])

    missing = os.path.join(BUILT_PLUGINS, "missing")
    with pytest.raises(quor.UsageError) as raised:
        quor.Host(plugin_path=missing)
    assert "quor: error: " + str(raised.value) + "\n" == cli("--plugins", missing, "list").stderr
    for path, error in [("", quor.UsageError), ([], quor.UsageError), (3, TypeError), ([BUILT_PLUGINS, None], TypeError)]:
        with pytest.raises(error):
            quor.Host(plugin_path=path)
    with pytest.raises(TypeError, match="host must be a quor.Host"):
        quor.Patch("_Quor_PerlinNoise", host=BUILT_PLUGINS)


def test_compositions_from_paths_json_text_and_dicts_equal_the_file(tmp_path):
    text = open(BLENDED).read()
    expected = bits(quor.Composition(BLENDED)(time=1.25)["mix.Result"])
    made = [quor.Composition(pathlib.Path(BLENDED)), quor.Composition.from_json(text),
            quor.Composition.from_json(text.encode()), quor.Composition.from_dict(json.loads(text))]
    for comp in made:
        assert comp.outputs == ["mix.Result"] and bits(comp(time=1.25)["mix.Result"]) == expected

    # A document built in Python: NaN and numpy numbers are values, not JSON text.
    document = {"patches": {"n": {"class": "_Quor_PerlinNoise", "inputs": {"Seed": np.int64(3), "Min": np.float32(0.5),
                                                                          "Iterations": 4}}},
                "outputs": ["n.Perlin Structure"]}
    comp = quor.Composition.from_dict(document)
    assert bits(comp()["n.Perlin Structure"]) == bits(quor.Patch("_Quor_PerlinNoise", Seed=3, Min=0.5, Iterations=4)())

    # The composition reader's refusals, with its words for the same content.
    bad = {"patches": {"n": {"class": "NoSuchPatch"}}, "outputs": []}
    path = tmp_path / "bad.json"
    path.write_text(json.dumps(bad))
    printed = cli("run", str(path)).stderr
    for make in (lambda: quor.Composition.from_dict(bad), lambda: quor.Composition.from_json(json.dumps(bad))):
        with pytest.raises(quor.UsageError) as raised:
            make()
        assert printed.endswith(str(raised.value).split(": ", 1)[1] + "\n")
    with pytest.raises(quor.UsageError, match="malformed JSON"):
        quor.Composition.from_json("{")
    with pytest.raises(quor.UsageError, match="use Composition.from_json"):
        quor.Composition(text)
    for wrong, hint in [(json.loads(text), "from_dict"), (3, "os.PathLike")]:
        with pytest.raises(TypeError, match=hint):
            quor.Composition(wrong)


def test_inputs_by_key_display_name_snake_case_set_and_item_access():
    args = ["inputLerp=0.25", "Operand=lerp", "Structure_A=[[1,2,3],[4,5,6]]", "Structure_B=[[0,0,0],[8,8,8]]"]
    printed = json.loads(cli_json("eval", "_Quor_MATH_3DStructure", *args, "--format", "json"))
    a, b = [[1, 2, 3], [4, 5, 6]], [[0, 0, 0], [8, 8, 8]]
    made = [quor.Patch("_Quor_MATH_3DStructure", inputLerp=0.25, Operand="lerp", Structure_A=a, Structure_B=b),
            quor.Patch("_Quor_MATH_3DStructure", lerp_position=0.25, operand=10, structure_a=a, structure_b=b)]
    item = quor.Patch("_Quor_MATH_3DStructure")
    item["Lerp position"], item["operand"], item["inputStructureA"] = 0.25, "lerp", a
    item.set(structure_b=np.array(b, dtype=float))
    for patch in made + [item]:
        assert bits(patch()) == bits(points(printed))
    assert (item["lerp_position"], item["Operand"], item["inputLerp"]) == (0.25, 10, 0.25)
    assert bits(item["structure_b"]) == bits(b) and quor.Patch("_Quor_MATH_3DStructure")["structure_a"] is None

    # set changes all the inputs it is given or none.
    noise = quor.Patch("_Quor_PerlinNoise", seed=4, iterations=30)
    before = noise(time=0.5).copy()
    with pytest.raises(quor.UsageError, match="Octaves"):
        noise.set(seed=9, octaves="many")
    with pytest.raises(TypeError):
        noise.set(seed=9, frequency=[1])
    assert noise["seed"] == 4 and bits(noise(time=0.5)) == bits(before)
    with pytest.raises(quor.UsageError, match="given twice"):
        noise.set(seed=1, Seed=2)
    with pytest.raises(quor.UsageError, match="unknown port \"colour\""):
        noise["colour"] = 1
    with pytest.raises(quor.UsageError, match="output port"):
        noise.set(perlin_structure=[1])


def test_help_signatures_repr_and_docstrings_read_as_python():
    assert str(inspect.signature(quor.Patch)) == "(name, /, *, host=None, **inputs)"
    assert str(inspect.signature(quor.Patch.set)) == "(self, **inputs)"
    assert str(inspect.signature(quor.Composition.frames)) == "(self, duration, fps)"
    assert str(inspect.signature(quor.Host)) == "(plugin_path=None, *, isolated=False, timeout=None)"
    page = pydoc.render_doc(quor.Patch, renderer=pydoc.plaintext)
    assert "Patch(name, /, *, host=None, **inputs)" in page
    assert "lerp_position  'Lerp position' (inputLerp): number" in page
    assert "seed  'Seed' (inputSeed): index, default 1, 1 to 100000" in page
    module = pydoc.render_doc(quor, renderer=pydoc.plaintext)
    assert "One evaluation at a time" in module and "belongs to the thread that made it" in module
    for error, base in [(quor.UsageError, ValueError), (quor.EvaluationError, RuntimeError),
                        (quor.ThreadError, RuntimeError)]:
        assert issubclass(error, base) and error.__module__ == "quor" and len(error.__doc__) > 40

    # repr shows the class and every input, and evaluates to an equal patch.
    noise = quor.Patch("_Quor_PerlinNoise", seed=7, octaves=3, frequency=0.1, iterations=20)
    assert repr(noise) == ("quor.Patch('_Quor_PerlinNoise', iterations=20, min=0.0, max=1.0, octaves=3, "
                           "frequency=0.1, seed=7)")
    assert bits(eval(repr(noise))(time=2)) == bits(noise(time=2))
    mix = quor.Patch("_Quor_MATH_3DStructure", operand="lerp", structure_a=np.zeros((5, 3)))
    assert repr(mix) == ("quor.Patch('_Quor_MATH_3DStructure', operand='lerp', structure_a=<5 members>, "
                         "structure_b=None, lerp_position=0.0)")
    assert repr(quor.Composition(BLENDED)).startswith(f"quor.Composition({BLENDED!r}, patches={{'noise': ")
    with pytest.raises(TypeError, match="time must be a number"):
        noise(time="1")
