#!/usr/bin/env bash
# Kills writers of every persisted file kind with SIGKILL at random moments (1,000 kills per kind
# unless OVRIN_CRASH_KILLS says otherwise) and prints, per kind, how many kills left the old or
# the new content, how many neither (must be 0), and how long it took.
#   bench/crash_writes/run.sh [build-dir]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${1:-build}
cmake --build "$BUILD" --target test_crash_safe_writes >/dev/null
OVRIN_CRASH_KILLS=${OVRIN_CRASH_KILLS:-1000} QT_QPA_PLATFORM=offscreen \
  "$BUILD/tests/test_crash_safe_writes" 2>&1 | grep -E "kills in|PASS|FAIL|Totals"
