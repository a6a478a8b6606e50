"""Python values as patch inputs: arrays of every dtype and layout, lists,
dicts and texts all give the values the same JSON gives on the command line,
and anything else is a TypeError naming the accepted types."""

import array
import json
import os
import struct
import subprocess

import numpy as np
import pytest

import quor

QUOR = os.environ["QUOR_BINARY"]
NUMBERS = [0.5, -1.25, 3.0, 1e-300, -0.0, 7.0]
POINTS = [[1.0, 2.0, 3.0], [-4.5, 0.25, 6.0], [0.0, -0.0, 1e300], [7.0, 8.0, 9.0]]


def bits(values):
    """The exact doubles; a NaN as one pattern, since JSON's "NaN" carries no sign."""
    return [b"NaN" if np.isnan(v) else struct.pack("<d", v) for v in np.asarray(values, dtype=np.float64).ravel()]


def evaluated(patch, a, b):
    return quor.Patch(patch, operand="lerp", lerp_position=0.25, structure_a=a, structure_b=b)()


def json_text(values):
    """JSON as the command line takes it: the special numbers as their strings."""
    def special(v):
        if isinstance(v, list):
            return [special(m) for m in v]
        if isinstance(v, float) and not np.isfinite(v):
            return "NaN" if np.isnan(v) else ("Infinity" if v > 0 else "-Infinity")
        return v
    return json.dumps(special(values))


def cli_values(patch, a, b):
    done = subprocess.run([QUOR, "eval", patch, "Operand=lerp", "Lerp position=0.25", f"Structure_A={json_text(a)}",
                           f"Structure_B={json_text(b)}", "--format", "json"], capture_output=True, text=True)
    assert done.returncode == 0, done.stderr
    out = json.loads(done.stdout)
    members = out.values() if isinstance(out, dict) else out
    return [[m["X"], m["Y"], m["Z"]] if isinstance(m, dict) else m for m in members]


def fortran(values):
    return np.asfortranarray(np.array(values, dtype=np.float64))


def strided(values):
    wide = np.zeros((len(values) * 2,) + np.shape(values)[1:])
    wide[::2] = values
    return wide[::2]


# (name, how the values are given); each must give what their JSON gives.
FORMS = [
    ("float64", lambda v: np.array(v, dtype=np.float64)),
    ("float32 of exact values", lambda v: np.array(v, dtype=np.float32).astype(np.float32)),
    ("reversed view", lambda v: np.array(v[::-1], dtype=np.float64)[::-1]),
    ("every other row", strided),
    ("Fortran order", fortran),
    ("list", lambda v: v),
    ("tuple", lambda v: tuple(tuple(r) if isinstance(r, list) else r for r in v)),
    ("memoryview", lambda v: memoryview(np.array(v, dtype=np.float64))),
]


@pytest.mark.parametrize("form", FORMS, ids=[f[0] for f in FORMS])
@pytest.mark.parametrize("patch,values", [("_Quor_MATH_1DStructure", NUMBERS), ("_Quor_MATH_3DStructure", POINTS)],
                         ids=["numbers", "points"])
def test_every_form_of_an_array_gives_what_its_json_gives(patch, values, form):
    name, make = form
    given = values
    if name.startswith("float32"):  # only values a float32 holds exactly (1e300 becomes inf)
        with np.errstate(over="ignore"):
            given = np.array(values, dtype=np.float32).astype(np.float64).tolist()
    a, b = given, [[v * 2 for v in r] if isinstance(r, list) else r * 2 for r in given]
    expected = cli_values(patch, a, b)
    assert bits(evaluated(patch, make(a), make(b))) == bits(expected)


@pytest.mark.parametrize("dtype", [np.int8, np.int32, np.int64, np.uint16, np.bool_])
def test_whole_number_and_bool_arrays_are_converted_once_as_numbers(dtype):
    values = np.array([[1, 0, 1], [0, 1, 1]], dtype=dtype)
    expected = cli_values("_Quor_MATH_3DStructure", values.astype(int).tolist(), [[0, 0, 0], [1, 1, 1]])
    assert bits(evaluated("_Quor_MATH_3DStructure", values, np.array([[0, 0, 0], [1, 1, 1]], dtype=dtype))) == bits(
        expected)
    ints = array.array("i", [3, 1, 2])  # a plain buffer of C ints
    assert bits(evaluated("_Quor_MATH_1DStructure", ints, [0, 0, 0])) == bits(cli_values(
        "_Quor_MATH_1DStructure", [3, 1, 2], [0, 0, 0]))


