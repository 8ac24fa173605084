#!/usr/bin/env bash
# Builds Jaselle's Debian packages (jaselle, the desktop program, and jaselle-hub) in a build
# folder, with Debian's hardening flags, and runs the packaging tests on them (lintian among them).
# It first installs the whole test toolchain (scripts/deps.sh test), which those tests use.
#   scripts/package-check.sh [build dir]     (default: build-package)
# The packages are left in <build dir>/packages/ for CI to keep. The maintainer named in the
# packages is the CMake setting JASELLE_MAINTAINER ("Full Name <address>"), e.g.
#   cmake -B build-package -DJASELLE_MAINTAINER="Ada Lovelace <ada@example.org>"
set -euo pipefail
src=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$src/build-package}
jobs=$(nproc)

"$src/scripts/deps.sh" test
cmake -S "$src" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJASELLE_BENCH=OFF \
  -DJASELLE_DEB_HARDENING=ON
cmake --build "$build" -j "$jobs" --target jaselle jaselle-hub

echo "== package =="
(cd "$build" && cpack -G DEB)
ls -l "$build"/packages/*.deb

echo "== packaging tests =="
ctest --test-dir "$build" --output-on-failure -L packaging --output-junit "$build/ctest-junit.xml"
skipped=$("$src/scripts/skipped-tests.py" "the packaging tests" "$build/ctest-junit.xml")
if [ -n "$skipped" ]; then
  echo "$skipped"
  echo "== package checked, except what was skipped above (the hub's install into a fresh root"
  echo "   needs root and Debian's mirrors: run as root, outside a private network namespace) =="
else
  echo "== package checked =="
fi
