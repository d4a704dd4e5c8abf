#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each from its checked-in seed corpus.
#   scripts/fuzz.sh [SECONDS] [HARNESS...]   (default: 60 s each, every harness)
# New inputs go to a scratch corpus beside the build, never into tests/fuzz/corpus; a crash
# leaves its input in build-fuzz/ and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
qb_install_deps

seconds=${1:-60}
shift || true
harnesses=("$@")
[ ${#harnesses[@]} -eq 0 ] && harnesses=(settings_file_fuzz replies_fuzz emulator_fuzz port_input_fuzz
  backup_file_fuzz)

CC=clang CXX=clang++ cmake -S . -B build-fuzz -DQB_FUZZ=ON -DQB_BUILD_TESTS=OFF \
  -DQB_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${harnesses[@]}"

status=0
for h in "${harnesses[@]}"; do
  seeds="tests/fuzz/corpus/${h%_fuzz}"
  scratch="build-fuzz/corpus/${h%_fuzz}"
  mkdir -p "$scratch"
  echo "== $h: ${seconds} s from $seeds"
  if ! (cd build-fuzz && "./tests/fuzz/$h" -max_total_time="$seconds" -print_final_stats=1 \
          "../$scratch" "../$seeds" 2>&1 | grep -E '^(Done|stat::number_of_executed_units|==|SUMMARY)|ERROR|crash-'); then
    :
  fi
  if compgen -G "build-fuzz/crash-*" > /dev/null || compgen -G "build-fuzz/leak-*" > /dev/null; then
    echo "$h: found a failing input (build-fuzz/crash-* or leak-*)"
    status=1
  fi
done
exit $status
