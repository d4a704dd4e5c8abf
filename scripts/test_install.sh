#!/usr/bin/env bash
# Builds the Debian packages, installs them with apt-get and tries the installed files:
# qbctl --demo get, QbRemote --version, qbunit against qbctl on a private JACK server, the
# README's C example built with pkg-config and run against that qbunit, a CMake project
# that uses find_package(KvMidi32); then purges the packages and checks that no file of
# theirs is left. Called by test.sh (behind the tests); the package build runs under
# SCHED_IDLE, the programs at normal priority, so that JACK's cycles keep their time.
#
# Usage: scripts/test_install.sh   (root, or sudo without a password)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
apt_get() { $sudo env DEBIAN_FRONTEND=noninteractive apt-get -y -qq "$@"; }
packages=(qbremote libkvmidi32-1 libkvmidi32-dev)

step() { echo "== install stage: $*"; }

work=$(mktemp -d /tmp/qb-install.XXXXXX)
pids=()
installed=0
# A failed run leaves neither a process nor the packages behind.
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [ $installed = 0 ] || apt_get purge "${packages[@]}" >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT

# QB_INSTALL_KEEP_DEBS=1 takes the packages already in build-deb/, while you work on this stage.
if [ "${QB_INSTALL_KEEP_DEBS:-0}" = 1 ] && compgen -G "build-deb/qbremote_*.deb" >/dev/null; then
  step "packages already built"
else
  step "packages (no tests, no debug information)"
  # Without debug symbol packages nothing would keep the debug information: -g0 saves compiling it.
  DEB_BUILD_OPTIONS="nocheck noddebs parallel=$(nproc)" DEB_CFLAGS_APPEND=-g0 DEB_CXXFLAGS_APPEND=-g0 \
    chrt --idle 0 scripts/package.sh
fi

step "apt-get install"
# What an interrupted run left installed goes first, so the purge below sees a fresh install.
apt_get purge "${packages[@]}" >/dev/null 2>&1 || true
installed=1
apt_get install --no-install-recommends "$top"/build-deb/qbremote_*.deb \
  "$top"/build-deb/libkvmidi32-1_*.deb "$top"/build-deb/libkvmidi32-dev_*.deb >/dev/null
dpkg-query -L "${packages[@]}" | sort -u >"$work/files"

# From here on only the installed files are used: no build tree on any path.
cd "$work"
export PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
unset LD_LIBRARY_PATH DISPLAY WAYLAND_DISPLAY KVMIDI_API KVMIDI_DEBUG PIPEWIRE_LATENCY
export QBREMOTE_REGISTRY="$work/settings.reg"
export JACK_NO_START_SERVER=1

step "the installed programs find the library in the system's paths"
for program in QbRemote qbctl; do
  lib=$(ldd "$(command -v "$program")" | awk '/libKvMidi32\.so\.1/ {print $3}')
  case "$lib" in
    /usr/lib/*/libKvMidi32.so.1 | /lib/*/libKvMidi32.so.1) echo "$program: $lib" ;;
    *) echo "$program takes libKvMidi32.so.1 from \"$lib\"" >&2; exit 1 ;;
  esac
done
qbctl --demo get
QT_QPA_PLATFORM=offscreen QbRemote --version

step "the library loads Qt only with its dialogs' module, installed beside it"
lib=$(ldd "$(command -v qbctl)" | awk '/libKvMidi32\.so\.1/ {print $3}')
if readelf -d "$lib" | grep -q 'NEEDED.*libQt'; then
  echo "$lib needs Qt itself" >&2
  exit 1
fi
cat >dialog.c <<'C'
#include <kvmidi/KvMidi32.h>
#include <stdio.h>
#include <string.h>
/* Shows the input monitor and says whether the dialogs' module came with it. */
int main(void) {
  kvCreateMidiInputDlg();
  FILE* maps = fopen("/proc/self/maps", "r");
  char line[4096];
  int loaded = 0;
  while (maps != NULL && fgets(line, sizeof line, maps) != NULL)
    if (strstr(line, "/kvmidi32/qtdialogs.so") != NULL) loaded = 1;
  if (maps != NULL) fclose(maps);
  kvDestroyMidiInputDlg();
  puts(loaded ? "dialog module loaded" : "no dialog module");
  return loaded ? 0 : 1;
}
C
# shellcheck disable=SC2046 # pkg-config's words are meant to be split
cc -Wall -Wextra -Werror dialog.c $(pkg-config --cflags --libs kvmidi32) -o dialog
QT_QPA_PLATFORM=offscreen ./dialog

