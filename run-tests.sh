#!/usr/bin/env bash
# Builds quor and runs every test: the suite in a plain build, then again
# under AddressSanitizer and UndefinedBehaviorSanitizer with leak detection.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh --tests
jobs=$(nproc)

echo "== plain build =="
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOR_BUILD_TESTS=ON -DQUOR_WERROR=ON >/dev/null
cmake --build build -j "$jobs"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== sanitizer build (ASan + UBSan) =="
# -O1 keeps the sanitizer build quick on small machines; -g1 keeps line numbers in reports.
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DQUOR_SANITIZE=ON -DQUOR_BUILD_TESTS=ON -DQUOR_WERROR=ON >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

echo "== quor validate on the three bundles (plain and sanitizer builds) =="
for dir in build build-asan; do
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "$dir/bin/quor" validate "$dir/lib/quor/plugins/_Quor_PerlinNoise.plugin" "$dir/lib/quor/plugins/_Quor_MATHStructure.plugin" \
      "$dir/lib/quor/plugins/_Quor_Library.plugin"
done

echo "== fuzz targets (libFuzzer with clang, ASan + UBSan), about 30 s each =="
# The whole project is built with clang here, with coverage instrumentation.
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DQUOR_FUZZ=ON -DQUOR_SANITIZE=ON -DQUOR_BUILD_TESTS=OFF -DQUOR_WERROR=ON -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link >/dev/null
cmake --build build-fuzz -j "$jobs" --target quor_fuzz
# The fuzzers grow their corpus in a copy, so the run never writes into the repository;
# a finding is kept in build-fuzz/findings/.
fuzz_work=$(mktemp -d)
trap 'rm -rf "$fuzz_work"' EXIT
mkdir -p build-fuzz/findings
for target in composition_fuzz assignment_fuzz structure_math_fuzz writers_fuzz; do
  echo "-- $target"
  cp -r "fuzz/corpus/$target" "$fuzz_work/$target"
  status=0
  ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    "build-fuzz/bin/$target" -max_total_time=30 -timeout=60 -rss_limit_mb=4096 -print_final_stats=1 \
      -artifact_prefix="build-fuzz/findings/$target-" "$fuzz_work/$target" >"$fuzz_work/$target.log" 2>&1 || status=$?
  if [[ $status -ne 0 ]]; then
    tail -n 80 "$fuzz_work/$target.log"
    echo "$target failed (exit code $status); the input is in build-fuzz/findings/"
    exit 1
  fi
  grep -E "^#[0-9]+[[:space:]]+DONE" "$fuzz_work/$target.log"
done
