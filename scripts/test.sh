#!/usr/bin/env bash
# Builds and runs the whole test suite: the normal build, its JACK tests once
# more on PipeWire, then the ThreadSanitizer and the AddressSanitizer builds.
# JACK tests start their own private servers.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh

run_start=$SECONDS
# Each stage's wall and CPU time (user + system, children included), printed as it ends and
# again at the end.
stage_times=()
timed() {
  local name=$1 tf rc=0 wall user sys
  shift
  tf=$(mktemp)
  # Timed inside a subshell: a background job reaped meanwhile is not counted as this stage's.
  ( TIMEFORMAT="%R %U %S"; time "$@" 2>&3 3>&- ) 3>&2 2>"$tf" || rc=$?
  read -r wall user sys <"$tf" || true
  rm -f "$tf"
  stage_times+=("$(awk -v n="$name" -v w="${wall:-0}" -v c="$(awk "BEGIN{print ${user:-0} + ${sys:-0}}")" \
    'BEGIN{printf "%-24s %6.0f s wall %6.0f s CPU", n, w, c}')")
  echo "== stage ${stage_times[-1]}"
  return $rc
}
timed packages qb_install_deps

jobs=$(nproc)
# Every test runs once: a lost or duplicated message is a failure. Sanitizer reports go
# to files, so that a report fails the suite whatever the test's own result.
ctest_args=(--output-on-failure --timeout 300)
reports="$PWD/build-reports"
rm -rf "$reports" && mkdir -p "$reports"

status=0
failed=()
# Records a failed stage with the tests that failed in it, for the summary at the end.
stage_failed() {
  local log="$2/Testing/Temporary/LastTestsFailed.log"
  failed+=("$1: $(if [ -f "$log" ]; then tr '\n' ' ' <"$log"; fi)")
  status=1
}

# Configures a build tree with Ninja and builds the given targets (every target by default).
configure() {
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}
build() {
  local dir=$1
  shift
  cmake --build "$dir" -j"$jobs" ${1:+--target "$@"}
}

qb_drop_non_ninja_trees build build-tsan build-asan

timed "normal build" eval 'configure build && build build'

# The sanitizer and fuzzer builds go on behind the tests, one after the other, on the CPU
# that the tests leave idle: under SCHED_IDLE they never take a core from a test, whose
# time is mostly spent waiting for JACK cycles and child processes. Each stage waits for
# its build before it runs.
logs="$PWD/build-logs"
rm -rf "$logs" && mkdir -p "$logs"
# Runs a stage with its output, time and result kept in build-logs/KEY.{log,time,status}.
kept_stage() {
  local key=$1 name=$2 rc=0
  shift 2
  timed "$name" "$@" >"$logs/$key.log" 2>&1 || rc=$?
  echo "${stage_times[-1]}" >"$logs/$key.time"
  echo "$rc" >"$logs/$key.status"
}
(
  chrt --idle -p 0 $BASHPID >/dev/null
  [ "${QB_SKIP_TSAN:-0}" = "1" ] || kept_stage TSan "TSan build" eval 'configure build-tsan -DQB_TSAN=ON -DQB_BUILD_BENCH=OFF &&
    build build-tsan tests/portlib/all tests/device/all tests/emulator/all tests/common/all'
  [ "${QB_SKIP_ASAN:-0}" = "1" ] || kept_stage ASan "ASan build" eval 'configure build-asan -DQB_SANITIZE=ON -DQB_BUILD_BENCH=OFF &&
    build build-asan'
  [ "${QB_SKIP_FUZZ:-0}" = "1" ] || kept_stage fuzzer "fuzzer build" ./scripts/fuzz.sh --build-only
) &
background=$!
# The Debian packages built, installed, tried and purged (scripts/test_install.sh), beside the
# tests: its package build runs under SCHED_IDLE as the builds above do, and its programs at
# normal priority, so that its JACK server keeps time.
install_stage=""
if [ "${QB_SKIP_INSTALL:-0}" != "1" ]; then
  kept_stage install "install (packages)" scripts/test_install.sh &
  install_stage=$!
fi
side=""
# Ends a process and everything it started, so that nothing outlives an interrupted run.
kill_tree() {
  local child
  for child in $(pgrep -P "$1"); do kill_tree "$child"; done
  kill "$1" 2>/dev/null || true
}
trap 'kill_tree $background; [ -z "$side" ] || kill_tree $side
  [ -z "$install_stage" ] || kill_tree $install_stage' EXIT

