#!/usr/bin/env bash
# Peak RSS of vyr_vpn showing the home screen of a signed-in device, against the bare Qt Quick
# Controls window of bench/startup: each program runs SETTLE seconds (default 6), then its peak RSS
# (VmHWM) is read; median of 5 runs each (after one warm-up run each), printed with the ratio.
# The device is signed in once through the local devserver, so the client starts on the home
# screen and talks only to 127.0.0.1. Needs a development build (OVRIN_DEVELOPMENT=ON, it trusts
# the devserver's CA) whose address lookup host is on loopback; runs under Xvfb without a display.
#   bench/home_rss/run.sh [build-dir]      (default: build-dev; relative to the source tree)
set -euo pipefail
SCRIPT=$(realpath "$0")
cd "$(dirname "$0")/../.."
BUILD=${1:-build-dev}
RUNS=${RUNS:-5}
SETTLE=${SETTLE:-6}
if [ -z "${DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1400x800x24" "$SCRIPT" "$@"
fi
[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DOVRIN_DEVELOPMENT=ON -DOVRIN_BUILD_TESTS=OFF -DOVRIN_IP_LOOKUP_HOST=127.0.0.1:9 >/dev/null
if ! grep -q '^OVRIN_DEVELOPMENT:BOOL=ON' "$BUILD/CMakeCache.txt"; then
  echo "$BUILD is not a development build: configure it with -DOVRIN_DEVELOPMENT=ON" >&2
  exit 1
fi
if ! grep -Eq '^OVRIN_IP_LOOKUP_HOST:STRING=(127\.0\.0\.1|localhost)' "$BUILD/CMakeCache.txt"; then
  echo "$BUILD looks up the public address outside this machine: configure it with -DOVRIN_IP_LOOKUP_HOST=127.0.0.1:9" >&2
  exit 1
fi
cmake --build "$BUILD" --target vyr_vpn app devserver bench_bare_window bench_activate_session >/dev/null

WORK=$(mktemp -d)
DEVSERVER=
cleanup() {
  if [ -n "$DEVSERVER" ]; then kill "$DEVSERVER" 2>/dev/null || true; wait "$DEVSERVER" 2>/dev/null || true; fi
  rm -rf "$WORK"
}
trap cleanup EXIT

# The devserver on a free loopback port; its CA stays in <build>/devserver, where the client looks.
PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
"$BUILD/out/devserver" --port "$PORT" --state-dir "$BUILD/devserver" --reset >"$WORK/devserver.log" 2>&1 &
DEVSERVER=$!
for _ in $(seq 100); do
  (exec 3<>/dev/tcp/127.0.0.1/"$PORT") 2>/dev/null && break
  sleep 0.1
done

# One signed-in device: configuration and session under $WORK, the device key beside them.
export LOCALAPPDATA="$WORK/config" XDG_DATA_HOME="$WORK/data" OVRIN_ELEVATION_ATTEMPT=1
mkdir -p "$LOCALAPPDATA/OvrinVPN" "$XDG_DATA_HOME"
printf '{"control_api_base_url": "https://127.0.0.1:%s"}\n' "$PORT" >"$LOCALAPPDATA/OvrinVPN/config.json"
CODE=$(grep -o '"OVRN-[A-Z0-9-]*"' tools/devserver/demo_provider.json | head -1 | tr -d '"')
"$BUILD/out/bench_activate_session" "$CODE"
SESSION="$LOCALAPPDATA/OvrinVPN/session.json"
[ -f "$SESSION" ] || { echo "no session after the activation" >&2; exit 1; }

# Prints the peak RSS in KiB of one run of the given program after SETTLE seconds.
measure() {
  "$@" >"$WORK/run.log" 2>&1 &
  local pid=$! rss
  sleep "$SETTLE"
  [ "$1" = "$APP" ] && import -window root "$SHOT" 2>/dev/null || true
  rss=$(awk '/^VmHWM:/ {print $2}' "/proc/$pid/status" 2>/dev/null || true)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ -z "$rss" ]; then
    echo "$1 ended before the measurement (is port 57432 taken by a running client?):" >&2
    tail -5 "$WORK/run.log" >&2
    exit 1
  fi
  echo "$rss"
}

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }

APP="$BUILD/out/vyr_vpn"
SHOT="$BUILD/bench-home-rss.png"  # what the last vyr_vpn run showed when it was measured
BARE="$BUILD/out/bench_bare_window"
measure "$APP" >/dev/null
measure "$BARE" >/dev/null
app_runs=(); bare_runs=()
for _ in $(seq "$RUNS"); do
  app_runs+=("$(measure "$APP")")
  cp "$WORK/run.log" "$WORK/app.log"
  bare_runs+=("$(measure "$BARE")")
done
[ -f "$SESSION" ] || { echo "the session is gone: vyr_vpn left the home screen" >&2; exit 1; }
app_kb=$(printf '%s\n' "${app_runs[@]}" | median)
bare_kb=$(printf '%s\n' "${bare_runs[@]}" | median)

echo "last vyr_vpn run's console (first lines), screen in $SHOT:"
head -6 "$WORK/app.log" | sed 's/^/  /'
grep -q '^\[PROFILES\] loaded' "$WORK/app.log" || { echo "vyr_vpn did not load the home screen's profile" >&2; exit 1; }
awk -v ak="$app_kb" -v bk="$bare_kb" -v n="$RUNS" -v s="$SETTLE" -v all_a="${app_runs[*]}" -v all_b="${bare_runs[*]}" 'BEGIN {
  printf "home screen RSS benchmark, median of %d runs, read after %d s\n", n, s
  printf "  peak RSS: vyr_vpn (home screen) %.1f MiB, bare window %.1f MiB, ratio %.2fx\n", ak / 1024, bk / 1024, ak / bk
  printf "  runs (KiB): vyr_vpn %s; bare window %s\n", all_a, all_b
  printf "  goal: ratio <= 1.25x\n"
}'
