#!/usr/bin/env bash
# Kills a session-writing process 1,000 times (SIGKILL at random moments) and checks after each
# kill that session.json still reads as one of the two complete sessions.
#   bench/session_crash/run.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
cmake --build "$BUILD" --target session_writer test_session_crash_safety >/dev/null
OVRIN_CRASH_KILLS=${OVRIN_CRASH_KILLS:-1000} QT_QPA_PLATFORM=offscreen \
  "$BUILD/tests/test_session_crash_safety" 2>&1 | grep -E "kills in|PASS|FAIL|Totals"
