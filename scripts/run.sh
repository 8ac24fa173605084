#!/usr/bin/env bash
# Installs what is missing, builds Jaselle and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh run
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJASELLE_TESTS=OFF -DJASELLE_BENCH=OFF
cmake --build build --target jaselle
exec build/app/jaselle
