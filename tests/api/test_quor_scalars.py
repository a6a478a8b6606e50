"""Number and index outputs in Python: a float and an int, the bits quor run
prints, in process and on an isolated host."""

import json
import math
import os
import struct
import subprocess

import pytest

import quor

QUOR = os.environ["QUOR_BINARY"]

DOCUMENT = {
    "patches": {
        "t": {"class": "Time", "inputs": {"Rate": 0.1}},
        "c": {"class": "Count", "inputs": {"Structure": [1, 2, 3]}},
        "nan": {"class": "Number Math", "inputs": {"Operation": "/"}},
        "whole": {"class": "Number Math", "inputs": {"A": 2}},
    },
    "outputs": ["t.Time", "c.Count", "nan.Result", "whole.Result"],
}


def bits(value):
    return struct.pack("<d", value).hex() if isinstance(value, float) else value


@pytest.mark.parametrize("isolated", [False, True])
def test_scalar_outputs_are_floats_and_ints_with_quor_runs_bits(tmp_path, isolated):
    host = quor.Host(isolated=isolated)
    composition = quor.Composition.from_dict(DOCUMENT, host=host)
    with pytest.warns(quor.QuorWarning, match="nan.Result: NaN or an infinity"):
        outputs = composition(0.3)
    path = tmp_path / "scalars.json"
    path.write_text(json.dumps(DOCUMENT))
    run = json.loads(subprocess.run([QUOR, "run", str(path), "--time", "0.3", "-f", "json"], check=True,
                                    capture_output=True, text=True).stdout)
    assert type(outputs["t.Time"]) is float and bits(outputs["t.Time"]) == bits(run["t.Time"]) == bits(0.1 * 0.3)
    assert type(outputs["c.Count"]) is int and outputs["c.Count"] == run["c.Count"] == 3
    assert type(outputs["nan.Result"]) is float and math.isnan(outputs["nan.Result"]) and run["nan.Result"] == "NaN"
    # A whole number output stays a float, though JSON writes it as 2.
    assert type(outputs["whole.Result"]) is float and outputs["whole.Result"] == 2.0


@pytest.mark.parametrize("isolated", [False, True])
def test_a_patch_with_a_scalar_output_answers_its_value(isolated):
    host = quor.Host(isolated=isolated)
    assert quor.Patch("Count", host=host, Structure=[5, 6])() == 2
    value = quor.Patch("Time", host=host, Rate=-1)(2.0)
    assert type(value) is float and value == -2.0
