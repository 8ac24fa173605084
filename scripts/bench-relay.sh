#!/usr/bin/env bash
# The relay benchmark: builds relay_loadtool, the desktop node, the hub (when the build has it)
# and the bare epoll relay, then measures them side by side in one run with `ncat --broker`
# (capacity per N, slow consumer, idle-client memory, 10,000 clients), prints the tables and
# draws the capacity chart. The tool starts every subject itself: the node on port 2200, the
# others on ports of their own above it ({port} in their commands), so that they take turns at
# each rate of the sweep.
#
#   scripts/bench-relay.sh                  full run (N = 1,10,100,1000; about 20 minutes)
#   scripts/bench-relay.sh --quick          sanity run, about a minute, coarse figures
#   scripts/bench-relay.sh --private-net    the same inside a private network namespace of its
#                                           own (needs root): port 2200 of the host is untouched
#   scripts/bench-relay.sh ... -- ARGS      extra relay_loadtool options (see relay_loadtool --help)
#
# BUILD_DIR (default build-bench) is configured as a Release build when it does not exist yet.
# LIMIT_RELAY_SRC names the bare relay's source (default ../shared/bench/limit_relay.c), built
# with cc -O2 and measured in both its modes (Nagle off, and on with -n). HUB_CMD, NODE_CMD,
# NCAT_CMD, BARE_CMD and HUB1_CMD (the hub with --threads 1) replace a subject's command line; an empty one skips that subject.
# The chart goes to CHART (default docs/relay-capacity.png for a full run, BUILD_DIR for --quick).
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
private_net=0
extra=()
while [[ $# -gt 0 ]]; do
  case "$1" in
    --quick) quick=1; shift ;;
    --private-net) private_net=1; shift ;;
    --) shift; extra=("$@"); break ;;
    *) echo "usage: $0 [--quick] [--private-net] [-- relay_loadtool options]" >&2; exit 2 ;;
  esac
done

if [[ $private_net == 1 ]]; then
  args=()
  [[ $quick == 1 ]] && args+=(--quick)
  exec unshare -n bash -c 'ip link set lo up && exec "$0" "$@"' "$0" "${args[@]}" -- "${extra[@]}"
fi

BUILD_DIR=${BUILD_DIR:-build-bench}
LIMIT_RELAY_SRC=${LIMIT_RELAY_SRC:-../shared/bench/limit_relay.c}
command -v ncat >/dev/null || { echo "ncat is missing (scripts/deps.sh bench installs it)" >&2; exit 1; }
if [[ ! -f "$BUILD_DIR/build.ninja" && ! -f "$BUILD_DIR/Makefile" ]]; then
  cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release -DJASELLE_TESTS=OFF
fi

targets=(relay_loadtool jaselle)
has_hub=0
if cmake --build "$BUILD_DIR" --target help 2>/dev/null | grep -q '^jaselle-hub:'; then
  has_hub=1
  targets+=(jaselle-hub)
fi
cmake --build "$BUILD_DIR" -j 4 --target "${targets[@]}"

# Every client of the benchmark comes from 127.0.0.1: the hub's limits must not refuse them, and
# its input pacing must not slow the senders (the relay's capacity is what is measured).
port='{port}' # the tool puts each subject's own port there
hub_bin=$([[ $has_hub == 1 ]] && find "$BUILD_DIR" -name jaselle-hub -type f -perm -u+x | head -1 || true)
hub_cmd=""
[[ -n "$hub_bin" ]] && hub_cmd="$hub_bin --port $port --log none --max-clients 20000 --max-per-address 20000 --max-line-rate 0"
HUB_CMD=${HUB_CMD-$hub_cmd}
# The same hub with every client on its listener's thread, for the threads' own gain.
HUB1_CMD=${HUB1_CMD-${hub_cmd:+$hub_cmd --threads 1}}
NODE_CMD=${NODE_CMD-$BUILD_DIR/app/jaselle}
ncat_cmd="ncat --broker --max-conns 20000 -l $port"
NCAT_CMD=${NCAT_CMD-$ncat_cmd}
if [[ -z ${BARE_CMD+set} ]]; then
  BARE_CMD=""
  if [[ -f "$LIMIT_RELAY_SRC" ]]; then
    cc -O2 -o "$BUILD_DIR/limit_relay" "$LIMIT_RELAY_SRC"
    BARE_CMD="$BUILD_DIR/limit_relay -p $port"
  fi
