"""A composition file used as a macro from Python: its published inputs set
by name, a use's inputs set as "use.Name", read back, and the same numbers
as `quor eval FILE.json` and `quor run` of a composition that uses it."""

import json
import os
import shutil
import subprocess

import numpy
import pytest
import quor

EXAMPLES = os.environ.get("QUOR_EXAMPLES_DIR", os.path.join(os.path.dirname(__file__), "..", "..", "examples"))
QUOR = os.environ.get("QUOR_BINARY", "quor")


def quor_json(*args):
    done = subprocess.run([QUOR, *args], capture_output=True, check=True)
    return json.loads(done.stdout)


@pytest.fixture
def folder(tmp_path):
    shutil.copy(os.path.join(EXAMPLES, "blended-noise.json"), tmp_path / "blend.json")
    return tmp_path


def test_published_inputs_set_by_name_give_what_quor_eval_gives(folder):
    macro = quor.Composition(folder / "blend.json")
    macro.set("Blend", 0.3)
    macro.set("Seed B", 9)
    cloud = macro(1.5)["mix.Result"]
    expected = quor_json("eval", str(folder / "blend.json"), "Blend=0.3", "Seed B=9", "--time", "1.5", "--format", "json")
    assert numpy.array_equal(cloud, numpy.array([[p["X"], p["Y"], p["Z"]] for p in expected.values()]))
    with pytest.raises(quor.UsageError, match="Nope"):
        macro.set("Nope", 1)


def test_a_use_takes_its_inputs_and_runs_as_quor_run(folder):
    use = folder / "use.json"
    use.write_text(json.dumps({"patches": {"b": {"file": "blend.json"}}, "outputs": {"Cloud": "b.mix.Result"}}))
    c = quor.Composition(use)
    c.set("b.Blend", 0.75)
    cloud = c(0.5)["Cloud"]
    use.write_text(json.dumps({"patches": {"b": {"file": "blend.json", "inputs": {"Blend": 0.75}}},
                               "outputs": {"Cloud": "b.mix.Result"}}))
    frame = quor_json("run", str(use), "--time", "0.5", "--format", "json")
    assert numpy.array_equal(cloud, numpy.array([[p["X"], p["Y"], p["Z"]] for p in frame["Cloud"].values()]))
    with pytest.raises(quor.UsageError, match="no input"):
        c.set("b.Nope", 1)


def test_a_macro_file_is_a_patch_as_quor_eval_runs_it(folder):
    blend = str(folder / "blend.json")
    p = quor.Patch(blend, Blend=0.3)
    assert [port["key"] for port in p.ports][:3] == ["Blend", "Seed A", "Seed B"]
    p.set(seed_b=9)
    assert p["Blend"] == 0.3 and p["Seed B"] == 9
    expected = quor_json("eval", blend, "Blend=0.3", "Seed B=9", "--time", "1.5", "--format", "json")
    assert numpy.array_equal(p(1.5), numpy.array([[q["X"], q["Y"], q["Z"]] for q in expected.values()]))
    # Refused values leave every input as it was.
    for bad, words in [({"Nope": 1}, "Nope"), ({"Blend": 0.5, "Seed A": "x"}, "Seed")]:
        with pytest.raises((quor.UsageError, TypeError), match=words):
            p.set(**bad)
        assert p["Blend"] == 0.3


def test_a_macro_file_with_several_outputs_answers_a_dict(folder):
    two = folder / "two.json"
    two.write_text(json.dumps({
        "patches": {"a": {"class": "_Quor_PerlinNoise", "inputs": {"Iterations": 2}},
                    "b": {"class": "_Quor_PerlinNoise", "inputs": {"Iterations": 3, "Seed": 5}}},
        "inputs": {"Seed": "a.Seed"},
        "outputs": {"First": "a.outputStructure", "Second": "b.outputStructure"}}))
    result = quor.Patch(str(two), Seed=4)(0.25)
    expected = quor_json("eval", str(two), "Seed=4", "--time", "0.25", "--format", "json")
    assert list(result) == ["First", "Second"]
    for name, cloud in result.items():
        assert numpy.array_equal(cloud, numpy.array([[q["X"], q["Y"], q["Z"]] for q in expected[name].values()]))


def test_a_macro_patch_copies_and_pickles_as_its_file(folder, monkeypatch):
    import copy
    import pickle
    monkeypatch.chdir(folder)
    p = quor.Patch("blend.json", Blend=0.6)
    monkeypatch.chdir(folder.parent)  # the file is remembered by its whole path
    for made in (copy.copy(p), pickle.loads(pickle.dumps(p))):
        assert made["Blend"] == 0.6
        assert numpy.array_equal(made(0.5), p(0.5))
    with pytest.raises(quor.UsageError, match="drawn as a composition"):
        p.render()
    assert repr(p).startswith(f"quor.Patch({str(folder / 'blend.json')!r}")
