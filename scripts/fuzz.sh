#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (build-fuzz) and runs each for $FUZZ_SECONDS seconds
# (default 60), starting from its seed corpus. Fails on the first crash; the crashing input is
# left in build-fuzz/fuzz-artifacts/<target>/. Extra libFuzzer flags may come in $FUZZ_ARGS.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
build=build-fuzz

CC=clang-14 CXX=clang++-14 cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DJASELLE_FUZZ=ON -DJASELLE_BENCH=OFF -DJASELLE_TESTS=ON

# Each fuzzer leaves build-fuzz/fuzz-targets/<name>.txt: target, binary, seed corpus.
shopt -s nullglob
lists=("$build"/fuzz-targets/*.txt)
[ ${#lists[@]} -gt 0 ] || { echo "no fuzz targets configured" >&2; exit 1; }
targets=()
for f in "${lists[@]}"; do targets+=("$(sed -n 1p "$f")"); done
cmake --build "$build" --target "${targets[@]}"

for f in "${lists[@]}"; do
  name=$(basename "$f" .txt)
  binary=$(sed -n 2p "$f")
  seeds=$(sed -n 3p "$f")
  corpus="$build/fuzz-corpus/$name"      # what the run finds; the seeds in the tree stay as they are
  artifacts="$build/fuzz-artifacts/$name/"
  mkdir -p "$corpus" "$artifacts"
  echo "== fuzz_$name for ${seconds}s =="
  # shellcheck disable=SC2086
  "$binary" -max_total_time="$seconds" -print_final_stats=1 -artifact_prefix="$artifacts" \
    ${FUZZ_ARGS:-} "$corpus" "$seeds"
done
echo "== no crash =="
