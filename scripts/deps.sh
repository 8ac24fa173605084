#!/usr/bin/env bash
# Installs what is missing on Debian 12 (root or sudo, apt).
#   scripts/deps.sh run     what building and running Jaselle needs
#   scripts/deps.sh test    that, plus the test toolchain: GoogleTest, Google Benchmark, clang and
#                           LLVM for the sanitizers and fuzzers, Xvfb and the X tools of the
#                           desktop tests, the accessibility bus (AT-SPI), ImageMagick, ncat,
#                           the package tools and lintian, a headless Wayland compositor (weston)
#                           with Qt's Wayland plugin, a notification daemon (dunst),
#                           systemd-analyze for the hub's units, mmdebstrap for the fresh root
#                           the hub's package is installed into, avahi-daemon for the discovery
#                           tests (each started by the test on a private bus, never the system's);
#                           headless Chromium with its driver and Selenium for the tests of the
#                           hub's web page
#   scripts/deps.sh bench   what building runs, plus what the relay benchmark uses: ncat, gnuplot
#                           for its chart, perf for profiling the relay
set -euo pipefail
# netbase: /etc/services, and /etc/hosts where there is none (for "localhost", the default server).
# libsystemd-dev: the hub's socket activation and readiness notice.
# libqt6sql6-sqlite: Qt SQL's SQLite driver, for the history's full-text index.
# libavahi-client-dev: discovery (the hub's announcement, the window's list of nodes).
# libasound2-dev: ALSA's error handler (a missing sound device said in one line).
# qt6-tools-dev, qt6-l10n-tools: lrelease and CMake's LinguistTools for the English interface;
# qt6-translations-l10n: Qt's own French and English texts, built in for its dialogs.
# qt6-websockets-dev: the hub's web port (jaselle-hub --web).
run=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-multimedia-dev qt6-websockets-dev qt6-qpa-plugins libxcb1-dev libcanberra-dev
  libasound2-dev libsystemd-dev libavahi-client-dev qt6-tools-dev qt6-l10n-tools
  qt6-translations-l10n
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good libpulse0 netbase libqt6sql6-sqlite
)
test=(
  libgtest-dev libbenchmark-dev clang-14 libclang-rt-14-dev llvm-14
  xvfb xauth xdotool x11-utils imagemagick ncat iproute2 python3
  desktop-file-utils appstream dpkg-dev fakeroot file lintian
  dbus at-spi2-core python3-pyatspi weston qt6-wayland dunst systemd mmdebstrap
  avahi-daemon chromium chromium-driver python3-selenium
)
bench=(ncat iproute2 gnuplot-nox linux-perf)
case ${1:-} in
  run) packages=("${run[@]}") ;;
  test) packages=("${run[@]}" "${test[@]}") ;;
  bench) packages=("${run[@]}" "${bench[@]}") ;;
  *) echo "usage: $0 run|test|bench" >&2; exit 2 ;;
esac
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
command -v apt-get >/dev/null || { echo "apt-get not found: these scripts install with Debian's apt" >&2; exit 1; }
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