# Waits for a kept stage run by process PID: its time joins the others; returns its result.
await_stage() {
  local key=$1 pid=$2
  while [ ! -f "$logs/$key.status" ]; do
    if ! kill -0 "$pid" 2>/dev/null && [ ! -f "$logs/$key.status" ]; then
      echo "$key: ended without a result" >"$logs/$key.status"
      echo "(not timed)" >"$logs/$key.time"
      break
    fi
    sleep 1
  done
  stage_times+=("$(cat "$logs/$key.time")")
  [ "$(cat "$logs/$key.status")" = 0 ]
}
# A background build that failed shows its log and ends the run, as a failed build in the
# foreground does.
await_build() {
  if ! await_stage "$1" "$background"; then
    cat "$logs/$1.log"
    echo "== FAILED: the $1 build"
    exit 1
  fi
}

# Side by side, one test per core: the JACK tests run one at a time among the others (each
# is RUN_SERIAL), on private servers claimed by lock files.
normal_tests() { (cd build && ctest "${ctest_args[@]}" -j"$jobs"); }
timed "normal tests" normal_tests || stage_failed "normal build" build

# The JACK end-to-end tests on PipeWire's JACK library, at a short and the default quantum;
# one at a time, since they share the one PipeWire server. They run beside the
# ThreadSanitizer pass (private jackd servers of its own): both mostly wait on cycles.
if [ "${QB_SKIP_PIPEWIRE:-0}" != "1" ]; then
  kept_stage pipewire "PipeWire tests" scripts/test_pipewire.sh build "${ctest_args[@]}" &
  side=$!
fi

# ThreadSanitizer: the code that shares data with the MIDI transport's thread; only the test
# programs of those folders are built (and what they start).
if [ "${QB_SKIP_TSAN:-0}" != "1" ]; then
  await_build TSan
  tsan_tests() {
    (cd build-tsan && TSAN_OPTIONS="suppressions=$PWD/../tests/tsan.supp halt_on_error=1 log_path=$reports/tsan" \
      ctest "${ctest_args[@]}" -j"$jobs" -L 'portlib|device|emulator|common')
  }
  timed "TSan tests" tsan_tests || stage_failed ThreadSanitizer build-tsan
fi

if [ -n "$side" ]; then
  pipewire_ok=1
  await_stage pipewire "$side" || pipewire_ok=0
  echo "== The PipeWire pass:"
  cat "$logs/pipewire.log"
  [ $pipewire_ok = 1 ] ||
    { failed+=("PipeWire: $(tr '\n' ' ' <build/pipewire-failed.txt 2>/dev/null)"); status=1; }
fi

# AddressSanitizer and UndefinedBehaviorSanitizer over the whole suite.
if [ "${QB_SKIP_ASAN:-0}" != "1" ]; then
  await_build ASan
  asan_tests() {
    (cd build-asan && ASAN_OPTIONS="log_path=$reports/asan" UBSAN_OPTIONS="log_path=$reports/ubsan" \
      LSAN_OPTIONS="suppressions=$PWD/../tests/lsan.supp print_suppressions=0" \
      ctest "${ctest_args[@]}" -j"$jobs" -E 'UnderLoad' -LE soak)
  }
  # The search's load tests bound its time, which AddressSanitizer's slower code breaks: they
  # run in the normal and ThreadSanitizer passes. The soak (a minute, timed reconnects and
  # resident memory, which the quarantine swells) runs in the normal pass only.
  timed "ASan tests" asan_tests || stage_failed "AddressSanitizer" build-asan
fi

# The libFuzzer harnesses, a minute each from their seed corpora, one per core.
if [ "${QB_SKIP_FUZZ:-0}" != "1" ]; then
  await_build fuzzer
  timed fuzzing ./scripts/fuzz.sh "${QB_FUZZ_SECONDS:-60}" || { failed+=("fuzzing"); status=1; }
fi
wait $background

if [ -n "$install_stage" ] && ! await_stage install "$install_stage"; then
  echo "== The install stage:"
  cat "$logs/install.log"
  failed+=("install: build-logs/install.log")
  status=1
fi

if compgen -G "$reports/*" > /dev/null; then
  echo "Sanitizer reports:"
  cat "$reports"/*
  failed+=("sanitizer reports")
  status=1
fi
echo "== Time by stage:"
printf '  %s\n' "${stage_times[@]}"
printf '  %-24s %6d s wall (stages side by side overlap)\n' "whole run" $((SECONDS - run_start))
if [ $status -ne 0 ]; then
  echo "== FAILED stages:"
  printf '  %s\n' "${failed[@]}"
else
  echo "== All stages passed"
fi
exit $status
