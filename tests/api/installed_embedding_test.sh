#!/usr/bin/env bash
# Installs quor into a temporary prefix and embeds it from there: a C program
# built with pkg-config quor-c and one built with find_package(quor) and
# quor::libquor, and the Python module from the prefix's site-packages. With
# no plug-in path given, each finds the installed bundles, and its values equal
# the installed quor's.
# Arguments: BUILD_DIR C_COMPILER GENERATOR MAKE_PROGRAM PYTHON PYTHON_DIR [EXTRA_C_FLAGS]
#   GENERATOR, MAKE_PROGRAM: the outer build's, which are surely there.
#   PYTHON_DIR: the module's folder relative to the prefix, empty without the module.
set -euo pipefail
build=$1 cc=$2 generator=$3 make_program=$4 python=$5 python_dir=$6 extra_flags=${7:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }
unset QUOR_PLUGIN_PATH

cmake --install "$build" --prefix "$prefix" >/dev/null
expected=$("$prefix/bin/quor" eval _Quor_PerlinNoise Seed=5 Iterations=4 --time 0.5 --format json)

cat >"$work/consumer.c" <<'C'
#include <quor/quor.h>
#include <stdio.h>

/* With an argument, on an isolated host: its worker program is installed beside the bundles. */
int main(int argc, char** argv) {
    quor_host* host = NULL;
    quor_patch* patch = NULL;
    const char* json = NULL;
    (void)argv;
    if ((argc > 1 ? quor_host_open_isolated : quor_host_open)(NULL, &host) != QUOR_OK || quor_patch_create(host, "_Quor_PerlinNoise", &patch) != QUOR_OK ||
        quor_patch_set_number(patch, "Seed", 5) != QUOR_OK || quor_patch_set_index(patch, "Iterations", 4) != QUOR_OK ||
        quor_patch_evaluate(patch, 0.5) != QUOR_OK || quor_patch_output_json(patch, &json, NULL) != QUOR_OK) {
        fprintf(stderr, "%s\n", patch != NULL ? quor_patch_message(patch) : quor_host_message(host));
        return 1;
    }
    printf("%s\n", json);
    quor_patch_release(patch);
    quor_host_release(host);
    return 0;
}
C

pc=$(find "$prefix" -name quor-c.pc)
[[ -n $pc ]] || fail "no quor-c.pc installed"
export PKG_CONFIG_PATH=$(dirname "$pc")
# shellcheck disable=SC2046,SC2086
"$cc" -std=c99 -Wall -Wextra -pedantic -Werror $extra_flags "$work/consumer.c" -o "$work/consumer-pc" \
    $(pkg-config --cflags --libs quor-c) || fail "a C program does not build with pkg-config quor-c"
# pkg-config's flags alone let it start: no LD_LIBRARY_PATH, nor any other variable.
[[ $(env -i "$work/consumer-pc") == "$expected" ]] || fail "the pkg-config program differs from quor eval"
[[ $(env -i "$work/consumer-pc" isolated) == "$expected" ]] ||
    fail "an isolated host of the installed libquor differs from quor eval"

mkdir "$work/cmake"
cat >"$work/cmake/CMakeLists.txt" <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(consumer LANGUAGES C CXX)
find_package(quor CONFIG REQUIRED)
add_executable(consumer ../consumer.c)
target_link_libraries(consumer PRIVATE quor::libquor)
CMAKE
cmake -S "$work/cmake" -B "$work/cmake/build" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" -DCMAKE_C_COMPILER="$cc" \
    -DCMAKE_C_FLAGS="$extra_flags" -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" ||
    { cat "$work/configure.log"; fail "find_package(quor) does not give quor::libquor"; }
cmake --build "$work/cmake/build" >"$work/build.log" || { cat "$work/build.log"; fail "the CMake program does not build"; }
[[ $("$work/cmake/build/consumer") == "$expected" ]] || fail "the find_package program differs from quor eval"

if [[ -n $python_dir ]]; then
    got=$(PYTHONPATH=$prefix/$python_dir "$python" -c '
import json, sys, quor
assert quor.__file__.startswith(sys.argv[1]), quor.__file__
rows = quor.Patch("_Quor_PerlinNoise", Seed=5, Iterations=4)(time=0.5)
isolated = quor.Host(isolated=True).patch("_Quor_PerlinNoise", Seed=5, Iterations=4)(time=0.5)
expected = [[m["X"], m["Y"], m["Z"]] for m in json.loads(sys.argv[2]).values()]
print(rows.tolist() == expected == isolated.tolist())' "$prefix" "$expected") || fail "the installed Python module does not run"
    [[ $got == True ]] || fail "the installed Python module differs from quor eval"
fi
echo "ok: libquor from pkg-config and find_package, and the Python module, run from the prefix, in process and isolated"
