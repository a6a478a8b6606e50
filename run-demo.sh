#!/usr/bin/env bash
# Builds quor and shows a small noise structure.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUOR_BUILD_TESTS=OFF >/dev/null
cmake --build build
./build/bin/quor eval _Quor_PerlinNoise Iterations=8 Seed=7 --time 1.5
