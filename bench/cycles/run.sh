#!/usr/bin/env bash
# 1,000 connect/disconnect cycles alternating Hysteria 2 and VLESS (see the program). Runs as root
# in a private network and process namespace, where the Xray engine double holds a real TUN
# adapter; loopback only.
#   bench/cycles/run.sh [build-dir]      (default: build); CYCLES (default 1000)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j2 --target bench_cycles >/dev/null
unshare -n -p -f --mount-proc bash -c 'ip link set lo up; "$0" "$1"' "$BUILD/out/bench_cycles" "$BUILD/out"
