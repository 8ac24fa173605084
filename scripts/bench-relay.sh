#!/usr/bin/env bash
# The relay benchmark: builds relay_loadtool and jaselle, then measures the node against
# `ncat --broker` in one run (capacity per N, slow consumer, idle-client memory) and prints a
# summary table. Both programs are started on port 2200 by the tool, one after the other.
#
#   scripts/bench-relay.sh                   full run (N = 1,10,100,500; several minutes)
#   scripts/bench-relay.sh --quick           sanity run, well under a minute
#   scripts/bench-relay.sh --node-cmd CMD    measure CMD in place of the node (e.g. ncat, for a
#                                            ncat-vs-ncat check of the tool: ratio ~1.0)
#   scripts/bench-relay.sh ... -- ARGS       extra relay_loadtool options (see relay_loadtool --help)
#
# BUILD_DIR (default build-bench) is configured as a Release build when it does not exist yet.
set -euo pipefail
cd "$(dirname "$0")/.."

BUILD_DIR=${BUILD_DIR:-build-bench}
NCAT_CMD=${NCAT_CMD:-"ncat --broker --max-conns 5000 -l 2200"}
quick=0
node_cmd=""
extra=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --quick) quick=1; shift ;;
    --node-cmd) node_cmd="$2"; shift 2 ;;
    --) shift; extra=("$@"); break ;;
    *) echo "usage: $0 [--quick] [--node-cmd CMD] [-- relay_loadtool options]" >&2; exit 2 ;;
  esac
done

command -v ncat >/dev/null || { echo "ncat is missing (Debian package ncat)" >&2; exit 1; }
if [[ ! -f "$BUILD_DIR/build.ninja" && ! -f "$BUILD_DIR/Makefile" ]]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DJASELLE_TESTS=OFF
fi
targets=(relay_loadtool)
if [[ -z "$node_cmd" ]]; then
  targets+=(jaselle)
  node_cmd="$BUILD_DIR/app/jaselle"
fi
cmake --build "$BUILD_DIR" --target "${targets[@]}"

if [[ $quick == 1 ]]; then
  args=(--n 1,10 --trial-s 0.4 --start-rate 4000 --precision 0.5 --retries 0 --budget-s 8
        --slow-rate 5000 --slow-s 2 --idle-clients 1000)
else
  args=(--n 1,10,100,500 --trial-s 3 --start-rate 1000 --precision 0.1 --retries 1 --budget-s 150
        --slow-rate 5000 --slow-s 20 --idle-clients 1000)
fi

# The node draws off screen; started in place, it writes no settings file (SIGTERM skips that).
export QT_QPA_PLATFORM=offscreen
exec "$BUILD_DIR/bench/relay/relay_loadtool" --node-cmd "$node_cmd" --ncat-cmd "$NCAT_CMD" \
  "${args[@]}" "${extra[@]}"
