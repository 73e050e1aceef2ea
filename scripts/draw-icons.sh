#!/usr/bin/env bash
# Redraws the application's PNG icons from app/context/icons/jp.tennabrook.velquist.svg (the
# logo's mark). The PNGs are committed, so building never needs this; run it after changing
# the drawing.
set -euo pipefail
icons="$(cd "$(dirname "$0")/../app/context/icons" && pwd)"
source="$icons/jp.tennabrook.velquist.svg"
for size in 16 24 32 48 64 128; do
  rsvg-convert -w "$size" -h "$size" -o "$icons/${size}x${size}.png" "$source"
done
rsvg-convert -w 256 -h 256 -o "$icons/128x128@2x.png" "$source"