fi
[[ -n "$HUB_CMD" ]] || echo "bench-relay: no jaselle-hub in $BUILD_DIR: the hub is not measured" >&2
[[ -n "$BARE_CMD" ]] || echo "bench-relay: $LIMIT_RELAY_SRC not found: the bare relay is not measured" >&2

table="$BUILD_DIR/relay-capacity.tsv"
if [[ $quick == 1 ]]; then
  CHART=${CHART:-$BUILD_DIR/relay-capacity.png}
  args=(--n 1,10 --trial-s 0.4 --start-rate 4000 --max-rate 64000 --stop-after 1 --refine 0 --budget-s 8
        --slow-rate 5000 --slow-s 2 --modes capacity,slow,idle --idle-clients 1000)
else
  CHART=${CHART:-docs/relay-capacity.png}
  args=(--n 1,10,100,1000 --bounds 1:10,10:10,100:50,1000:100 --trial-s 2 --start-rate 125 --max-rate 2048000
        --stop-after 3 --refine 2 --budget-s 150 --slow-rate 5000 --slow-s 10 --idle-clients 1000
        --modes capacity,slow,idle,scale --scale-subjects hub,hub1,bare,bare-nagle --scale-clients 10000 --scale-wave 200
        --scale-rate 100 --scale-s 10 --scale-bound-ms 100)
fi

# The node draws off screen; started in place, it writes no settings file (SIGTERM skips that).
export QT_QPA_PLATFORM=offscreen
"$BUILD_DIR/bench/relay/relay_loadtool" --hub-cmd "$HUB_CMD" --hub1-cmd "$HUB1_CMD" --node-cmd "$NODE_CMD" --ncat-cmd "$NCAT_CMD" \
  --bare-cmd "$BARE_CMD" --bare-nagle-cmd "${BARE_CMD:+$BARE_CMD -n}" --table-out "$table" \
  "${args[@]}" "${extra[@]}"

if ! command -v gnuplot >/dev/null; then
  echo "bench-relay: gnuplot is missing (scripts/deps.sh bench installs it): no chart" >&2
  exit 0
fi
# One line per relay, capacity against N on log scales; a relay with no passing rate at some N
# has no point there. "At least" figures (the sweep's top rate passed) are drawn like the others.
plot=""
for who in hub hub1 node ncat bare; do
  awk -F'\t' -v who="$who" '$2 == who && $3 > 0 { print $1, $3 }' "$table" > "$BUILD_DIR/relay-capacity-$who.dat"
  [[ -s "$BUILD_DIR/relay-capacity-$who.dat" ]] || continue
  case $who in # distinct marks, so that lines lying on one another stay visible
    hub) title="jaselle-hub (threads: auto)"; style="lw 3 pt 7 ps 1.6" ;;
    hub1) title="jaselle-hub --threads 1"; style="lw 2 pt 11 ps 1.4" ;;
    node) title="desktop node (drawing)"; style="lw 2 pt 5 ps 1.3" ;;
    ncat) title="ncat --broker"; style="lw 2 pt 9 ps 1.5" ;;
    bare) title="bare epoll relay"; style="lw 2 dt 2 pt 13 ps 1.3" ;;
  esac
  plot+="${plot:+, }'$BUILD_DIR/relay-capacity-$who.dat' using 1:2 with linespoints $style title '$title'"
done
if [[ -n "$plot" ]]; then
  gnuplot <<EOF
set terminal pngcairo size 800,500 font "sans,11"
set output "$CHART"
set title "Relay capacity: 64-byte lines/s from one sender to N receivers, p99 within the bound"
set xlabel "N receivers (p99 bound: 10 ms at N = 1 and 10, 50 ms at 100, 100 ms at 1000)"
set ylabel "lines/s"
set logscale xy
set format y "%.0s%c"
set xrange [0.7:1400]
set grid
set key bottom left
plot $plot
EOF
  echo "chart: $CHART"
fi
