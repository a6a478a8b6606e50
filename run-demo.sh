#!/usr/bin/env bash
# Builds quor and shows a small noise structure.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
# A fresh build/ skips the tests; one that run-tests.sh configured keeps them,
# so its test programs never go stale.
if [ -f build/CMakeCache.txt ]; then
  cmake -S . -B build >/dev/null
else
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOR_BUILD_TESTS=OFF >/dev/null
fi
cmake --build build
./build/bin/quor eval _Quor_PerlinNoise Iterations=8 Seed=7 --time 1.5
