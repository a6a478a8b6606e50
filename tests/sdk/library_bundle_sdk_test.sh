#!/usr/bin/env bash
# The library bundle builds from its own folder against an installed quor, as
# a third-party bundle does: only the installed SDK's headers and
# quor_add_bundle(). The bundle so built validates and evaluates to the same
# bytes as the one quor installs.
# Arguments: BUILD_DIR LIBRARY_DIR CXX GENERATOR MAKE_PROGRAM [EXTRA_CXX_FLAGS]
set -euo pipefail
build=$1 library=$2 cxx=$3 generator=$4 make_program=$5 extra_flags=${6:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
quor=$prefix/bin/quor

cmake -S "$library" -B "$work/build" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$extra_flags" -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" ||
    { cat "$work/configure.log"; fail "bundles/library does not configure against the installed quor"; }
cmake --build "$work/build" -j 2 >"$work/build.log" ||
    { cat "$work/build.log"; fail "bundles/library does not build against the installed SDK alone"; }
bundle=$work/build/plugins/_Quor_Library.plugin
[[ -f $bundle ]] || fail "no $bundle"

QUOR_PLUGIN_PATH=$work/build/plugins "$quor" validate --seed 1 --repeat 1 "$bundle" >"$work/validate.log" ||
    { cat "$work/validate.log"; fail "quor validate rejects the library built against the SDK"; }

# The same results as the installed library's, byte for byte.
installed=$(dirname "$(find "$prefix" -name _Quor_Library.plugin | head -n 1)")
same() {
    local ours theirs
    ours=$(QUOR_PLUGIN_PATH=$work/build/plugins "$quor" eval "$@" -f json)
    theirs=$(QUOR_PLUGIN_PATH=$installed "$quor" eval "$@" -f json)
    [[ $ours == "$theirs" ]] || fail "quor eval $* differs: $ours against $theirs"
}
same Transform 'Structure=[[1, 2, 3], [4, 5, 6]]' 'Rotate Y=30' 'Scale X=2'
same Range 'Structure=[1, [1, 2, 3], 3]' Start=1 Count=2
echo "ok: bundles/library built against the installed SDK, validated, and evaluates as the installed one"
