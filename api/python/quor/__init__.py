"""Run quor patches and compositions from Python.

    import quor
    noise = quor.Patch("_Quor_PerlinNoise", seed=7, iterations=1000, octaves=4)
    points = noise(time=1.5)             # (1000, 3) float64, read-only
    noise.set(seed=8)                    # or noise["Seed"] = 8
    comp = quor.Composition("blended-noise.json")
    for time, outputs in comp.frames(duration=2, fps=30):
        outputs["mix.Result"]

Values are checked, clamped (with a warning) and converted exactly as the
quor command does it, and outputs equal `quor eval` and `quor run --format
json` bit for bit. Rows of numbers come back as read-only NumPy arrays that
keep their structure alive; other structures as dicts and lists.

Plug-ins: Host(plugin_path=...) loads the bundles of a path, and patches and
compositions are made from it (host.patch(...), Patch(..., host=host)). The
default host, used when none is given, loads QUOR_PLUGIN_PATH, else the
plug-in folder installed with this package.

Threads:
- One evaluation at a time. Evaluations in one process run one after
  another, whatever thread asks, because the noise patch reseeds the C
  library's process-wide random numbers. The GIL is released while a patch
  evaluates, so other Python threads run meanwhile; a second evaluation
  waits for the first.
- A Patch or Composition belongs to the thread that made it. Using it from
  another thread raises ThreadError and changes nothing; make one per
  thread. A Host, and the arrays that come back, may be used from any
  thread; an isolated host and what is made from it belong to the thread
  that made the host.

Processes: os.fork() waits for the evaluation under way, so the child
starts with none cut in two, and the child evaluates as the parent does
(a multiprocessing pool with the fork method too). An isolated host made
before a fork stays the parent's: the child raises UsageError on it and
makes a Host of its own. A thread still evaluating when the interpreter
ends is left waiting, and the process ends normally.

Bundles run inside this process: a bundle that crashes takes the
interpreter down with it, unless its host is Host(isolated=True), which
evaluates in a worker process and turns a crash into EvaluationError.

Errors: UsageError (a ValueError) for bad input, EvaluationError (a
RuntimeError) for a failed evaluation, both with the quor command's
message; ThreadError for a use from another thread; TypeError for a value
of a type a port cannot take. Warnings go through `warnings` as QuorWarning
(a UserWarning), in the quor command's words: a clamped value, a skipped
bundle, and for each frame made, outputs holding NaN or an infinity, a
patch given structures of unequal member counts and a time beyond 2^24 s
for a patch that follows time. MemoryError when a value does not fit in
memory.
"""

try:
    import numpy as _numpy  # outputs are NumPy arrays: say so now, not at the first call
except ImportError as _error:
    raise ImportError(
        "quor needs NumPy, which this interpreter cannot import (" + str(_error) + "). Install it (Debian: "
        "apt install python3-numpy); in a virtual environment, make it with --system-site-packages to see "
        "Debian's, or pip install numpy") from _error

from quor._quor import EvaluationError, QuorWarning, ThreadError, UsageError, __version__
from quor._host import Host, patches, plugin_path
from quor._patch import Patch
from quor._composition import Composition, Frames
from quor._quor import _live_objects

__all__ = ["Composition", "EvaluationError", "Frames", "Host", "Patch", "QuorWarning", "ThreadError", "UsageError",
           "__version__", "patches", "plugin_path"]
