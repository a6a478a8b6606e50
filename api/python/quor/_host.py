"""Host: the bundles of a plug-in path, and the default host."""

import os
import threading
import warnings

from quor import _quor

# In a wheel the libraries and bundles stand in lib/ beside the package, laid
# out as an install's lib folder; elsewhere the build's or install's folder.
_WHEEL_PLUGINS = os.path.join("lib", "quor", "plugins")


def _installed_relative():
    here = os.path.dirname(os.path.abspath(_quor.__file__))
    return _WHEEL_PLUGINS if os.path.isdir(os.path.join(here, _WHEEL_PLUGINS)) else None


def _path_text(plugin_path):
    if isinstance(plugin_path, (str, os.PathLike)):
        text = os.fspath(plugin_path)
        if not isinstance(text, str):
            raise TypeError(f"plugin_path must be a str or os.PathLike of str, got {type(text).__name__}")
        folders = [text]
    elif isinstance(plugin_path, (list, tuple)):
        folders = []
        for folder in plugin_path:
            if not isinstance(folder, (str, os.PathLike)) or not isinstance(os.fspath(folder), str):
                raise TypeError(f"plugin_path entries must be str or os.PathLike, got {type(folder).__name__}")
            if ":" in os.fspath(folder):
                raise UsageError(f"plug-in folder {os.fspath(folder)!r}: a name in a list cannot hold ':'")
            folders.append(os.fspath(folder))
    else:
        raise TypeError("plugin_path must be a str, an os.PathLike or a list of them (None for the default), "
                        f"got {type(plugin_path).__name__}")
    text = ":".join(folders)
    if not text.strip(":"):
        raise UsageError("plugin_path names no folder; give None for the default")
    return text


class Host:
    """The bundles of a plug-in path and their patch classes.

    plugin_path is a folder or bundle file, a colon-separated text of them
    (as QUOR_PLUGIN_PATH), or a list of them; None takes QUOR_PLUGIN_PATH,
    else the plug-in folder installed with quor. A folder that is missing
    raises UsageError; a bundle in a folder that does not load is skipped with
    a warning.

    Patches and compositions are made from a host with host.patch(...),
    host.composition(...), or the host= keyword of Patch and Composition.
    A host is only read once it is open, so any thread may use it; its bundles
    stay loaded for the life of the process.

    Bundle code runs inside this process, so a bundle that crashes takes the
    interpreter with it. isolated=True runs it in a worker process instead:
    the patches and compositions made from the host are made, set and
    evaluated there, with the same values, messages and bits. A crash, abort
    or exit in a bundle is then an EvaluationError naming the patch, the call
    and the signal, and the next call goes on in a new worker with the inputs
    given before. On an isolated host, inputs are set one by one (a refused
    value leaves those before it set), inputs and a composition's patches are
    not read back, array inputs cross as JSON, and the host and everything
    made from it belong to the thread that made the host. Isolated hosts on
    different threads evaluate in parallel.

    On an isolated host, a call that takes longer than timeout seconds (None:
    no limit) stops the worker and raises EvaluationError naming the patch
    and the call; Ctrl-C during a call raises KeyboardInterrupt within a
    moment. Either way the next call goes on in a new worker.
    """

    __module__ = "quor"
    __slots__ = ("_core", "_given")

    def __init__(self, plugin_path=None, *, isolated=False, timeout=None):
        if not isinstance(isolated, bool):
            raise TypeError(f"isolated must be a bool, got {type(isolated).__name__}")
        if timeout is not None:
            if isinstance(timeout, bool) or not isinstance(timeout, (int, float)):
                raise TypeError(f"timeout must be a number of seconds or None, got {type(timeout).__name__}")
            if not isolated:
                raise ValueError("timeout needs isolated=True: a call in process cannot be stopped")
            if not 0 < timeout < float("inf"):
                raise ValueError(f"timeout must be a positive number of seconds, got {timeout!r}")
        given = None if plugin_path is None else _path_text(plugin_path)
        self._given = given
        self._core = _quor.Host(given, _installed_relative(), isolated, None if timeout is None else float(timeout))
        for warning in self._core.warnings:
            warnings.warn(warning, _quor.QuorWarning, stacklevel=2)

    @property
    def isolated(self):
        """Whether the host evaluates in a worker process."""
        return self._core.isolated

    @property
    def folders(self):
        """The plug-in folders and bundle files the patches were loaded from."""
        return self._core.folders

    def patches(self):
        """The loaded patches by display name: {"class", "bundle", "description", "ports"}."""
        return self._core.patches()

    def patch(self, name, /, **inputs):
        """A Patch of this host's class name; see Patch."""
        from quor._patch import Patch

        return Patch(name, host=self, **inputs)

    def composition(self, path, /):
        """A Composition read from a file with this host's patches; see Composition."""
        from quor._composition import Composition

        return Composition(path, host=self)

    def __repr__(self):
        isolated = ", isolated=True" if self.isolated else ""
        return f"quor.Host(plugin_path={':'.join(self.folders)!r}{isolated})"


