#!/usr/bin/env bash
# Runs the JACK end-to-end tests (CTest label "jack") on PipeWire's JACK library:
# a private pipewire daemon with its own XDG_RUNTIME_DIR (no hardware: it runs on
# its dummy driver) and the tests under pw-jack, once at a short quantum (-p 64)
# and once at PipeWire's default settings. Called by test.sh.
#
# Usage: scripts/test_pipewire.sh <build directory> [more ctest arguments]
set -euo pipefail
build=$(cd "${1:?usage: $0 <build directory> [ctest arguments]}" && pwd)
shift

runtime=$(mktemp -d /tmp/qb-pipewire.XXXXXX)
chmod 700 "$runtime"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$runtime"
}
trap cleanup EXIT

# Only this run's daemon: nothing from the caller's session leaks in.
export XDG_RUNTIME_DIR="$runtime"
unset PIPEWIRE_REMOTE PIPEWIRE_LATENCY PIPEWIRE_RUNTIME_DIR JACK_DEFAULT_SERVER DBUS_SESSION_BUS_ADDRESS

pipewire >"$runtime/pipewire.log" 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [ -S "$runtime/pipewire-0" ] && break
  sleep 0.1
done
if [ ! -S "$runtime/pipewire-0" ]; then
  echo "pipewire did not start:" >&2
  cat "$runtime/pipewire.log" >&2
  exit 1
fi

status=0
for quantum in 64 default; do
  args=()
  [ "$quantum" != default ] && args=(-p "$quantum")
  echo "== JACK tests on PipeWire, quantum $quantum"
  (cd "$build" && QBTEST_JACK_SERVER=external pw-jack "${args[@]}" ctest -L jack "$@") || status=1
done
exit $status
