#!/usr/bin/env bash
# The platform library's ABI against its baseline in abi/.
#
#   scripts/update-abi-baseline.sh [BUILD_DIR]          regenerate the baseline
#   scripts/update-abi-baseline.sh --check [BUILD_DIR]  compare, as the tests do
#
# BUILD_DIR (default: build) is a GCC RelWithDebInfo build with default flags,
# built. The baseline is abi/libquor_platform.abi (abidw's XML, std:: functions
# left out by abi/platform.suppr) with abi/baseline.txt: the plug-in ABI version
# (QUOR_PLUGIN_ABI_VERSION, as `quor --version` prints it) and the compiler.
#
# A check fails on any difference from the baseline, and when the recorded
# version is not the header's. Regenerating refuses to record a changed ABI
# under an unchanged version: an incompatible change needs a new major, any
# other change a new minor.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
mode=update
if [[ ${1:-} == --check ]]; then
    mode=check
    shift
fi
build=$(cd "${1:-$root/build}" && pwd)
abi=$root/abi
suppressions=$abi/platform.suppr
library=$build/lib/libquor_platform.so
for tool in abidw abidiff; do
    command -v "$tool" >/dev/null || { echo "$tool not found (Debian: abigail-tools)" >&2; exit 2; }
done
[[ -f $library ]] || { echo "$library: not built" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The ABI of the built library, with no path of this machine in it.
abidw --no-corpus-path --no-comp-dir-path --no-show-locs --drop-private-types --drop-undefined-syms \
    --headers-dir "$root/platform" --headers-dir "$root/plugin" --suppressions "$suppressions" \
    "$library" | sed "s|path='$root/|path='|g" >"$work/current.abi"

version=$("$build/bin/quor" --version | sed -n 's/^plug-in ABI //p')
[[ $version =~ ^[0-9]+\.[0-9]+$ ]] || { echo "quor --version names no plug-in ABI version" >&2; exit 2; }
# The compiler that made the library, by major version ("GNU 12").
compiler="GNU $(readelf -p .comment "$library" | sed -n 's/.*GCC: (.*) \([0-9]*\)\.[0-9.]*$/\1/p' | head -n 1)"

recorded() { sed -n "s/^$1 //p" "$abi/baseline.txt" 2>/dev/null; }

# abidiff's status is a bit set: 4 the ABI changed, 8 incompatibly.
compare() {
    local status=0
    abidiff --suppressions "$suppressions" "$abi/libquor_platform.abi" "$work/current.abi" >"$work/report" || status=$?
    if ((status & 3)); then
        cat "$work/report" >&2
        echo "abidiff failed (status $status)" >&2
        exit 2
    fi
    return "$status"
}

if [[ $mode == check ]]; then
    [[ -f $abi/libquor_platform.abi ]] || { echo "no baseline: run scripts/update-abi-baseline.sh" >&2; exit 1; }
    if [[ $(recorded compiler) != "$compiler" ]]; then
        echo "the baseline was made by $(recorded compiler), this build by $compiler: not compared"
        exit 77
    fi
    status=0
    compare || status=$?
    if ((status != 0)); then
        cat "$work/report"
        echo "The platform library's ABI differs from abi/libquor_platform.abi (abidiff status $status)."
        echo "If the change is meant: raise QUOR_PLUGIN_ABI_VERSION in plugin/QCPlugInBundle.h (the major for an"
        echo "incompatible change, else the minor), rebuild, and run scripts/update-abi-baseline.sh BUILD_DIR."
        exit 1
    fi
    if [[ $(recorded plugin-abi) != "$version" ]]; then
        echo "abi/baseline.txt records plug-in ABI $(recorded plugin-abi), the header says $version:"
        echo "run scripts/update-abi-baseline.sh BUILD_DIR after changing the version."
        exit 1
    fi
    echo "the platform ABI matches the baseline of plug-in ABI $version"
    exit 0
fi

if [[ -f $abi/libquor_platform.abi && -n $(recorded plugin-abi) ]]; then
    status=0
    compare || status=$?
    old=$(recorded plugin-abi)
    if ((status & 8)) && [[ ${old%%.*} == "${version%%.*}" ]]; then
        cat "$work/report"
        echo "An incompatible ABI change needs a new major plug-in ABI version (now $version)." >&2
        exit 1
    fi
    if ((status != 0)) && [[ $old == "$version" ]]; then
        cat "$work/report"
        echo "The ABI changed: raise the minor plug-in ABI version (now $version) with it." >&2
        exit 1
    fi
    # A minor step only adds: nothing a bundle already uses is removed or changed.
    if ((status != 0)) && [[ ${old%%.*} == "${version%%.*}" ]] &&
        grep -Eq '^(Functions|Variables) changes summary: ([1-9][0-9]* Removed|[0-9]+ Removed, [1-9][0-9]* Changed)' "$work/report"; then
        cat "$work/report"
        echo "A minor plug-in ABI step may only add; this one removes or changes what is there (now $version)." >&2
        exit 1
    fi
fi
mkdir -p "$abi"
cp "$work/current.abi" "$abi/libquor_platform.abi"
printf 'plugin-abi %s\ncompiler %s\n' "$version" "$compiler" >"$abi/baseline.txt"
echo "abi/libquor_platform.abi and abi/baseline.txt now record plug-in ABI $version ($compiler)"
