#!/usr/bin/env bash
# The real program under a virtual display, without a runtime folder, where another user has put
# a folder, a file or a link at the single-instance guard's place in the temporary folder: the
# entry is refused (a line on the terminal and an event in the start-up log), the guard moves to
# the user's state folder, and a second start still ends with exit code 1 after bringing the
# first forward. Then SIGTERM ends the first instance through its quit sequence, with code 0.
# Needs root to make another user's entries; runs in a network namespace of its own in which
# nothing listens, against a test API environment.
set -u
korvix=$1
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: needs root to make entries of another user"
  exit 77
fi
if [ -z "${KORVIX_GUARD_INSIDE:-}" ]; then
  exec unshare --net env KORVIX_GUARD_INSIDE=1 bash "$0" "$@"
fi
ip link set lo up 2>/dev/null
work=$(mktemp -d)
first=""
trap '[ -n "$first" ] && kill -KILL "$first" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"' EXIT
export KORVIX_API_ENV=test KORVIX_API_BASE_URL=https://127.0.0.1:9/v1/
unset APPDATA KORVIX_DEV_CA_FILE XDG_RUNTIME_DIR
failed=0
fail() { echo "FAIL $1"; failed=$((failed + 1)); }

for kind in folder file link; do
  case_dir=$work/$kind
  mkdir -p "$case_dir/tmp" "$case_dir/home"
  chmod 1777 "$case_dir/tmp"
  export TMPDIR=$case_dir/tmp XDG_STATE_HOME=$case_dir/state XDG_DATA_HOME=$case_dir/data \
    XDG_CONFIG_HOME=$case_dir/config HOME=$case_dir/home
  place=$TMPDIR/Korvix-$(id -u)
  case "$kind" in
    folder) mkdir "$place" && chown 65534:65534 "$place" ;;
    file) : >"$place" && chown 65534:65534 "$place" ;;
    link) ln -s /nonexistent "$place" && chown -h 65534:65534 "$place" ;;
  esac
  log=$XDG_STATE_HOME/Korvix/logs/startup.log
  "$korvix" >"$case_dir/first.out" 2>&1 &
  first=$!
  for _ in $(seq 100); do
    [ -S "$XDG_STATE_HOME/Korvix/instance.sock" ] && break
    sleep 0.1
  done
  if [ ! -S "$XDG_STATE_HOME/Korvix/instance.sock" ]; then
    fail "$kind: the first instance holds the guard in the state folder"
    cat "$case_dir/first.out"
    kill -KILL "$first"; wait "$first" 2>/dev/null; first=""
    continue
  fi
  grep -q "single-instance guard: $place is a $kind of user 65534.*refused; the guard is in $XDG_STATE_HOME/Korvix instead" \
    "$case_dir/first.out" || fail "$kind: the terminal names the refused $kind"
  grep -q "event=native_single_instance_refused kind=$kind owner=65534" "$log" ||
    fail "$kind: the start-up log records the refusal"
  "$korvix" >"$case_dir/second.out" 2>&1
  rc=$?
  [ "$rc" -eq 1 ] || fail "$kind: the second start ends with 1 (got $rc)"
  grep -q "event=native_single_instance_exit window_found=1" "$log" ||
    fail "$kind: the second start brought the first forward"
  kill -0 "$first" 2>/dev/null || fail "$kind: the first instance still runs"
  # Nothing of the program went into the other user's entry.
  if [ "$kind" = folder ] && [ -n "$(ls -A "$place")" ]; then fail "$kind: the foreign folder stays empty"; fi
  # SIGTERM: the quit sequence, then the program's normal end with code 0.
  kill -TERM "$first"
  rc=124
  for _ in $(seq 200); do
    if ! kill -0 "$first" 2>/dev/null; then wait "$first"; rc=$?; break; fi
    sleep 0.05
  done
  [ "$rc" -eq 0 ] || fail "$kind: SIGTERM ends the first instance with code 0 (got $rc)"
  grep -q "quit requested by SIGTERM" "$case_dir/first.out" ||
    fail "$kind: SIGTERM went through the quit sequence"
  grep -q "event=native_message_loop_exit" "$log" || fail "$kind: the event loop ended normally"
  first=""
  [ "$failed" -eq 0 ] && echo "PASS $kind of another user at the guard's place: refused, one instance"
done
[ "$failed" -eq 0 ]
