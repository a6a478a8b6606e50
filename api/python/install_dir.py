"""Prints where the quor package goes below an install prefix, for the
interpreter running this: the folder it searches for packages (a sysconfig
platlib on its path) when one lies under the prefix, else the same layout under it.

    python3 install_dir.py PREFIX   # /usr/local -> lib/python3.11/dist-packages
"""

import os
import sys
import sysconfig


def install_dir(prefix):
    prefix = os.path.normpath(os.path.abspath(prefix))
    schemes = [sysconfig.get_default_scheme()]
    # Debian's interpreter installs its own packages through deb_system (/usr).
    schemes += [s for s in ("deb_system", "posix_prefix") if s in sysconfig.get_scheme_names()]
    searched = {os.path.normpath(p) for p in sys.path if p}
    below = []
    for scheme in schemes:
        path = os.path.normpath(sysconfig.get_path("platlib", scheme))
        if path in searched and os.path.commonpath([path, prefix]) == prefix and path != prefix:
            below.append(os.path.relpath(path, prefix))
    if below:  # the nearest: /usr gives lib/python3/dist-packages, not local/...
        return min(below, key=lambda p: len(p.split(os.sep)))
    # Another prefix: the layout of the interpreter's own, such as
    # lib/python3.11/dist-packages or lib64/python3.11/site-packages.
    path = os.path.normpath(sysconfig.get_path("platlib", schemes[0]))
    return os.path.join(*path.split(os.sep)[-3:])


if __name__ == "__main__":
    print(install_dir(sys.argv[1]))
