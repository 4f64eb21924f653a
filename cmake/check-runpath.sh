#!/usr/bin/env bash
# Every program and library named must carry exactly one run path, "$ORIGIN", and no older
# RPATH entry: check-runpath.sh FILE...
set -uo pipefail
status=0
for f in "$@"; do
  if [ ! -f "$f" ]; then
    echo "FAIL $f: not built"
    status=1
    continue
  fi
  paths=$(readelf -d "$f" | sed -n 's/.*(\(RPATH\|RUNPATH\)).*\[\(.*\)\]/\1 \2/p')
  if [ "$paths" = 'RUNPATH $ORIGIN' ]; then
    echo "PASS $(basename "$f"): RUNPATH \$ORIGIN"
  else
    echo "FAIL $(basename "$f"): ${paths:-no run path}"
    status=1
  fi
done
exit $status
