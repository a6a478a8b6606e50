"""Builds the quor Python package with CMake, for pip and python3 -m build.

The wheel holds the package (quor/), its compiled core, and in quor/lib the
libraries and bundles it loads, laid out as an installed lib folder:
libquor_platform, libquor, libquor_drawing (for render()),
lib/quor/plugins/*.plugin and lib/quor/quor-worker. Every RUNPATH is
relative, so the installed package needs no environment variables.

The compiled parts come from a CMake build made here (build-python/cmake,
Release, without tests), or from an existing build folder named by
QUOR_CMAKE_BUILD_DIR, which must have been built for the same interpreter.
Nothing is fetched: build with the installed setuptools, as in
    pip install --no-build-isolation .
    python3 -m build --wheel --no-isolation
"""

import os
import re
import shutil
import subprocess
import sys
import sysconfig

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD_BASE = "build-python"


def project_version():
    with open(os.path.join(HERE, "CMakeLists.txt"), encoding="utf-8") as f:
        found = re.search(r"project\(quor VERSION ([0-9.]+)", f.read())
    if not found:
        sys.exit("setup.py: no project version in CMakeLists.txt")
    return found.group(1)


def cache_value(build_dir, name):
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            key, _, value = line.partition("=")
            if key.split(":")[0] == name:
                return value.strip()
    return None


def cmake_build(build_dir):
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    subprocess.run(["cmake", "-S", HERE, "-B", build_dir, *generator, "-DCMAKE_BUILD_TYPE=Release",
                    "-DQUOR_BUILD_TESTS=OFF", f"-DPython3_EXECUTABLE={sys.executable}"], check=True)
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(4, os.cpu_count() or 1)))
    subprocess.run(["cmake", "--build", build_dir, "-j", jobs, "--target", "quor_python", "quor_c", "quor_worker",
                    "quor_drawing", "_Quor_PerlinNoise", "_Quor_MATHStructure", "_Quor_Library"], check=True)


def soname_file(lib_dir, name):
    """The library's file under its soname (libquor.so -> libquor.so.1)."""
    link = os.path.join(lib_dir, name + ".so")
    soname = os.readlink(link) if os.path.islink(link) else name + ".so"
    return os.path.join(lib_dir, soname), soname


class BuildWithCMake(build_ext):
    def build_extension(self, ext):
        given = os.environ.get("QUOR_CMAKE_BUILD_DIR")
        build_dir = os.path.abspath(given or os.path.join(BUILD_BASE, "cmake"))
        if not given:
            cmake_build(build_dir)
        if cache_value(build_dir, "QUOR_PYTHON_MODULE") != "ON":
            sys.exit(f"setup.py: {build_dir} has no Python module (see its CMake messages)")
        python_dir = cache_value(build_dir, "QUOR_PYTHON_INSTALL_DIR")
        lib_dir = os.path.join(build_dir, cache_value(build_dir, "CMAKE_INSTALL_LIBDIR") or "lib")
        module = os.path.join(build_dir, python_dir, "quor", "_quor" + sysconfig.get_config_var("EXT_SUFFIX"))
        if not os.path.exists(module):
            sys.exit(f"setup.py: {module} is missing: the build is for another interpreter than "
                     f"{sys.executable}, or is not built")

        target = self.get_ext_fullpath(ext.name)
        package = os.path.dirname(target)
        wheel_lib = os.path.join(package, "lib")
        plugins = os.path.join(wheel_lib, "quor", "plugins")
        shutil.rmtree(wheel_lib, ignore_errors=True)
        os.makedirs(plugins)
        shutil.copyfile(module, target)
        for name in ("libquor_platform", "libquor"):
            source, soname = soname_file(lib_dir, name)
            shutil.copyfile(source, os.path.join(wheel_lib, soname))
        # render() loads the drawing library (cairo, giflib) from beside the platform library.
        shutil.copyfile(os.path.join(lib_dir, "libquor_drawing.so"), os.path.join(wheel_lib, "libquor_drawing.so"))
        built_plugins = os.path.join(lib_dir, "quor", "plugins")
        for bundle in ("_Quor_PerlinNoise.plugin", "_Quor_MATHStructure.plugin", "_Quor_Library.plugin"):
            shutil.copyfile(os.path.join(built_plugins, bundle), os.path.join(plugins, bundle))
        # The program an isolated host evaluates in, beside the plug-in folder.
        shutil.copyfile(os.path.join(lib_dir, "quor", "quor-worker"), os.path.join(wheel_lib, "quor", "quor-worker"))
        for path in [target, *(os.path.join(d, f) for d, _, fs in os.walk(wheel_lib) for f in fs)]:
            os.chmod(path, 0o755)


os.makedirs(os.path.join(HERE, BUILD_BASE), exist_ok=True)
setup(
    version=project_version(),
    ext_modules=[Extension("quor._quor", sources=[])],
    cmdclass={"build_ext": BuildWithCMake},
    options={"build": {"build_base": BUILD_BASE}, "egg_info": {"egg_base": BUILD_BASE}},
)
