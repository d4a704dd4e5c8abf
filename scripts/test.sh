#!/usr/bin/env bash
# Builds and runs the whole test suite: the normal build, its JACK tests once
# more on PipeWire, then the ThreadSanitizer and the AddressSanitizer builds.
# JACK tests start their own private servers.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
qb_install_deps

jobs=$(nproc)
# Every test runs once: a lost or duplicated message is a failure. Sanitizer reports go
# to files, so that a report fails the suite whatever the test's own result.
ctest_args=(--output-on-failure --timeout 300)
reports="$PWD/build-reports"
rm -rf "$reports" && mkdir -p "$reports"

cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
status=0
failed=()
# Records a failed stage with the tests that failed in it, for the summary at the end.
stage_failed() {
  local log="$2/Testing/Temporary/LastTestsFailed.log"
  failed+=("$1: $(if [ -f "$log" ]; then tr '\n' ' ' <"$log"; fi)")
  status=1
}
# Side by side, one test per core: the JACK tests run one at a time among the others (each
# is RUN_SERIAL), on private servers claimed by lock files.
(cd build && ctest "${ctest_args[@]}" -j"$jobs") || stage_failed "normal build" build

# The JACK end-to-end tests on PipeWire's JACK library, at a short and the default quantum;
# one at a time, since they share the one PipeWire server.
if [ "${QB_SKIP_PIPEWIRE:-0}" != "1" ]; then
  scripts/test_pipewire.sh build "${ctest_args[@]}" ||
    { failed+=("PipeWire: $(tr '\n' ' ' <build/pipewire-failed.txt 2>/dev/null)"); status=1; }
fi

# ThreadSanitizer: the code that shares data with the MIDI transport's thread.
if [ "${QB_SKIP_TSAN:-0}" != "1" ]; then
  cmake -S . -B build-tsan -DQB_TSAN=ON -DQB_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build-tsan -j"$jobs"
  (cd build-tsan && TSAN_OPTIONS="suppressions=$PWD/../tests/tsan.supp halt_on_error=1 log_path=$reports/tsan" \
    ctest "${ctest_args[@]}" -L 'portlib|device|emulator|common') || stage_failed ThreadSanitizer build-tsan
fi

# AddressSanitizer and UndefinedBehaviorSanitizer over the whole suite.
if [ "${QB_SKIP_ASAN:-0}" != "1" ]; then
  cmake -S . -B build-asan -DQB_SANITIZE=ON -DQB_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build-asan -j"$jobs"
  (cd build-asan && ASAN_OPTIONS="log_path=$reports/asan" UBSAN_OPTIONS="log_path=$reports/ubsan" \
    LSAN_OPTIONS="suppressions=$PWD/../tests/lsan.supp print_suppressions=0" \
    ctest "${ctest_args[@]}") || stage_failed "AddressSanitizer" build-asan
fi

# The libFuzzer harnesses, a minute each from their seed corpora.
if [ "${QB_SKIP_FUZZ:-0}" != "1" ]; then
  ./scripts/fuzz.sh "${QB_FUZZ_SECONDS:-60}" || { failed+=("fuzzing"); status=1; }
fi

if compgen -G "$reports/*" > /dev/null; then
  echo "Sanitizer reports:"
  cat "$reports"/*
  failed+=("sanitizer reports")
  status=1
fi
if [ $status -ne 0 ]; then
  echo "== FAILED stages:"
  printf '  %s\n' "${failed[@]}"
else
  echo "== All stages passed"
fi
exit $status
