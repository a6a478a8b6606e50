"""Composition: a composition document, evaluated as `quor run` does."""

import os

from quor import _quor
from quor._host import host_or_default, picture_format, picture_options
from quor._patch import _time


class Composition:
    """A composition, evaluated as `quor run` evaluates it.

    Composition(path, /, *, host=None)
    Composition.from_json(text, /, *, host=None)
    Composition.from_dict(document, /, *, host=None)

    path is a composition file (str or os.PathLike); text its JSON text; a
    document the same as Python values (dicts, lists, numbers, str). "@FILE"
    constants are read relative to the file's folder, or to the working
    folder for text and documents. Patches come from host (None: the default
    host). The whole composition is checked as the quor command checks it:
    a refusal raises UsageError with its message.

    comp(time) answers {output: value} for one frame; comp.frames(duration,
    fps) iterates the frames of `quor run --duration --fps`. comp.set(
    "patch.port", value), or comp["patch.port"] = value, replaces one
    constant as an edited file would, the port by key or display name.

    A Composition belongs to the thread that made it (see help(quor)).
    """

    __module__ = "quor"
    __slots__ = ("_core", "_host", "_source")

    def __init__(self, path, /, *, host=None):
        if not isinstance(path, (str, os.PathLike)):
            hint = "; for a dict use Composition.from_dict" if isinstance(path, dict) else ""
            raise TypeError(f"path must be a str or os.PathLike, got {type(path).__name__}{hint}")
        text = os.fspath(path)
        if not isinstance(text, str):
            raise TypeError(f"path must name a file as str, got {type(text).__name__}")
        if text.lstrip().startswith(("{", "[")) and not os.path.exists(text):
            raise _quor.UsageError(f"{text[:40]!r}... is JSON text, not a file; use Composition.from_json")
        self._init(host, text, None, None)

    @classmethod
    def from_json(cls, text, /, *, host=None):
        """A composition from its JSON text (str, bytes or bytearray, UTF-8)."""
        if isinstance(text, (bytes, bytearray)):
            text = bytes(text).decode("utf-8")
        if not isinstance(text, str):
            raise TypeError(f"text must be a str or bytes of JSON, got {type(text).__name__}")
        made = cls.__new__(cls)
        made._init(host, "composition", text, None)
        return made

    @classmethod
    def from_dict(cls, document, /, *, host=None):
        """A composition from a document of Python values, as json.load would give it."""
        if not isinstance(document, dict):
            raise TypeError(f"document must be a dict, got {type(document).__name__}")
        made = cls.__new__(cls)
        made._init(host, "composition", None, document)
        return made

    def _init(self, host, source, text, document):
        self._host = host_or_default(host)
        self._source = source if text is None and document is None else None
        self._core = _quor.Composition(self._host._core, source, text, document)

    def set(self, input, value):
        """Sets the constant of "patch.port" (port by key or display name), as an edited file would.

        A refused value, or a warning raised as an error, leaves the composition as it was.
        """
        if not isinstance(input, str):
            raise TypeError(f'input must be a str "patch.port", got {type(input).__name__}')
        self._core.set(input, value)

    def __setitem__(self, input, value):
        self.set(input, value)

    def __call__(self, time=0.0):
        """Evaluates one frame at time (seconds); answers {output: value}."""
        return self._core(_time(time))

    def frames(self, duration, fps):
        """The frames of `quor run --duration --fps`: an iterator of (time, {output: value})."""
        self._core.outputs  # the owning thread only
        return Frames(self, _quor.frame_times(_positive("duration", duration), _positive("fps", fps)))

    def render(self, time=0.0, *, output=None, format="png", view=None, lines=False, point_size=4, width=800,
               height=800, bounds=None, background="white", colormap=None):
        """quor render's picture of an output (as --output-port names it; None: the first
        structure output) at time (seconds), with its options.

        format="png" answers the bytes of the PNG file `quor render SOURCE
        --time T -o FILE.png` writes with the same options; format="rgba" its
        pixels, a (height, width, 4) uint8 array. view is "xy", "xz", "yz" or
        "series" (None: xy for points, series for numbers); bounds is
        (xmin, xmax, ymin, ymax) or its text (None: the frame's own);
        background "white", "black", "#rrggbb" or "#rgb"; colormap viridis
        (None), magma, inferno, gray or coolwarm. Warnings and errors are
        render's.
        """
        if output is not None and not isinstance(output, str):
            raise TypeError(f'output must be a str "patch.port", got {type(output).__name__}')
        options = picture_options(view, lines, point_size, width, height, bounds, background, colormap)
        return self._core.render(_time(time), output, options, picture_format(format))

    def _repr_png_(self):
        """The picture Jupyter shows: render()'s PNG at time 0."""
        return self.render()

    @property
    def outputs(self):
        """The published outputs, as "patch.port", in the composition's order."""
        return self._core.outputs

    @property
    def patches(self):
        """The patches as {name: class display name}, in the composition's order."""
        return dict(self._core.patches())

    @property
    def host(self):
        """The Host the patches come from."""
        return self._host

    def __repr__(self):
        shown = repr(self._source) if self._source is not None else "<document>"
        patches, outputs = self._core._describe()
        listed = "" if patches is None else f", patches={patches!r}"  # an isolated host keeps them in its worker
        return f"quor.Composition({shown}{listed}, outputs={outputs!r})"


def _positive(name, value):
    if isinstance(value, bool) or not isinstance(value, (int, float)) and not hasattr(value, "__float__"):
        raise TypeError(f"{name} must be a number, got {type(value).__name__}")
    return float(value)


class Frames:
    """The frames of a composition over a duration: (time, {output: value}) in time order."""

    __module__ = "quor"
    __slots__ = ("_composition", "_times", "_next")

    def __init__(self, composition, times):
        self._composition = composition
        self._times = times
        self._next = 0

    def __iter__(self):
        return self

    def __next__(self):
        if self._next >= len(self._times):
            raise StopIteration
        time = self._times[self._next]
        self._next += 1
        return time, self._composition(time)

    def __len__(self):
        """The number of frames, all told."""
        return len(self._times)
