#!/usr/bin/env bash
# Builds the Debian packages the Debian way (debhelper over CMake) from a copy of the tree:
# qbremote (the three programs), libkvmidi32-1 (the library) and libkvmidi32-dev (headers,
# pkg-config file, CMake package, manual page), in build-deb/, then checks them with lintian.
# DEB_BUILD_OPTIONS is passed on (e.g. "parallel=2 noddebs").
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
qb_install_deps

out="$PWD/build-deb"
version=$(dpkg-parsechangelog -S Version)
src="$out/qbremote-$version"
rm -rf "$out" && mkdir -p "$src"
# The tree as it is, committed or not, without build trees or other ignored files.
git ls-files -z --cached --others --exclude-standard |
  xargs -0 tar -cf - --ignore-failed-read 2>/dev/null | tar -xf - -C "$src"

export DEB_BUILD_OPTIONS="${DEB_BUILD_OPTIONS:-parallel=$(nproc)}"
(cd "$src" && dpkg-buildpackage -b -us -uc) >"$out/build.log" 2>&1 ||
  { tail -50 "$out/build.log"; echo "package.sh: the package build failed (build-deb/build.log)"; exit 1; }
rm -rf "$src"

changes=("$out"/qbremote_"$version"_*.changes)
# Errors fail the build; the remaining warnings are listed, with their reasons, in README.
lintian --fail-on error --display-info "${changes[0]}" 2>&1 |
  tee "$out/lintian.txt"
ls "$out"/*.deb
