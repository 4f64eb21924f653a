#!/usr/bin/env bash
# Runs one Windows test binary under Wine with a private prefix inside the build tree.
# The prefix is created once, under a lock, so parallel CTest runs share it.
set -u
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
unset DISPLAY_WINE_UNUSED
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