step "qbunit and qbctl on a private JACK server"
# One of the test servers' names, claimed by the same lock the tests use, so that this stage
# and the tests never start two servers of one name (jackd keeps at most eight).
server=""
for slot in 0 1 2 3 4 5 6 7; do
  exec {lock}>"/tmp/qbtest-jack-$slot.lock"
  if flock -n "$lock"; then
    server="qbtest-$slot"
    break
  fi
  exec {lock}>&-
done
[ -n "$server" ] || { echo "no free JACK server name" >&2; exit 1; }
export JACK_DEFAULT_SERVER=$server
jackd -n "$server" --no-realtime -S -d dummy -r 48000 -p 256 >"$work/jackd.log" 2>&1 {lock}>&- &
pids+=($!)
for _ in $(seq 150); do
  jack_lsp >/dev/null 2>&1 && break
  sleep 0.1
done
jack_lsp >/dev/null 2>&1 || { echo "jackd did not start:" >&2; cat "$work/jackd.log" >&2; exit 1; }

qbunit --api jack >"$work/qbunit.log" 2>&1 {lock}>&- &
pids+=($!)
for _ in $(seq 100); do
  grep -q '^ready' "$work/qbunit.log" && break
  sleep 0.1
done
grep -q '^ready' "$work/qbunit.log" || { echo "qbunit did not start:" >&2; cat "$work/qbunit.log" >&2; exit 1; }
KVMIDI_API=jack qbctl get

step "the README's C example, built with pkg-config, against qbunit"
example=/usr/share/doc/libkvmidi32-dev/examples/monitor.c
cmp "$example" "$top/docs/examples/monitor.c"
# shellcheck disable=SC2046 # pkg-config's words are meant to be split
cc -Wall -Wextra -Werror "$example" $(pkg-config --cflags --libs kvmidi32) -o monitor
# The monitor counts what qbunit sends qbctl: more messages than its eight capture buffers
# hold, so it has to start capture again to see 1000 bytes.
KVMIDI_API=jack ./monitor >monitor.out 2>&1 {lock}>&- &
monitor=$!
pids+=($monitor)
sleep 1
for _ in $(seq 20); do
  kill -0 "$monitor" 2>/dev/null || break
  KVMIDI_API=jack qbctl get >/dev/null
done
rc=0
wait "$monitor" || rc=$?
cat monitor.out
[ $rc -eq 0 ] || { echo "the monitor ended with status $rc" >&2; exit 1; }

step "a CMake project with find_package(KvMidi32)"
mkdir -p cmake-client && cd cmake-client
cat >CMakeLists.txt <<'CMAKE'
cmake_minimum_required(VERSION 3.25)
project(client C)
find_package(KvMidi32 1 REQUIRED)
add_executable(client client.c)
target_link_libraries(client PRIVATE KvMidi32::KvMidi32)
CMAKE
cat >client.c <<'C'
#include <stdio.h>
#include <kvmidi/KvMidi32.h>
int main(void) {
  printf("KvMidi32 interface version %#x\n", kvGetDllVersion());
  return kvGetDllVersion() == 0x10 ? 0 : 1;
}
C
cmake -S . -B build -G Ninja >/dev/null
cmake --build build >/dev/null
./build/client
cd "$work"

step "apt-get purge"
kill "${pids[@]}" 2>/dev/null || true
wait "${pids[@]}" 2>/dev/null || true
pids=()
apt_get purge "${packages[@]}" >/dev/null
installed=0
left=()
while read -r path; do
  # Folders shared with other packages stay; every file and link of ours must go.
  if [ -L "$path" ] || { [ -e "$path" ] && [ ! -d "$path" ]; }; then left+=("$path"); fi
done <"$work/files"
for dir in /usr/include/kvmidi /usr/lib/*/cmake/KvMidi32 /usr/share/doc/qbremote \
  /usr/share/doc/libkvmidi32-1 /usr/share/doc/libkvmidi32-dev; do
  [ ! -e "$dir" ] || left+=("$dir")
done
if [ ${#left[@]} -gt 0 ]; then
  echo "left behind by the purge:" >&2
  printf '  %s\n' "${left[@]}" >&2
  exit 1
fi
echo "== install stage passed"
