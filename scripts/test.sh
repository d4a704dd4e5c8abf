#!/usr/bin/env bash
# Builds and runs the whole test suite: the normal build, then the
# ThreadSanitizer and the AddressSanitizer builds. JACK tests start their own
# private servers.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
qb_install_deps

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
status=0
(cd build && ctest --output-on-failure --timeout 300) || status=1

# ThreadSanitizer: the code that shares data with the MIDI transport's thread.
if [ "${QB_SKIP_TSAN:-0}" != "1" ]; then
  cmake -S . -B build-tsan -DQB_TSAN=ON -DQB_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build-tsan -j"$jobs"
  (cd build-tsan && TSAN_OPTIONS="suppressions=$PWD/../tests/tsan.supp halt_on_error=1" \
    ctest --output-on-failure --timeout 300 -L 'portlib|device|emulator') || status=1
fi

# AddressSanitizer and UndefinedBehaviorSanitizer over the whole suite.
if [ "${QB_SKIP_ASAN:-0}" != "1" ]; then
  cmake -S . -B build-asan -DQB_SANITIZE=ON -DQB_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build-asan -j"$jobs"
  (cd build-asan && ctest --output-on-failure --timeout 300) || status=1
fi
exit $status
