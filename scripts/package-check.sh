#!/usr/bin/env bash
# Builds Jaselle's Debian package in a build folder and runs the packaging tests on it.
#   scripts/package-check.sh [build dir]     (default: build-package)
# The package is left in <build dir>/packages/ for CI to keep.
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-package}
jobs=$(nproc)

if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJASELLE_BENCH=OFF
fi
cmake --build "$build" -j "$jobs" --target jaselle

echo "== package =="
(cd "$build" && cpack -G DEB)
ls -l "$build"/packages/*.deb

echo "== packaging tests =="
ctest --test-dir "$build" --output-on-failure -L packaging
echo "== package checked =="