def test_an_array_is_copied_when_set_and_special_numbers_survive():
    a = np.array(POINTS)
    mix = quor.Patch("_Quor_MATH_3DStructure", operand="+", structure_a=a, structure_b=np.zeros((4, 3)))
    first = mix().copy()
    a[:] = 99  # the patch holds its own copy
    assert bits(mix()) == bits(first)

    special = [float("nan"), float("inf"), -float("inf"), -0.0]
    expected = cli_values("_Quor_MATH_1DStructure", special, [0, 0, 0, 0])
    for given in (special, np.array(special)):
        assert bits(evaluated("_Quor_MATH_1DStructure", given, [0, 0, 0, 0])) == bits(expected)
    # Empty arrays are empty structures, as [] is.
    assert bits(evaluated("_Quor_MATH_3DStructure", np.empty((0, 3)), np.empty((0, 3)))) == bits(
        evaluated("_Quor_MATH_3DStructure", [], []))


MISREAD = [
    # (port, value, error, what the message names); each would lose what it holds
    ("structure_a", np.ones((2, 4)), ValueError, "of shape (N,) or (N, 3), got shape (2, 4)"),
    ("structure_a", np.ones((2, 2)), ValueError, "got shape (2, 2)"),
    ("structure_a", np.ones((3, 1)), ValueError, "got shape (3, 1)"),
    ("structure_a", np.ma.masked_array([1.0, 2.0], mask=[False, True]), TypeError, "got a masked array"),
    ("structure_a", [np.ma.masked_array([1.0, 2.0, 3.0])], TypeError, "got a masked array"),
    ("operand", True, TypeError, "expected an int or a menu item (a str), got bool"),
    ("lerp_position", False, TypeError, "expected a number (an int or a float) or its text (a str), got bool"),
]


@pytest.mark.parametrize("port,value,error,words", MISREAD, ids=[f"{m[0]}-{m[3]}" for m in MISREAD])
def test_values_a_port_would_misread_are_refused_naming_what_it_takes(port, value, error, words):
    patch = quor.Patch("_Quor_MATH_3DStructure", structure_a=POINTS)
    with pytest.raises(error) as raised:
        patch.set(**{port: value})
    assert words in str(raised.value) and "_Quor_MATH_3DStructure." in str(raised.value)
    assert bits(patch["structure_a"]) == bits(POINTS) and patch["operand"] == 0


STRUCTURE_WORDS = "an array of numbers of shape (N,) or (N, 3)"
WRONG = [
    # (value, what the message says it got)
    ({1.0, 2.0}, "got set"),
    (object(), "got object"),
    (None, "got NoneType"),
    (b"\x00\x01", "got bytes"),
    ((x for x in [1.0]), "got generator"),
    (np.array([1 + 2j, 3j]), "of dtype complex128"),
    (np.array(5.0), "0-dimensional numpy.ndarray"),
    (np.zeros((2, 3, 4)), "of shape (2, 3, 4)"),
    ([1.0, {2.0}], "member 1: expected"),
    ({1: 2.0}, "keys must be str"),
]


@pytest.mark.parametrize("value,got", WRONG, ids=[w[1] for w in WRONG])
def test_values_of_other_types_raise_type_error_naming_the_accepted_types(value, got):
    patch = quor.Patch("_Quor_MATH_1DStructure", structure_a=[1.0])
    with pytest.raises(TypeError) as raised:
        patch.set(structure_a=value)
    assert got in str(raised.value) and "_Quor_MATH_1DStructure.Structure_A" in str(raised.value)
    assert STRUCTURE_WORDS in str(raised.value) or "member" in str(raised.value) or "keys" in str(raised.value)
    assert bits(patch["structure_a"]) == bits([1.0])  # and nothing changed


@pytest.mark.parametrize("value", [[1], {2}, None, np.zeros(2)], ids=["list", "set", "None", "array"])
def test_number_ports_take_numbers_and_their_text_only(value):
    with pytest.raises(TypeError, match=r"Seed: expected an int or its text \(a str\), got"):
        quor.Patch("_Quor_PerlinNoise", seed=value)


def test_numbers_of_any_kind_read_as_their_value():
    expected = quor.Patch("_Quor_PerlinNoise", Seed=12, Min=0.25, Iterations=5)()
    for seed, low in [(np.int64(12), np.float64(0.25)), ("12", "0.25"), (12.0, np.float32(0.25)), (True + 11, 0.25)]:
        assert bits(quor.Patch("_Quor_PerlinNoise", seed=seed, min=low, iterations=5)()) == bits(expected)
    # Whole numbers beyond 64 bits are read exactly, and clamped as on the command line.
    with pytest.warns(UserWarning, match="above the maximum 100000"):
        quor.Patch("_Quor_PerlinNoise", seed=2 ** 70)
