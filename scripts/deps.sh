#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the program need, when
# they are missing. Sourced by run.sh and test.sh.
set -euo pipefail

QB_PACKAGES=(
  build-essential cmake ninja-build lld pkg-config procps
  librtmidi-dev libjack-jackd2-dev libasound2-dev jackd2
  pipewire pipewire-bin pipewire-jack wireplumber
  libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
  nlohmann-json3-dev
  qt6-base-dev qt6-qpa-plugins libgl-dev fonts-dejavu-core
  # A display and a real window manager for the placement test and framed screenshots.
  xvfb openbox x11-utils xdotool
  # The Debian packages (scripts/package.sh) and their checks; the icon's PNG sizes are drawn
  # from its SVG (scripts/icons.sh).
  debhelper dpkg-dev fakeroot lintian desktop-file-utils appstream man-db librsvg2-bin
)

qb_install_deps() {
  local missing=()
  for p in "${QB_PACKAGES[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  echo "Installing: ${missing[*]}"
  local sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  # The JACK package asks about realtime priority unless told not to.
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get update -qq
  $sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
}

# Removes each build tree that an older script configured with another generator: the
# scripts configure with Ninja, and CMake refuses to switch a tree's generator.
qb_drop_non_ninja_trees() {
  local dir
  for dir in "$@"; do
    if [ -f "$dir/CMakeCache.txt" ] && ! grep -q '^CMAKE_GENERATOR:INTERNAL=Ninja$' "$dir/CMakeCache.txt"; then
      rm -rf "$dir"
    fi
  done
}
