"""Patch: one instance of a patch class, evaluated as `quor eval` does."""

import numbers

import numpy as np

from quor import _quor
from quor._host import default_host, host_or_default, host_recipe, picture_format, picture_options, remade_host

_DOC = """One instance of a patch class, evaluated as `quor eval` evaluates it.

name is a patch's class name or display name (quor.patches() lists them);
host is the Host it comes from (None: the default host). The patch starts
with its class's defaults, then takes inputs.

Inputs are keyword arguments, set(), or item access, named by:
  1. the port's key ("inputLerp"),
  2. its display name ("Seed", or p["Lerp position"]),
  3. the snake_case form of its display name ("lerp_position").
When a name could mean two ports, the earlier form wins: a key over a display
name, a display name over a snake_case form. A port called "host" is set with
set() or item access.

Values:
  index and number ports take an int or a float (a menu also its item's
  text), or the text the command line takes ("0.5", "lerp");
  structure ports take an array of numbers of shape (N,) or (N, 3) (a NumPy
  array or any buffer: C-contiguous float64 is copied once, other dtypes and
  layouts converted once), a list, tuple or dict (as JSON), or JSON text or
  "@FILE" as the command line takes it.
A value of any other type raises TypeError (a bool for an index or number
port, a masked array anywhere); an array of another shape, such as (N, 4),
raises UsageError naming the shapes taken; one the port cannot take raises
UsageError with the command line's message; one beyond a port's limits is
clamped with a warning. set() checks every value and warning first and
changes all the inputs it is given or none, also when a warning is raised as
an error (warnings.simplefilter("error")) or a copy runs out of memory
(MemoryError).

Calling the patch evaluates it at a time (seconds) and answers its output:
rows of numbers as a read-only float64 array, (N,) or (N, 3), that keeps the
structure alive; another structure as dicts and lists. A failed evaluation
raises EvaluationError and the patch keeps its last good output.

A Patch belongs to the thread that made it (see help(quor)).
"""


def _ports_text():
    try:
        classes = default_host().patches()
    except Exception as error:  # the doc is still useful without the list
        return f"\nThe default host's patches cannot be listed: {error}\n"
    lines = ["", "Patches of the default host, with their inputs (keyword, display name, key):"]
    for name, info in classes.items():
        lines.append(f"  {name}  ({info['bundle']})")
        for port in info["ports"]:
            if port["direction"] != "input":
                lines.append(f"      -> {port['name']} ({port['key']}): the output")
                continue
            detail = port["kind"]
            if port["menu"]:
                detail += " of " + ", ".join(f"{i}={item}" for i, item in enumerate(port["menu"]))
            if port["default"] is not None:
                detail += f", default {_quor.number_text(port['default'])}"
            low, high = port["minimum"], port["maximum"]
            if port["menu"]:
                pass
            elif low is not None and high is not None:
                detail += f", {_quor.number_text(low)} to {_quor.number_text(high)}"
            elif low is not None:
                detail += f", at least {_quor.number_text(low)}"
            elif high is not None:
                detail += f", at most {_quor.number_text(high)}"
            lines.append(f"      {port['keyword']}  {port['name']!r} ({port['key']}): {detail}")
    return "\n".join(lines) + "\n"


class _PatchType(type):
    """Gives Patch a docstring that lists the default host's ports when read."""

    @property
    def __doc__(cls):
        return _DOC + _ports_text() if cls is Patch else cls.__dict__.get("__doc__")


def _time(time):
    if not isinstance(time, numbers.Real):
        raise TypeError(f"time must be a number (an int or a float), got {type(time).__name__}")
    return float(time)


