"""The quor package as pip installs it: a wheel built from the build tree,
installed into a fresh virtual environment and imported from another folder
with no environment variables; and its stubs, read by mypy --strict."""

import os
import shutil
import subprocess
import sys
import zipfile

import pytest

SOURCE = os.environ["QUOR_SOURCE_DIR"]
BUILD = os.environ["QUOR_BUILD_DIR"]
EXAMPLES = os.environ["QUOR_EXAMPLES_DIR"]
HERE = os.path.dirname(os.path.abspath(__file__))
# What the wheel build reads from the source tree; the compiled parts come from the build tree.
PACKAGING = ["pyproject.toml", "setup.py", "README.md", "LICENSE", "CMakeLists.txt", "api/python/quor"]


def run(*args, **kwargs):
    done = subprocess.run(args, capture_output=True, text=True, **kwargs)
    assert done.returncode == 0, f"{args}\n{done.stdout}\n{done.stderr}"
    return done.stdout


def clean_env(**extra):
    env = {k: v for k, v in os.environ.items() if not k.startswith(("QUOR_", "PYTHON"))}
    env.update(extra)
    return env


@pytest.fixture(scope="module")
def venv(tmp_path_factory):
    """A fresh virtual environment with the wheel installed, seeing Debian's NumPy."""
    if subprocess.run([sys.executable, "-c", "import build, setuptools, venv"], capture_output=True).returncode:
        pytest.skip(f"{sys.executable} needs the build, setuptools and venv modules "
                    "(Debian: python3-build python3-setuptools python3-venv)")
    top = tmp_path_factory.mktemp("wheel")
    source = top / "source"
    for item in PACKAGING:
        copy = shutil.copytree if os.path.isdir(os.path.join(SOURCE, item)) else shutil.copyfile
        os.makedirs((source / item).parent, exist_ok=True)
        copy(os.path.join(SOURCE, item), source / item)
    run(sys.executable, "-m", "build", "--wheel", "--no-isolation", "--outdir", str(top / "dist"), cwd=source,
        env=clean_env(QUOR_CMAKE_BUILD_DIR=BUILD))
    wheels = list((top / "dist").glob("quor-*.whl"))
    assert len(wheels) == 1
    env = top / "venv"
    run(sys.executable, "-m", "venv", "--system-site-packages", str(env), env=clean_env())
    python = str(env / "bin" / "python")
    run(python, "-m", "pip", "install", "--no-index", "--quiet", str(wheels[0]), env=clean_env())
    return {"python": python, "wheel": wheels[0], "top": top}


def readme_venv_lines():
    """The lines of README's block that makes a virtual environment and installs quor into it."""
    text = open(os.path.join(SOURCE, "README.md"), encoding="utf-8").read()
    block = next(b for b in text.split("```sh\n")[1:] if "venv --system-site-packages" in b.split("```")[0])
    return [line.split("  #")[0].strip() for line in block.split("```")[0].splitlines() if line.strip()]


def test_a_venv_made_as_readme_says_installs_offline_and_imports_from_another_folder(venv, tmp_path):
    source = venv["top"] / "source"
    for line in readme_venv_lines():
        done = subprocess.run(["bash", "-c", line], cwd=source, capture_output=True, text=True,
                              env=clean_env(QUOR_CMAKE_BUILD_DIR=BUILD,  # python3 is the interpreter under test
                                            PATH=os.path.dirname(sys.executable) + os.pathsep + os.environ["PATH"]))
        assert done.returncode == 0, f"{line}\n{done.stdout}\n{done.stderr}"
    python = str(source / ".venv" / "bin" / "python")
    shape = run(python, "-c", "import quor; print(quor.Patch('_Quor_PerlinNoise', iterations=4)().shape)",
                cwd=tmp_path, env=clean_env())
    assert shape.strip() == "(4, 3)"
    # Without NumPy, import says so at once.
    done = subprocess.run([python, "-c", "import sys; sys.modules['numpy'] = None; import quor"], cwd=tmp_path,
                          capture_output=True, text=True, env=clean_env())
    assert done.returncode == 1 and "quor needs NumPy" in done.stderr and "--system-site-packages" in done.stderr


