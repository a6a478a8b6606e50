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
