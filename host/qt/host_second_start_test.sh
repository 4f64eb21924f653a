#!/usr/bin/env bash
# The real program under a virtual display: a second start brings the first forward (its window
# mapped and visible) and ends with exit code 1; the start-up log records both starts. Both run
# for the test API environment against a server on the loopback of a network namespace of their
# own in which nothing listens, so that no request or name look-up leaves the machine.
set -u
korvix=$1
if [ -z "${KORVIX_SECOND_START_INSIDE:-}" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    exec unshare --net env KORVIX_SECOND_START_INSIDE=1 bash "$0" "$@"
  fi
  exec unshare --net --map-root-user env KORVIX_SECOND_START_INSIDE=1 bash "$0" "$@" ||
    { echo "SKIP: no network namespace here"; exit 77; }
fi
ip link set lo up 2>/dev/null
work=$(mktemp -d)
first=""
trap '[ -n "$first" ] && kill "$first" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
mkdir -m 700 "$work/run" "$work/home"
export XDG_RUNTIME_DIR=$work/run XDG_STATE_HOME=$work/state XDG_DATA_HOME=$work/data \
  XDG_CONFIG_HOME=$work/config HOME=$work/home
export KORVIX_API_ENV=test KORVIX_API_BASE_URL=https://127.0.0.1:9/v1/
unset APPDATA KORVIX_DEV_CA_FILE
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
shown=""
for _ in $(seq 50); do
  shown=$(xdotool search --onlyvisible --pid "$first" 2>/dev/null | head -n 1)
  [ -n "$shown" ] && break
  sleep 0.1
done
[ -n "$shown" ] || { echo "the first instance's window is not mapped"; exit 1; }
[ "$(xwininfo -id "$shown" | sed -n 's/^ *Map State: //p')" = IsViewable ] ||
  { echo "the first instance's window is not viewable"; xwininfo -id "$shown"; exit 1; }
echo "second start: exit 1, first instance's window brought forward (mapped, viewable)"
