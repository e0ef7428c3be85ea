#!/usr/bin/env bash
# XrayRuntime::check on a 40 MB engine against sha256sum of the same files (see the program).
#   bench/xray_runtime/run.sh [build-dir]      (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target bench_xray_runtime xray_double xray_helper >/dev/null
"$BUILD/out/bench_xray_runtime" "$BUILD/out"
