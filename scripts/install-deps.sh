#!/usr/bin/env bash
# Installs the Debian packages quor needs to build and test, when missing.
# Usage: scripts/install-deps.sh [--tests] [--bench]
set -euo pipefail

# The build: the JSON reader, the command line, drawing and GIFs, videos
# (FFmpeg's libraries), the studio's web server and its 3-D viewer, OSC, and
# the Python module.
packages=(cmake ninja-build g++ pkg-config nlohmann-json3-dev libcli11-dev libcairo2-dev libgif-dev
  libavcodec-dev libavformat-dev libswscale-dev libavutil-dev
  libcivetweb-dev libjs-three liblo-dev pybind11-dev python3-dev python3-numpy)
for arg in "$@"; do
  case "$arg" in
    # The tests: GoogleTest, clang for the fuzzers, a German locale, a real
    # browser, Python's test runner and an OSC receiver, the ABI checker, the
    # tools that make and check the man page and the completion script, and
    # the Python wheel's build, a virtual environment for it and mypy; ffprobe
    # (ffmpeg) to read videos back, and GNU parallel for the render farm example.
    --tests) packages+=(libgtest-dev libgmock-dev clang libclang-rt-14-dev locales ffmpeg parallel
      chromium chromium-driver python3-selenium python3-pytest python3-liblo
      abigail-tools help2man bash-completion
      python3-build python3-setuptools python3-wheel python3-venv mypy) ;;
    # Benchmarks: Google Benchmark, and the noise peers (C++ and Python).
    --bench) packages+=(libbenchmark-dev libstb-dev libnoise-dev python3-noise) ;;
    *) echo "install-deps.sh: unknown option $arg" >&2; exit 2 ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if (( ${#missing[@]} )); then
  echo "Installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}"
fi
