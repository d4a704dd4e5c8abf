#!/usr/bin/env bash
# Builds everything (the program comes in a later step; for now the library,
# its tests and benchmarks).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
qb_install_deps
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
echo "Built: build/portlib/libKvMidi32.so"