UsageError = _quor.UsageError
_default = None
_default_lock = threading.Lock()
# Hosts made again for unpickled patches, by (plug-in path given, isolated).
_remade = {}


def _renew_locks():
    global _default_lock
    _default_lock = threading.Lock()  # a child of fork() may start with it held by a thread it lacks


os.register_at_fork(after_in_child=_renew_locks)


def host_recipe(host):
    """What makes host again in another process: None for the default host."""
    return None if host is _default else (host._given, host.isolated)


def remade_host(recipe):
    """The host of a recipe from host_recipe, made once per process."""
    if recipe is None:
        return default_host()
    with _default_lock:
        if recipe not in _remade:
            _remade[recipe] = Host(recipe[0], isolated=recipe[1])
        return _remade[recipe]


def default_host():
    """The host of the short forms: made on first use."""
    global _default
    with _default_lock:
        if _default is None:
            _default = Host()
        return _default


def host_or_default(host):
    if host is None:
        return default_host()
    if not isinstance(host, Host):
        raise TypeError(f"host must be a quor.Host, got {type(host).__name__}")
    return host


def patches():
    """The default host's patches by display name: {"class", "bundle", "description", "ports"}."""
    return default_host().patches()


def plugin_path():
    """The plug-in folders the default host loaded its patches from."""
    return default_host().folders


def picture_options(view, lines, point_size, width, height, bounds, background, colormap):
    """The options of render() as the core takes them, checked for type."""
    for name, value in (("view", view), ("background", background), ("colormap", colormap)):
        if value is not None and not isinstance(value, str):
            raise TypeError(f"{name} must be a str, got {type(value).__name__}")
    if not isinstance(lines, bool):
        raise TypeError(f"lines must be a bool, got {type(lines).__name__}")
    for name, value in (("width", width), ("height", height)):
        if isinstance(value, bool) or not isinstance(value, int):
            raise TypeError(f"{name} must be an int of pixels, got {type(value).__name__}")
    if isinstance(point_size, bool) or not isinstance(point_size, (int, float)):
        raise TypeError(f"point_size must be a number of pixels, got {type(point_size).__name__}")
    if bounds is None:
        text = ""
    elif isinstance(bounds, str):
        text = bounds
    elif isinstance(bounds, (list, tuple)) and len(bounds) == 4 and all(
            isinstance(b, (int, float)) and not isinstance(b, bool) for b in bounds):
        text = ",".join(_quor.number_text(float(b)) for b in bounds)
    else:
        raise TypeError("bounds must be (xmin, xmax, ymin, ymax) or their text \"xmin,xmax,ymin,ymax\", "
                        f"got {type(bounds).__name__}")
    for name, value in (("width", width), ("height", height)):
        if not -(1 << 31) <= value < (1 << 31):
            raise UsageError(f"{name} {value}: a picture is 32 to 10000 pixels wide and high")
    return _quor.PictureOptions(view or "", text, background or "white", colormap or "", lines, float(point_size),
                                width, height)


def picture_format(format):
    if format not in ("png", "rgba"):
        raise UsageError(f"format must be \"png\" (the file's bytes) or \"rgba\" (an array of pixels), got {format!r}")
    return format == "png"

