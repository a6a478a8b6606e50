"""A bundle that throws something that is not an exception, through the
Python module: an EvaluationError with the command line's message, naming the
patch and what was thrown; the patch evaluates again afterwards."""

import os
import subprocess

import pytest

import quor

FAULTS = os.environ["QUOR_RUNTIME_FAULTS_BUNDLE"]


def test_a_throw_of_what_is_not_an_exception_is_an_evaluation_error_as_in_the_cli():
    done = subprocess.run([os.environ["QUOR_BINARY"], "--plugins", FAULTS, "eval", "Fault Throw", "Value=-1",
                           "--time", "0.25"], capture_output=True, text=True, timeout=60)
    assert done.returncode == 1
    patch = quor.Host(plugin_path=FAULTS).patch("Fault Throw", Value=-1)
    with pytest.raises(quor.EvaluationError) as raised:
        patch(time=0.25)
    assert str(raised.value) == "Fault Throw: evaluation failed: the patch threw the int 42, which is not an exception"
    assert "quor: error: " + str(raised.value) + "\n" == done.stderr
    patch.set(Value=1)
    assert list(patch(time=0.5)) == [1]
