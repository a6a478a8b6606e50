#!/usr/bin/env bash
# Installs quor into a temporary prefix and uses it as a bundle author would:
# the installed headers stand alone, examples/bundle builds from outside the
# tree with find_package(quor) and with pkg-config, and the installed quor
# validates, evaluates and (once the bundle is installed beside it) lists and draws it.
# Arguments: BUILD_DIR EXAMPLE_DIR CXX GENERATOR MAKE_PROGRAM [EXTRA_CXX_FLAGS]
# (the generator and make program of the outer build, which are surely there).
set -euo pipefail
build=$1 example=$2 cxx=$3 generator=$4 make_program=$5 extra_flags=${6:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "FAIL: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null
quor=$prefix/bin/quor

# Only the SDK's headers are installed, each with a library behind it: the
# platform and plug-in headers and OrderedDictionary for bundle authors, and
# quor.h, the C interface for programs that embed quor.
pc=$(find "$prefix" -name quor.pc)
[[ -n $pc ]] || fail "no quor.pc installed"
libdir=$(dirname "$(dirname "$pc")")
for f in "$libdir"/cmake/quor/{quorConfig.cmake,quorConfigVersion.cmake,QuorBundle.cmake,bundle.map} \
    "$prefix"/include/quor/plugin/{QCPlugIn.h,QCPlugInBundle.h} "$prefix"/include/quor/structure/OrderedDictionary.h; do
    [[ -f $f ]] || fail "not installed: ${f#"$prefix"/}"
done
[[ -f $libdir/libquor_structure.a ]] || fail "no libquor_structure.a beside libquor_platform.so"
stray=$(cd "$prefix/include/quor" && find . -type f | grep -v -E '^\./(platform|plugin)/[A-Za-z]+\.h$|^\./structure/OrderedDictionary\.h$|^\./quor\.h$' || true)
[[ -z $stray ]] || fail "installed headers beyond the SDK: $stray"

# The installed headers compile from the prefix alone: none needs one left out.
headers=$work/headers.cpp
(cd "$prefix/include/quor" && find . -name '*.h' | sort | sed 's|^\./\(.*\)|#include "\1"|') >"$headers"
# They are clean of the warnings a bundle author may turn on, with GCC and clang.
"$cxx" -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Wconversion -Werror -I "$prefix/include/quor" "$headers" ||
    fail "the installed headers do not compile on their own, or warn"
if command -v clang++ >/dev/null; then
    clang++ -std=c++20 -fsyntax-only -Wall -Wextra -Wpedantic -Wconversion -Wfloat-equal -Wweak-vtables -Werror \
        -I "$prefix/include/quor" "$headers" || fail "the installed headers warn under clang"
fi

# find_package(quor) + quor_add_bundle from outside the tree.
cmake -S "$example" -B "$work/build" -G "$generator" -DCMAKE_MAKE_PROGRAM="$make_program" -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_FLAGS="$extra_flags" -DCMAKE_PREFIX_PATH="$prefix" >"$work/configure.log" ||
    { cat "$work/configure.log"; fail "the example does not configure against the installed quor"; }
cmake --build "$work/build" -j 2 >"$work/build.log" || { cat "$work/build.log"; fail "the example does not build"; }
bundle=$work/build/plugins/RingPatches.plugin
[[ -f $bundle ]] || fail "no $bundle"
# The example's own tests, as docs/writing-bundles.md shows them, pass against the installed quor.
ctest --test-dir "$work/build" --output-on-failure >"$work/ctest.log" ||
    { cat "$work/ctest.log"; fail "the example's own tests fail"; }
grep -q "100% tests passed, 0 tests failed out of 2" "$work/ctest.log" || { cat "$work/ctest.log"; fail "the example has no tests"; }

QUOR_PLUGIN_PATH=$work/build/plugins "$quor" validate --seed 1 --repeat 1 "$bundle" >"$work/validate.log" ||
    { cat "$work/validate.log"; fail "quor validate rejects the example bundle"; }

# Four points of radius 2: (2, 0), (0, 2), (-2, 0), (0, -2), each with Z = 0.
points=$(QUOR_PLUGIN_PATH=$work/build/plugins "$quor" eval Ring Count=4 Radius=2 --format csv)
echo "$points" | awk -F, '
    BEGIN { split("2 0 -2 0", ex, " "); split("0 2 0 -2", ey, " ") }
    function off(a, b) { return a - b > 1e-12 || b - a > 1e-12 }
    NR == 1 { next }
    { n++; if (off($2, ex[n]) || off($3, ey[n]) || $4 != 0) bad = 1 }
    END { exit !(n == 4 && !bad) }' || fail "eval Ring Count=4 Radius=2 gave: $points"

# The menu by its label, and offsets of both member kinds: a point member
# moves point 1, a number lifts point 2 out of the X-Z plane (along Y).
moved=$(QUOR_PLUGIN_PATH=$work/build/plugins "$quor" eval Ring Count=2 Radius=1 Plane=X-Z 'Offsets=[[0, 1, 0], 0.5]' \
    --format csv)
echo "$moved" | awk -F, '
    BEGIN { split("1 -1", ex, " "); split("0 0.5", ey, " "); split("1 0", ez, " ") }
    function off(a, b) { return a - b > 1e-12 || b - a > 1e-12 }
    NR == 1 { next }
    { n++; if (off($2, ex[n]) || off($3, ey[n]) || off($4, ez[n])) bad = 1 }
    END { exit !(n == 2 && !bad) }' || fail "eval Ring with Plane and Offsets gave: $moved"

# Installed by default into the plug-in folder of the quor it was built
# against, the bundle is found without any path.
cmake --install "$work/build" >/dev/null
[[ -f $prefix/lib/quor/plugins/RingPatches.plugin || -f $libdir/quor/plugins/RingPatches.plugin ]] ||
    fail "cmake --install did not put the bundle in quor's plug-in folder"
listed=$(env -u QUOR_PLUGIN_PATH "$quor" list)
for name in RingPatches _Quor_PerlinNoise _Quor_MATHStructure _Quor_Library; do
    grep -q "^$name " <<<"$listed" || fail "quor list of the prefix misses $name: $listed"
done

# The installed quor draws through the drawing library installed beside libquor_platform.
# (fontconfig keeps some allocations for the life of a process that draws text.)
lsan_supp=$(cd "$(dirname "$0")/../host/render" && pwd)/lsan.supp
LSAN_OPTIONS=${LSAN_OPTIONS:+$LSAN_OPTIONS:}suppressions=$lsan_supp env -u QUOR_PLUGIN_PATH \
    "$quor" render Ring Count=4 Radius=2 -o "$work/ring.png" || fail "the installed quor render does not draw"
[[ $(head -c 4 "$work/ring.png" | tail -c 3) == PNG ]] || fail "quor render -o ring.png wrote no PNG"

# The same bundle through pkg-config, without CMake.
export PKG_CONFIG_PATH=$libdir/pkgconfig
# shellcheck disable=SC2046,SC2086
"$cxx" -std=c++20 -shared -fPIC -fvisibility=hidden $extra_flags -I "$example" "$example"/*.cpp \
    -o "$work/RingPatches.plugin" $(pkg-config --cflags --libs quor) \
    -Wl,--version-script="$(pkg-config --variable=bundle_version_script quor)" -Wl,--no-undefined ||
    fail "the example does not build with pkg-config --cflags --libs quor"
readelf -d "$work/RingPatches.plugin" | grep -q "R\(UN\)\?PATH.*$libdir" ||
    fail "the pkg-config build has no RUNPATH to the platform library: $(readelf -d "$work/RingPatches.plugin" | grep PATH)"
mkdir "$work/pc" && mv "$work/RingPatches.plugin" "$work/pc/"
one=$(QUOR_PLUGIN_PATH=$work/pc "$quor" eval Ring Count=1 Radius=3 --format csv | tail -n 1)
[[ $one == "1,3,0,0" ]] || fail "the pkg-config build of Ring gave $one"
echo "ok: installed SDK, example bundle built with find_package and pkg-config, validated and evaluated"
