#!/usr/bin/env bash
# The real program under a virtual display: a second start brings the first forward and ends
# with exit code 1; the start-up log records both starts.
set -u
korvix=$1
work=$(mktemp -d)
trap 'kill "$first" 2>/dev/null; wait "$first" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -m 700 "$work/run"
export XDG_RUNTIME_DIR=$work/run XDG_STATE_HOME=$work/state
log=$work/state/Korvix/logs/startup.log
"$korvix" >"$work/first.out" 2>&1 &
first=$!
for _ in $(seq 100); do
  [ -S "$work/run/Korvix/instance.sock" ] && break
  sleep 0.1
done
[ -S "$work/run/Korvix/instance.sock" ] || { echo "first instance did not come up"; cat "$work/first.out"; exit 1; }
"$korvix" >"$work/second.out" 2>&1
rc=$?
[ "$rc" -eq 1 ] || { echo "second start exited $rc, want 1"; exit 1; }
grep -q "event=native_single_instance_exit window_found=1" "$log" || { echo "no window_found=1 in the log"; cat "$log"; exit 1; }
[ "$(grep -c 'event=native_launch' "$log")" -eq 2 ] || { echo "want two launch events"; cat "$log"; exit 1; }
kill -0 "$first" || { echo "the first instance ended"; exit 1; }
echo "second start: exit 1, first instance brought forward"
