#!/usr/bin/env bash
# Builds the libFuzzer harnesses with clang and runs each from its checked-in seed corpus,
# one per core at a time.
#   scripts/fuzz.sh [SECONDS] [HARNESS...]   (default: 60 s each, every harness)
#   scripts/fuzz.sh --build-only              (builds every harness, runs none)
# New inputs go to a scratch corpus beside the build, never into tests/fuzz/corpus; a crash
# leaves its input in build-fuzz/ as <harness>-crash-* and fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
qb_install_deps

build_only=0
if [ "${1:-}" = "--build-only" ]; then
  build_only=1
  shift
fi
seconds=${1:-60}
shift || true
harnesses=("$@")
[ ${#harnesses[@]} -eq 0 ] && harnesses=(settings_file_fuzz replies_fuzz emulator_fuzz port_input_fuzz
  backup_file_fuzz device_link_fuzz)

qb_drop_non_ninja_trees build-fuzz
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DQB_FUZZ=ON -DQB_BUILD_TESTS=OFF \
  -DQB_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo > /dev/null
cmake --build build-fuzz -j"$(nproc)" --target "${harnesses[@]}"
[ "$build_only" = 1 ] && exit 0

# A harness's failing inputs are named after it, so that harnesses side by side are told apart.
fuzz_one() {
  local h=$1 scratch="corpus/${1%_fuzz}"
  mkdir -p "build-fuzz/$scratch"
  rm -f "build-fuzz/$h.log"
  (cd build-fuzz && "./tests/fuzz/$h" -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$h-" "$scratch" "../tests/fuzz/corpus/${h%_fuzz}" >"$h.log" 2>&1) || true
}

jobs=$(nproc)
for h in "${harnesses[@]}"; do
  while [ "$(jobs -rp | wc -l)" -ge "$jobs" ]; do wait -n || true; done
  fuzz_one "$h" &
done
wait

status=0
for h in "${harnesses[@]}"; do
  log="build-fuzz/$h.log"
  echo "== $h: ${seconds} s from tests/fuzz/corpus/${h%_fuzz}"
  grep -E '^(Done|stat::number_of_executed_units|==|SUMMARY)|ERROR|crash-' "$log" || true
  # A crash, leak, timeout or out-of-memory input, or a run that never said it was done.
  if compgen -G "build-fuzz/$h-*" > /dev/null || ! grep -q '^Done' "$log"; then
    echo "$h: found a failing input or did not finish (build-fuzz/$h-*, $log)"
    status=1
  fi
done
exit $status