class Patch(metaclass=_PatchType):
    __module__ = "quor"
    __slots__ = ("_core", "_host")

    def __init__(self, name, /, *, host=None, **inputs):
        if not isinstance(name, str):
            raise TypeError(f"name must be a str (a patch's class or display name, or a macro file), got {type(name).__name__}")
        self._host = host_or_default(host)
        self._core = _quor.Patch(self._host._core, name)
        if inputs:
            self._core.assign(inputs)

    def set(self, **inputs):
        """Sets the inputs given by keyword, all or none; see help(quor.Patch) for names and values."""
        self._core.assign(inputs)

    def __setitem__(self, port, value):
        """p[port] = value: one input by key, display name or snake_case name."""
        self._core.assign({port: value})

    def __getitem__(self, port):
        """The value an input holds: an int (index), a float (number), or the structure (None when unset)."""
        return self._core.value(port)

    def __call__(self, time=0.0):
        """Evaluates the patch at time (seconds) and answers its output.

        A macro file that publishes several outputs answers a dict of
        output name -> value, in the file's order.
        """
        return self._core(_time(time))

    @property
    def name(self):
        """The patch class's display name."""
        return self._core.name

    @property
    def host(self):
        """The Host the patch class comes from."""
        return self._host

    @property
    def ports(self):
        """The class's ports: dicts of key, name, keyword, direction, kind, default, minimum, maximum, menu."""
        return self._core.ports()

    def frames(self, times):
        """Evaluates the patch at each time (seconds) and answers the outputs in one array.

        Rows of numbers stack into a new float64 array of shape (T, N) or
        (T, N, 3) for T times, a number or index output into one of shape
        (T,); the output must keep its shape. Warnings and
        errors are those of calling the patch at each time in turn.
        """
        if isinstance(times, (str, bytes)) or not hasattr(times, "__len__") and not hasattr(times, "__array__"):
            raise TypeError(f"times must be a sequence or an array of numbers, got {type(times).__name__}")
        given = np.asarray(times)
        if given.dtype.kind not in "iuf":
            raise TypeError(f"times must be numbers (int or float), got dtype {given.dtype}")
        if given.ndim != 1 or given.size == 0:
            raise _quor.UsageError(f"times must be a one-dimensional list of at least one time, got shape {given.shape}")
        outputs = []
        for time in given.astype(np.float64).tolist():
            output = self._core(time)
            if isinstance(output, (int, float)):  # a number or index output: one value a time
                output = np.asarray(float(output))
            if not isinstance(output, np.ndarray):
                raise _quor.UsageError(f"{self.name}: frames stacks rows of numbers, and the output at time "
                                       f"{_quor.number_text(time)} is a {type(output).__name__}; call the patch "
                                       "at each time instead")
            if outputs and output.shape != outputs[0].shape:
                raise _quor.UsageError(f"{self.name}: the output has shape {outputs[0].shape} at time "
                                       f"{_quor.number_text(given[0])} and {output.shape} at time "
                                       f"{_quor.number_text(time)}; frames needs one shape")
            outputs.append(output)
        return np.stack(outputs)

    def render(self, time=0.0, *, format="png", view=None, lines=False, point_size=4, width=800, height=800,
               bounds=None, background="white", colormap=None):
        """quor render's picture of the output at time (seconds), with its options.

        format="png" answers the bytes of the PNG file `quor render SOURCE
        --time T -o FILE.png` writes with the same options; format="rgba" its
        pixels, a (height, width, 4) uint8 array. view is "xy", "xz", "yz" or
        "series" (None: xy for points, series for numbers); bounds is
        (xmin, xmax, ymin, ymax) or its text (None: the frame's own);
        background "white", "black", "#rrggbb" or "#rgb"; colormap viridis
        (None), magma, inferno, gray or coolwarm. Warnings and errors are
        render's.
        """
        options = picture_options(view, lines, point_size, width, height, bounds, background, colormap)
        return self._core.render(_time(time), options, picture_format(format))

    def _repr_png_(self):
        """The picture Jupyter shows: render()'s PNG at time 0."""
        return self.render()

    def __copy__(self):
        """An independent patch of the same class and host, with the same inputs."""
        made = Patch(self._core.source, host=self._host)
        made._core.assign(dict(self._core.settings()))
        return made

    def __deepcopy__(self, memo):
        return self.__copy__()

    def __reduce__(self):
        # The class, the host (as made) and the inputs; a process that loads
        # it makes the host once and the patch anew.
        return _remade_patch, (self._core.source, host_recipe(self._host), dict(self._core.settings()))

    def __repr__(self):
        shown = []
        for keyword, structure, value in self._core.inputs():
            if structure and value is not None:
                shown.append(f"{keyword}=<{value} members>")
            else:
                shown.append(f"{keyword}={value!r}")
        return f"quor.Patch({self._core.source!r}{''.join(', ' + s for s in shown)})"


def _remade_patch(name, recipe, inputs):
    made = Patch(name, host=remade_host(recipe))
    made._core.assign(inputs)
    return made
