#!/usr/bin/env bash
# CPU used by the home screen while connected through the Hysteria engine double, against an idle
# event loop measured in the same run (see home_cpu.cpp). Needs a build with the tests.
#   bench/home_cpu/run.sh [build-dir] [--seconds N]      (default: build, 60 s)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=build
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then BUILD=$1; shift; fi
[ -f "$BUILD/build.ninja" ] || cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$BUILD" --target bench_home_cpu hysteria_double >/dev/null
"$BUILD/out/bench_home_cpu" "$@"
