#!/usr/bin/env bash
# Draws the program's icon in the hicolor PNG sizes from its SVG, into data/icons/SIZE/.
# Run it after changing the SVG and commit the result (the build installs the files as they are).
set -euo pipefail
cd "$(dirname "$0")/.."
id=org.qbremote.QbRemote
for size in 16 22 24 32 48 64 128 256; do
  mkdir -p "data/icons/$size"
  rsvg-convert -w "$size" -h "$size" "data/icons/$id.svg" -o "data/icons/$size/$id.png"
done
