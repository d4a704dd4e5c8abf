#!/usr/bin/env bash
# Builds and runs the whole test suite: the normal build, then the
# ThreadSanitizer build of the port library's tests. JACK tests start their
# own private servers.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
qb_install_deps

jobs=$(nproc)
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$jobs"
status=0
(cd build && ctest --output-on-failure --timeout 300) || status=1

if [ "${QB_SKIP_TSAN:-0}" != "1" ]; then
  cmake -S . -B build-tsan -DQB_TSAN=ON -DQB_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo
  cmake --build build-tsan -j"$jobs" --target port_library_test jack_port_library_test midi_peer
  export TSAN_OPTIONS="suppressions=$PWD/tests/tsan.supp halt_on_error=1"
  (cd build-tsan && ctest --output-on-failure --timeout 300 -L portlib) || status=1
fi
exit $status
