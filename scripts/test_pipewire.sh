#!/usr/bin/env bash
# Runs the JACK end-to-end tests (CTest label "jack") on PipeWire's JACK library:
# a private pipewire daemon with its own XDG_RUNTIME_DIR (no hardware: it runs on
# its dummy driver), once under pw-jack at a short quantum (-p 64) and once started
# directly at PipeWire's default settings, where no JACK server answers and the
# programs load PipeWire's libjack themselves. Called by test.sh.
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

# Two passes: all clients at a short quantum (pw-jack -p 64), and PipeWire's defaults without
# pw-jack, as on a desktop: the programs find no JACK server through the usual libjack and
# load PipeWire's copy; qbctl and QbRemote ask for a quantum of 128, the emulated unit for
# none, and in-process tests (which ask for none) run at the default 1024.
#
# PipeWire has no synchronous mode: when a loaded machine wakes a client too late for its
# cycle, the graph drops that cycle's MIDI itself. Every test still runs once, and a lost or
# duplicated message fails it. The burst of 1,000 messages is left out on PipeWire: it spans
# about a thousand cycles at either quantum, and one late wake-up among them loses a message
# that never was ours to lose (seen at the 1.3 ms quantum on an idle CI machine, and at the
# default quantum on a busy one). It runs on jackd, in synchronous realtime mode, where a
# lost message can only be the library's fault.
run() {
  local label=$1 exclude=$2
  shift 2
  echo "== JACK tests on PipeWire: $label"
  (cd "$build" && env QBTEST_JACK_SERVER=external "$@" \
    ctest -L jack ${exclude:+-E "$exclude"} "${ctest_args[@]}") || {
    status=1
    echo "$label: $(tr '\n' ' ' <"$build/Testing/Temporary/LastTestsFailed.log")" >>"$build/pipewire-failed.txt"
  }
}
# Not yet on PipeWire (open work): the search under a CPU load there sometimes hears no
# answer, as a link just made may not carry the request yet (seen in the load tests and, once
# beside the ThreadSanitizer pass, in the search among long look-alike names, and beside the
# AddressSanitizer build in the library's own probe test). And once, beside
# the AddressSanitizer build, a read there heard no reply before its deadline and asked again
# (whether the reply came late or not at all is not known yet), which the tests that check every
# line of the start-up traffic do not allow for. All of them run on jackd.
pw_open='UnderLoad|StatusFindsTheUnitAmongLongLookAlikes|ProbeAsksEachOutputOnce|TrafficWindowListsTheStartUp|TraceListsEveryMessageOfGet'
status=0
rm -f "$build/pipewire-failed.txt"
ctest_args=("$@")
run "quantum 64" "BurstArrivesWholeAndInOrder|$pw_open" pw-jack -p 64
run "default settings, without pw-jack" "BurstArrivesWholeAndInOrder|$pw_open" env
exit $status
