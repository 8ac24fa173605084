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
# The JUnit files keep each test's whole output, from which the end of the run lists what was
# skipped and why.
junit() { echo "--output-junit $PWD/$1/ctest-junit.xml --test-output-size-passed 4194304"; }
# shellcheck disable=SC2046
ctest --test-dir build-ci --output-on-failure -j "$jobs" $(junit build-ci)

echo "== sanitizer build =="
cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=Debug -DJASELLE_WERROR=ON -DJASELLE_SANITIZE=ON -DJASELLE_BENCH=OFF
cmake --build build-asan -j "$jobs"
# shellcheck disable=SC2046
ctest --test-dir build-asan --output-on-failure -j "$jobs" -LE no-asan $(junit build-asan)

echo "== thread sanitizer build (the hub, the relay's threads) =="
cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DJASELLE_WERROR=ON -DJASELLE_TSAN=ON -DJASELLE_BENCH=OFF
cmake --build build-tsan -j "$jobs" --target jaselle-hub server_relaythreads_test
# shellcheck disable=SC2046
ctest --test-dir build-tsan --output-on-failure -j "$jobs" -L tsan $(junit build-tsan)

echo "== fuzzers, ${FUZZ_SECONDS:-60} s each =="
FUZZ_SECONDS=${FUZZ_SECONDS:-60} scripts/fuzz.sh

# Some tests need root (network namespaces, a chroot) and some need a user that is not root
# (permissions that root overrides): each says why it skipped.
scripts/skipped-tests.py "the normal build" build-ci/ctest-junit.xml
scripts/skipped-tests.py "the sanitizer build" build-asan/ctest-junit.xml
scripts/skipped-tests.py "the thread sanitizer build" build-tsan/ctest-junit.xml
echo "(the sanitizer build leaves out the tests labelled no-asan: they run tools, not our code;"
echo " the thread sanitizer build runs only those labelled tsan: the hub and the relay's threads)"
echo "== all tests passed =="
