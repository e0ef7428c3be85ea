#!/bin/sh
# Runs dpapi_check.exe under wine in a throw-away prefix. Exit 77 (ctest skip) with the reason when
# the program could not be built or wine cannot run it; never passes without the check's own "OK".
exe="$1"
if [ ! -f "$exe" ]; then
  echo "SKIP: dpapi_check.exe was not built: the mingw-w64 compiler x86_64-w64-mingw32-g++ is not installed"
  exit 77
fi
wine=$(command -v wine || command -v wine64)
if [ -z "$wine" ]; then
  echo "SKIP: wine is not installed, the Windows DPAPI wrapper cannot be run"
  exit 77
fi
prefix=$(mktemp -d "${TMPDIR:-/tmp}/ovrin-wine.XXXXXX") || exit 1
trap 'rm -rf "$prefix"' EXIT
out="$prefix.log"
trap 'rm -rf "$prefix" "$out"' EXIT
start=$(date +%s)
# No display, no Mono/Gecko installers: the first start only creates the prefix.
env -u DISPLAY WINEPREFIX="$prefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  timeout 240 "$wine" "$exe" >"$out" 2>&1
rc=$?
echo "wine run took $(( $(date +%s) - start )) s (exit $rc)"
cat "$out"
if ! grep -q "DPAPI-CHECK START" "$out"; then
  echo "SKIP: wine could not start the Windows program (exit $rc)"
  exit 77
fi
if [ $rc -eq 0 ] && grep -q "DPAPI-CHECK OK" "$out"; then
  exit 0
fi
echo "FAIL: the DPAPI check failed under wine (exit $rc)"
exit 1