def test_the_wheel_carries_the_module_libraries_and_bundles_with_relative_runpaths(venv):
    names = zipfile.ZipFile(venv["wheel"]).namelist()
    for wanted in ["quor/__init__.py", "quor/__init__.pyi", "quor/py.typed", "quor/lib/quor/plugins/_Quor_PerlinNoise.plugin",
                   "quor/lib/quor/plugins/_Quor_MATHStructure.plugin", "quor/lib/quor/plugins/_Quor_Library.plugin",
                   "quor/lib/quor/quor-worker"]:
        assert wanted in names
    shared = [n for n in names if n.endswith((".so", ".plugin")) or ".so." in n]
    assert {os.path.basename(n).split(".")[0] for n in shared} == {
        "_quor", "libquor", "libquor_platform", "libquor_drawing", "_Quor_PerlinNoise", "_Quor_MATHStructure",
        "_Quor_Library"}
    site = run(venv["python"], "-c", "import sysconfig; print(sysconfig.get_path('platlib'))", env=clean_env()).strip()
    for name in shared:
        dynamic = run("readelf", "-d", os.path.join(site, name), env=clean_env(LC_ALL="C"))
        paths = [line.split("[", 1)[1].rstrip("]") for line in dynamic.splitlines() if "RUNPATH" in line or "RPATH" in line]
        assert all(p.startswith("$ORIGIN") for entry in paths for p in entry.split(":")), (name, paths)
        assert paths or "libquor_platform" in name or "libquor_drawing" in name, name  # they need none of ours


def test_an_installed_wheel_imports_and_evaluates_from_another_folder_without_environment(venv, tmp_path):
    script = ("import quor; print(quor.Patch('_Quor_PerlinNoise')(time=0).shape); print(quor.__file__); "
              "print(quor.plugin_path()[0]); print(quor.Patch('_Quor_PerlinNoise').render(width=64)[:4]); "
              "print(quor.Host(isolated=True).patch('_Quor_PerlinNoise')(time=0).shape)")
    shape, module, plugins, png, isolated = run(venv["python"], "-c", script, cwd=tmp_path, env=clean_env()).splitlines()
    assert shape == isolated == "(1, 3)" and png == repr(b"\x89PNG")
    package = os.path.dirname(module)
    assert module.startswith(str(venv["top"] / "venv")) and plugins == os.path.join(package, "lib", "quor", "plugins")


def test_the_stubs_pass_mypy_strict_on_a_typed_program_and_catch_a_wrong_call(venv, tmp_path):
    if shutil.which("mypy") is None:
        pytest.skip("mypy is not installed (Debian: mypy)")
    example = os.path.join(HERE, "typed_example.py")
    mypy = ["mypy", "--strict", "--no-incremental", "--cache-dir", str(tmp_path / "cache"),
            "--python-executable", venv["python"]]
    done = subprocess.run([*mypy, example], capture_output=True, text=True, cwd=tmp_path, env=clean_env())
    assert done.returncode == 0, done.stdout + done.stderr
    wrong = tmp_path / "wrong.py"
    wrong.write_text("import quor\n"
                     "quor.Patch(3)\n"
                     "quor.Composition.from_dict('{}')\n"
                     "n: int = quor.Host().folders\n"
                     "s: str = quor.Patch('_Quor_PerlinNoise')(0.0)\n"
                     "d: dict[str, str] = quor.Composition('c.json')(0.0)\n")
    done = subprocess.run([*mypy, str(wrong)], capture_output=True, text=True, cwd=tmp_path, env=clean_env())
    assert done.returncode == 1 and done.stdout.count("error:") == 5, done.stdout
    # The typed program runs as it reads.
    plugins = os.path.join(BUILD, "lib", "quor", "plugins")
    run(venv["python"], example, cwd=tmp_path, env=clean_env(
        QUOR_PLUGIN_PATH=plugins, QUOR_EXAMPLE_COMPOSITION=os.path.join(EXAMPLES, "blended-noise.json")))


def test_the_stubs_match_the_installed_module_under_stubtest(venv, tmp_path):
    if subprocess.run([venv["python"], "-c", "import mypy.stubtest"], capture_output=True).returncode:
        pytest.skip("mypy is not installed (Debian: mypy)")
    allowlist = os.path.join(SOURCE, "api", "python", "stubtest-allowlist.txt")
    done = subprocess.run([venv["python"], "-m", "mypy.stubtest", "quor", "--allowlist", allowlist],
                          capture_output=True, text=True, cwd=tmp_path, env=clean_env())
    assert done.returncode == 0, done.stdout + done.stderr


def test_cmake_installs_the_package_where_the_interpreter_looks(venv):
    script = os.path.join(SOURCE, "api", "python", "install_dir.py")
    interpreters = [(venv["python"], str(venv["top"] / "venv"))]
    interpreters += [(sys.executable, prefix) for prefix in ("/usr/local", "/usr", sys.prefix)]
    for python, prefix in interpreters:
        relative = run(python, script, prefix, env=clean_env()).strip()
        searched = run(python, "-c", "import sys; print('\\n'.join(sys.path))", cwd="/", env=clean_env()).split()
        assert os.path.join(prefix, relative) in searched, (python, prefix, relative)
