#!/usr/bin/env bash
# Download + verification of a 100 MB installer from the local HTTPS update server (devserver):
# the client's update controller (bench_update_download) against curl + sha256sum of the same
# file in the same run. Median of RUNS (default 5) each, after one warm-up each; prints both
# times, the ratio (goal <= 1.1) and the client's peak RSS growth during the download (goal < 8 MiB).
#   bench/update_download/run.sh [build-dir]      (default: build; relative to the source tree)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
RUNS=${RUNS:-5}
SIZE_MB=${SIZE_MB:-100}
[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target devserver bench_update_download >/dev/null

WORK=$(mktemp -d)
DEVSERVER=
cleanup() {
  if [ -n "$DEVSERVER" ]; then kill "$DEVSERVER" 2>/dev/null || true; wait "$DEVSERVER" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

head -c $((SIZE_MB * 1000 * 1000)) /dev/urandom > "$WORK/installer.bin"
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$BUILD/out/devserver" --port "$PORT" --state-dir "$WORK/state" --update-installer "$WORK/installer.bin" \
  --update-query "" >"$WORK/devserver.log" 2>&1 &
DEVSERVER=$!
for _ in $(seq 100); do
  grep -q "listening on" "$WORK/devserver.log" 2>/dev/null && break
  sleep 0.1
done
BASE="https://127.0.0.1:$PORT"
MANIFEST="$BASE/linux/tester/linux.json"
INSTALLER_URL=$(grep -o '"installer_url":"[^"]*"' <(curl -s --cacert "$WORK/state/ca.pem" "$MANIFEST") | cut -d'"' -f4)
EXPECTED=$(sha256sum "$WORK/installer.bin" | cut -d' ' -f1)

now_ms() { date +%s%3N; }
median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

client_once() {
  rm -rf "$WORK/dl"; mkdir -p "$WORK/dl"
  "$BUILD/out/bench_update_download" "$MANIFEST" "$WORK/state/ca.pem" "$WORK/dl" > "$WORK/client.out"
  cat "$WORK/client.out"
}
curl_once() {
  rm -f "$WORK/curl.bin"
  local start end digest
  start=$(now_ms)
  curl -s --fail --cacert "$WORK/state/ca.pem" -o "$WORK/curl.bin" "$INSTALLER_URL"
  digest=$(sha256sum "$WORK/curl.bin" | cut -d' ' -f1)
  end=$(now_ms)
  [ "$digest" = "$EXPECTED" ] || { echo "curl digest mismatch" >&2; exit 1; }
  echo $((end - start))
}

client_once >/dev/null; curl_once >/dev/null   # warm-up
: > "$WORK/client_ms"; : > "$WORK/curl_ms"; : > "$WORK/growth_kb"
for _ in $(seq "$RUNS"); do
  out=$(client_once)
  echo "$out" | awk '/elapsed-ms/ {print $2}' >> "$WORK/client_ms"
  echo "$out" | awk '/rss-before-kb/ {b=$2} /peak-rss-kb/ {p=$2} END {print p-b}' >> "$WORK/growth_kb"
  curl_once >> "$WORK/curl_ms"
done
CLIENT=$(median < "$WORK/client_ms")
CURL=$(median < "$WORK/curl_ms")
GROWTH=$(sort -n "$WORK/growth_kb" | tail -1)
echo "installer: ${SIZE_MB} MB over HTTPS from 127.0.0.1 (median of $RUNS)"
echo "client download+verify: ${CLIENT} ms"
echo "curl + sha256sum:       ${CURL} ms"
awk -v c="$CLIENT" -v b="$CURL" 'BEGIN {printf "ratio: %.2fx (goal <= 1.10)\n", c / b}'
awk -v g="$GROWTH" 'BEGIN {printf "client peak RSS growth (max of runs): %.1f MiB (goal < 8)\n", g / 1024}'
