#!/usr/bin/env bash
# Renders the main window and each of its dialogs to PNG files, against the emulated unit.
#   scripts/screenshots.sh [--framed] [OUTPUT_FOLDER]   (default: docs/screenshots)
# By default offscreen: no unit, display or window manager needed; window frames are not
# drawn, the contents are. With --framed the windows are shown on a private Xvfb display
# under the openbox window manager and taken from the screen, with their frames, titles and
# real sizes; both are started here and ended by their process ids.
set -euo pipefail
cd "$(dirname "$0")/.."
framed=0
if [ "${1:-}" = "--framed" ]; then
  framed=1
  shift
fi
source scripts/deps.sh
qb_install_deps
out="${1:-docs/screenshots}"
build="${QB_BUILD_DIR:-build}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j"$(nproc)" --target qb_ui_screenshots
if [ "$framed" -eq 0 ]; then
  QT_QPA_PLATFORM=offscreen "$build/tests/ui/qb_ui_screenshots" "$out" 2>/dev/null
  exit 0
fi

xvfb_pid=""
wm_pid=""
stop_display() {
  [ -n "$wm_pid" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null || true
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
  [ -n "${fifo_dir:-}" ] && rm -rf "$fifo_dir"
}
trap stop_display EXIT
# Xvfb picks a free display number and writes it to the descriptor given.
fifo_dir="$(mktemp -d)"
mkfifo "$fifo_dir/display"
Xvfb -displayfd 3 -screen 0 1600x1200x24 -nolisten tcp 3>"$fifo_dir/display" 2>/dev/null &
xvfb_pid=$!
read -r -t 15 number <"$fifo_dir/display" || { echo "Xvfb did not start" >&2; exit 1; }
export DISPLAY=":$number"
openbox --sm-disable >/dev/null 2>&1 &
wm_pid=$!
for _ in $(seq 1 300); do
  xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' && break
  sleep 0.05
done
xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id' ||
  { echo "openbox did not start on $DISPLAY" >&2; exit 1; }
QT_QPA_PLATFORM=xcb "$build/tests/ui/qb_ui_screenshots" "$out" 2>/dev/null
