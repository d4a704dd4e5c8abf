#!/usr/bin/env bash
# Renders the main window and each of its dialogs to PNG files, offscreen, against the
# emulated unit: no unit, display, Xvfb or window manager needed. Window frames are not
# drawn; the contents are.
#   scripts/screenshots.sh [OUTPUT_FOLDER]   (default: docs/screenshots)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/deps.sh
qb_install_deps
out="${1:-docs/screenshots}"
build="${QB_BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target qb_ui_screenshots
QT_QPA_PLATFORM=offscreen "$build/tests/ui/qb_ui_screenshots" "$out" 2>/dev/null
