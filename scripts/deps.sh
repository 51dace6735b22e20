#!/usr/bin/env bash
# Installs the Debian 12 packages Coilrun builds, plays and tests with.
# Only what is missing is installed; through sudo when not run as root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config
  qt6-base-dev libsdl2-dev
  googletest libgtest-dev libbenchmark-dev
  fonts-liberation
  xvfb xdotool x11-apps x11-utils openbox libxcb1-dev
  xfwm4 metacity icewm mutter wmctrl netpbm
  weston xwayland qt6-wayland sway
  at-spi2-core python3-pyatspi dbus
  desktop-file-utils appstream librsvg2-bin man-db
  dpkg-dev lintian debootstrap
  clang libclang-rt-14-dev
  pulseaudio pulseaudio-utils libpulse-dev
  pipewire pipewire-bin pipewire-pulse wireplumber
  g++-mingw-w64-x86-64 wine64
  nsis zip unzip
  gdb
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
