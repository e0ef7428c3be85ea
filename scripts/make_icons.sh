#!/usr/bin/env bash
# Renders the tray icon and the program icon from the emblem (src/app/assets/emblem.svg):
#   src/app/assets/tray_icon.png            64 px, the tray's asset
#   src/app/assets/tray_icon_{16,24,32,48}.png  the smaller sizes the tray picks from
#   src/host/resources/vyr_vpn.ico          16-256 px, the host's icon group 101
# The emblem (25 × 30) is centred on a transparent square. Needs rsvg-convert (librsvg2-bin) and
# ImageMagick's convert; the results are committed, so the build needs neither.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
svg=$root/src/app/assets/emblem.svg
assets=$root/src/app/assets
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

render() {  # size output
  local size=$1 out=$2
  # Height fills the square less a one-pixel margin at the small sizes; width follows the aspect.
  local height=$(( size <= 24 ? size : size - size / 16 ))
  rsvg-convert --keep-aspect-ratio --height "$height" "$svg" -o "$work/raw.png"
  convert "$work/raw.png" -background none -gravity center -extent "${size}x${size}" \
    -define png:exclude-chunks=date,time -strip "PNG32:$out"
}

for size in 16 24 32 48; do render "$size" "$assets/tray_icon_${size}.png"; done
render 64 "$assets/tray_icon.png"
for size in 16 24 32 48 64 256; do render "$size" "$work/ico_${size}.png"; done
convert "$work"/ico_16.png "$work"/ico_24.png "$work"/ico_32.png "$work"/ico_48.png \
  "$work"/ico_64.png "$work"/ico_256.png "$root/src/host/resources/vyr_vpn.ico"
echo "icons written"
