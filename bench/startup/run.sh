#!/usr/bin/env bash
# Start-up cost of vyr_vpn showing the start-up error screen, against a bare Qt Quick Controls
# window: time from process start to the first frame and peak RSS, median of 5 runs each (after
# one warm-up run each), printed with their ratios. Runs under Xvfb when there is no display.
#   bench/startup/run.sh [build-dir]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
RUNS=${RUNS:-5}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1400x800x24" "$0" "$@"
fi
[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target vyr_vpn app bench_bare_window >/dev/null

HOME_DIR=$(mktemp -d)  # no config.json anywhere: vyr_vpn shows the start-up error screen
trap 'rm -rf "$HOME_DIR"' EXIT

# Prints "<µs to first frame> <peak RSS KiB>" for one run of the given program.
measure() {
  local start output frame rss
  start=$(date +%s%6N)
  output=$(env OVRIN_FIRST_FRAME_PROBE=1 LOCALAPPDATA="$HOME_DIR" OVRIN_ELEVATION_ATTEMPT=1 "$@" 2>/dev/null || true)
  frame=$(awk '/^first-frame-epoch-us/ {print $2}' <<<"$output")
  rss=$(awk '/^peak-rss-kb/ {print $2}' <<<"$output")
  if [ -z "$frame" ] || [ -z "$rss" ]; then
    echo "no first frame from $1 (is port 57432 taken by a running client?)" >&2
    exit 1
  fi
  echo "$((frame - start)) $rss"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

APP="$BUILD/out/vyr_vpn"
BARE="$BUILD/out/bench_bare_window"
measure "$APP" >/dev/null
measure "$BARE" >/dev/null
app_runs=(); bare_runs=()
for _ in $(seq "$RUNS"); do
  app_runs+=("$(measure "$APP")")
  bare_runs+=("$(measure "$BARE")")
done
app_ms=$(printf '%s\n' "${app_runs[@]}" | awk '{print $1/1000}' | median)
bare_ms=$(printf '%s\n' "${bare_runs[@]}" | awk '{print $1/1000}' | median)
app_kb=$(printf '%s\n' "${app_runs[@]}" | awk '{print $2}' | median)
bare_kb=$(printf '%s\n' "${bare_runs[@]}" | awk '{print $2}' | median)

awk -v am="$app_ms" -v bm="$bare_ms" -v ak="$app_kb" -v bk="$bare_kb" -v n="$RUNS" 'BEGIN {
  printf "start-up benchmark, median of %d runs\n", n
  printf "  first frame: vyr_vpn %.1f ms, bare window %.1f ms, ratio %.2fx\n", am, bm, am / bm
  printf "  peak RSS:    vyr_vpn %.1f MiB, bare window %.1f MiB, ratio %.2fx\n", ak / 1024, bk / 1024, ak / bk
  printf "  goal: both ratios <= 1.25x\n"
}'
