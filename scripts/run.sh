#!/usr/bin/env bash
# Builds QbRemote and starts it: on the unit when its MIDI ports are there, otherwise in
# demo mode against the emulated unit. Arguments are passed on (see QbRemote --help).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
qb_install_deps
build="${QB_BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target QbRemote
program="$build/ui/QbRemote"
if [ $# -gt 0 ] || "$program" --unit-present 2>/dev/null; then
  exec "$program" "$@"
fi
echo "No unit found: starting in demo mode (an emulated unit inside the program)."
exec "$program" --demo
