#!/usr/bin/env bash
# Installs what building, running and testing Jaselle needs on Debian 12 (root or sudo).
set -euo pipefail
packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-multimedia-dev qt6-qpa-plugins libxcb1-dev
  gstreamer1.0-plugins-base gstreamer1.0-plugins-good libpulse0
  libgtest-dev libbenchmark-dev clang-14 libclang-rt-14-dev llvm-14
  xvfb xauth xdotool x11-utils imagemagick ncat iproute2 python3
  desktop-file-utils appstream dpkg-dev fakeroot file
  dbus at-spi2-core python3-pyatspi
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -q
$sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
