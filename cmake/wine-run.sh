#!/usr/bin/env bash
# Runs one Windows test binary under Wine with a private prefix inside the build tree.
# The prefix is created once, under a lock, so parallel CTest runs share it.
# With --needs-display first, the binary opens real Win32 windows: without a display it is not run
# and CTest reports it as skipped (exit code 77) instead of each test skipping itself silently.
# Every Wine process of one run must see the same DISPLAY, since the first one starts the shared
# wineserver and later ones inherit its display (scripts/test starts one Xvfb for the whole run).
set -u
if [ "${1:-}" = "--needs-display" ]; then
  shift
  if [ -z "${DISPLAY:-}" ]; then
    echo "wine-run: $(basename "$1") opens windows and DISPLAY is not set: not run" >&2
    exit 77
  fi
fi
exe=$1; shift
build_dir=${KORVIX_WINE_BUILD_DIR:-}
if [ -z "$build_dir" ]; then
  d=$(cd "$(dirname "$exe")" && pwd)
  while [ "$d" != "/" ] && [ ! -f "$d/CMakeCache.txt" ]; do d=$(dirname "$d"); done
  build_dir=$d
fi
export WINEPREFIX="$build_dir/wine.wineprefix"
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-"mscoree,mshtml="}
(
  flock 9
  if [ ! -f "$WINEPREFIX/.korvix-ready" ]; then
    mkdir -p "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.korvix-ready"
  fi
) 9>"$build_dir/wine.lock"
exec wine "$exe" "$@"
