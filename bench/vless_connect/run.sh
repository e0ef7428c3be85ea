#!/usr/bin/env bash
# A VLESS connection with the doubles, split into its parts (see the program). Runs as root in a
# private network namespace, where the engine double holds a real TUN adapter; loopback only.
#   bench/vless_connect/run.sh [build-dir]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" -j2 --target bench_vless_connect xray_double xray_helper >/dev/null
unshare -n -p -f --mount-proc bash -c 'ip link set lo up; "$0" "$1"' "$BUILD/out/bench_vless_connect" "$BUILD/out"
