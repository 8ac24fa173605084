#!/usr/bin/env bash
# Installs what is missing, builds everything with warnings as errors and runs every test: the
# normal build (with the package's hardening flags), then the AddressSanitizer +
# UndefinedBehaviorSanitizer build, then the ThreadSanitizer build of the hub and the relay's
# threads, then the fuzzers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
jobs=$(nproc)

echo "== layers =="
scripts/check-layers.sh

echo "== normal build =="
cmake -S . -B build-ci -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJASELLE_WERROR=ON -DJASELLE_DEB_HARDENING=ON
cmake --build build-ci -j "$jobs"
ctest --test-dir build-ci --output-on-failure -j "$jobs"

echo "== sanitizer build =="
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DJASELLE_WERROR=ON -DJASELLE_SANITIZE=ON -DJASELLE_BENCH=OFF
cmake --build build-asan -j "$jobs"
ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE no-asan

echo "== thread sanitizer build (the hub, the relay's threads) =="
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJASELLE_WERROR=ON -DJASELLE_TSAN=ON -DJASELLE_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target jaselle-hub server_relaythreads_test
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L tsan

echo "== fuzzers, ${FUZZ_SECONDS:-60} s each =="
FUZZ_SECONDS=${FUZZ_SECONDS:-60} scripts/fuzz.sh

echo "== all tests passed =="
