#!/usr/bin/env bash
# End-to-end lab of the engine plug-in driving the live helper: the plug-in's test host, installed
# as the host program "Korvix" beside the plug-in library, the helper and the fake proxy core,
# calls the channel "korvix_engine"; the plug-in launches, drives and retires the helper. All of it
# runs inside a network, mount and PID namespace that this script makes for itself, so nothing on
# the machine is touched and every process of the lab dies with it. No traffic leaves the lab.
#
#   plugin_e2e.sh launch --testhost PATH --plugin PATH --helper PATH --core PATH
#
# Then the desktop user's side of a root helper (its folder and record given to the user, the
# user's plug-in facing a root listener it cannot identify).
#
# Each check prints "PASS <name>" or "FAIL <name>: <why>"; the run ends with "N passed, N failed"
# and exits 1 when anything failed, 77 when it cannot run here (not root).
set -uo pipefail
shopt -s extglob

self=$(readlink -f "$0")
mode=${1:-}
[ $# -gt 0 ] && shift
testhost="" plugin="" helper="" core=""
while [ $# -gt 0 ]; do
  case "$1" in
    --testhost) testhost=$2; shift 2 ;;
    --plugin) plugin=$2; shift 2 ;;
    --helper) helper=$2; shift 2 ;;
    --core) core=$2; shift 2 ;;
    *) echo "plugin_e2e: unknown argument $1" >&2; exit 64 ;;
  esac
done
if [ "$mode" != launch ]; then
  echo "use: plugin_e2e.sh launch --testhost P --plugin P --helper P --core P" >&2
  exit 64
fi
source "$(dirname "$self")/lab.sh"
lab_preflight plugin_e2e "plug-in lab" "$testhost" "$plugin" "$helper" "$core"

# The lab's own namespaces (lab.sh).
if [ -z "${KORVIX_E2E_INSIDE:-}" ]; then
  for f in testhost plugin helper core; do printf -v "$f" '%s' "$(readlink -f "${!f}")"; done
  lab_enter "$self" "$mode" --testhost "$testhost" --plugin "$plugin" --helper "$helper" --core "$core"
fi

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "PASS $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1: $2"; }
finish() {
  [ -n "$lab_peer_pid" ] && kill -KILL "$lab_peer_pid" 2>/dev/null
  wait 2>/dev/null
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}
trap finish EXIT
trap 'echo "plugin_e2e: interrupted"; failed=$((failed + 1)); exit 1' INT TERM HUP

# The programs may lie under the machine's /tmp, which the lab's own hides: held open first.
exec 3<"$testhost" 4<"$plugin" 5<"$helper" 6<"$core"
lab_mounts
lab_uplink

# The test host under the host program's name, the library beside it.
lab_tree
lab_put 3 "$lab/bin/Korvix" 0755
lab_put 4 "$lab/bin/$(basename "$plugin")" 0644
lab_put 5 "$lab/bin/korvix-divorovovu" 0755
lab_put 6 "$lab/bin/xray" 0755
exec 3<&- 4<&- 5<&- 6<&-
lab_assets
install -d -m 0700 "$lab/appdata" "$lab/home"
export APPDATA=$lab/appdata HOME=$lab/home
unset XPC_SERVICE_NAME PKEXEC_UID
record=$APPDATA/korvix-xrayengine/engine.port

uuid=5b3c1f0e-8d2a-4c6b-9e7f-1a2b3c4d5e6f
share="vless://$uuid@203.0.113.10:443?encryption=none&security=tls&sni=example.com&type=ws&path=%2Fws#node"

# call CALL...: one run of the host program; its reply lines in $out, its exit status in $rc.
out="" rc=0
call() {
  out=$(timeout 120 "$lab/bin/Korvix" "$@" 2>"$lab/host.stderr")
  rc=$?
}
line() { sed -n "$1p" <<<"$out"; }
expect_line() { # name number expected
  if [ "$(line "$2")" = "$3" ]; then pass "$1"; else fail "$1" "rc=$rc got [$(line "$2")] $(cat "$lab/host.stderr")"; fi
}

launch() {
  call status
  expect_line "status without a helper fails with the record's path and launches nothing" 1 \
    "{\"method\":\"status\",\"error\":{\"code\":\"ENGINE_IPC\",\"message\":\"missing engine.port at $record\"}}"
  [ -z "$(lab_helper_pids)" ] || fail "no helper before prepare" "$(lab_helper_pids)"

  call prepare
  expect_line "prepare launches the helper and answers null" 1 '{"method":"prepare","success":null}'
  local pid
  pid=$(lab_helper_pids)
  if [ -n "$pid" ] && [ "$(wc -w <<<"$pid")" -eq 1 ] && [[ $(cat "$record" 2>/dev/null) == 127.0.0.1:+([0-9]) ]] &&
    [ "$(readlink "/proc/$pid/fd/0")" = /dev/null ] &&
    [ "$(cut -d' ' -f6 "/proc/$pid/stat")" = "$pid" ]; then
    pass "one helper runs detached (own session, standard input on /dev/null) and wrote its record"
  else
    fail "one helper runs detached (own session, standard input on /dev/null) and wrote its record" \
      "pids=[$pid] record=[$(cat "$record" 2>/dev/null)]"
  fi

  # The host program has exited; the next one finds the running helper and starts no other.
  call prepare "start={\"opId\":\"ui-e2e-1\",\"shareUrl\":\"$share\",\"routingMode\":\"global\",\"diagnosticLogs\":true}" status
  expect_line "a second prepare reuses the running helper" 1 '{"method":"prepare","success":null}'
  expect_line "start with a VLESS link answers null" 2 '{"method":"start","success":null}'
  expect_line "status answers Running" 3 '{"method":"status","success":"Running"}'
  if [ "$(lab_helper_pids)" = "$pid" ] && ip -o link show | grep -q ' Korvix-'; then
    pass "the same helper runs the tunnel"
  else
    fail "the same helper runs the tunnel" "pids=[$(lab_helper_pids)] $(ip -o link show)"
  fi
  if grep -qiF -e "$uuid" -e "$share" "$lab/host.stderr"; then
    fail "the host's output holds no share link" "$(cat "$lab/host.stderr")"
  else
    pass "the host's output holds no share link"
  fi

  call diagnosticLogs
  if [[ $(line 1) == '{"method":"diagnosticLogs","success":"Windows engine state=Running\n'* ]] &&
    ! grep -qiF "$uuid" <<<"$out"; then
    pass "diagnosticLogs relays the helper's redacted diagnostics"
  else
    fail "diagnosticLogs relays the helper's redacted diagnostics" "$(head -c 400 <<<"$out")"
  fi

  call 'stop={"opId":"ui-e2e-1","retireProcess":true}' status
  expect_line "stop with retireProcess answers null" 1 '{"method":"stop","success":null}'
  local gone=1
  for _ in $(seq 100); do
    [ -z "$(lab_helper_pids)" ] && { gone=0; break; }
    sleep 0.05
  done
  if [ "$gone" -eq 0 ] && [ ! -e "$record" ] && ! ip -o link show | grep -q ' Korvix-'; then
    pass "the helper is ended, its record deleted and its adapter gone"
  else
    fail "the helper is ended, its record deleted and its adapter gone" \
      "pids=[$(lab_helper_pids)] record=$([ -e "$record" ] && echo kept || echo gone)"
  fi
  expect_line "status afterwards finds no helper" 2 \
    "{\"method\":\"status\",\"error\":{\"code\":\"ENGINE_IPC\",\"message\":\"missing engine.port at $record\"}}"

  # A stale record of a helper that was killed: the next prepare deletes it and starts anew.
  call prepare
  pid=$(lab_helper_pids)
  kill -KILL "$pid" 2>/dev/null
  for _ in $(seq 100); do [ -d "/proc/$pid" ] || break; sleep 0.05; done
  call prepare
  local second
  second=$(lab_helper_pids)
  if [ "$(line 1)" = '{"method":"prepare","success":null}' ] && [ -n "$second" ] && [ "$second" != "$pid" ]; then
    pass "a killed helper's stale record is replaced by a new helper"
  else
    fail "a killed helper's stale record is replaced by a new helper" "out=[$out] old=$pid new=[$second]"
  fi
  call 'stop={"retireProcess":true}'
  expect_line "the second helper retires as well" 1 '{"method":"stop","success":null}'
}

# The desktop user's side of a root helper: the helper, started as pkexec starts it for that
# user, gives its folder and record to the user; the plug-in running as the user reads the
# record, refuses the root listener that it cannot identify (it may not see which process owns
# it) without ending it or dropping its record, and once that helper is gone removes the stale
# record itself.
as_user() {
  local uid=65534
  install -d -m 0700 -o "$uid" -g "$uid" "/run/user/$uid"
  local userdir=/run/user/$uid/korvix-xrayengine
  env -u APPDATA PKEXEC_UID=$uid "$lab/bin/korvix-divorovovu" serve </dev/null >/dev/null 2>"$lab/root-helper.stderr" &
  local root_helper=$!
  for _ in $(seq 100); do [ -s "$userdir/engine.port" ] && break; sleep 0.05; done
  if [ "$(stat -c %u "$userdir" 2>/dev/null)" = "$uid" ] && [ "$(stat -c %u "$userdir/engine.port" 2>/dev/null)" = "$uid" ]; then
    pass "the root helper gives its folder and record to the invoking user"
  else
    fail "the root helper gives its folder and record to the invoking user" "$(ls -ln "$userdir" 2>&1) $(cat "$lab/root-helper.stderr")"
  fi
  as_desktop_user() {
    out=$(cd / && env -u APPDATA HOME=/ timeout 60 setpriv --reuid=$uid --regid=$uid --clear-groups \
      "$lab/bin/Korvix" "$@" 2>"$lab/host.stderr")
    rc=$?
  }
  as_desktop_user status 'stop={"retireProcess":true}'
  expect_line "the user's plug-in reads the record and refuses the unidentified root listener" 1 \
    '{"method":"status","error":{"code":"ENGINE_IPC","message":"engine identity rejected"}}'
  expect_line "a stop that cannot retire it says so" 2 \
    '{"method":"stop","error":{"code":"ENGINE_IPC","message":"engine identity rejected"}}'
  if [ -s "$userdir/engine.port" ] && kill -0 "$root_helper" 2>/dev/null; then
    pass "the unidentified root helper and its record are left as they are"
  else
    fail "the unidentified root helper and its record are left as they are" "out=[$out]"
  fi
  kill -KILL "$root_helper" 2>/dev/null
  wait "$root_helper" 2>/dev/null
  # Without pkexec the user has no way to elevate; with it, no agent answers in the lab.
  as_desktop_user prepare
  if [ -x /usr/bin/pkexec ]; then
    if [[ $(line 1) == '{"method":"prepare","error":{"code":"ENGINE_SPAWN","message":"engine elevation '@(failed|cancelled)'"}}' ]]; then
      pass "the user cannot start the helper without an answered prompt"
    else
      fail "the user cannot start the helper without an answered prompt" "[$(line 1)]"
    fi
  else
    expect_line "a standard user cannot start the helper" 1 \
      '{"method":"prepare","error":{"code":"ENGINE_SPAWN","message":"Windows VPN requires an administrator account"}}'
  fi
  if [ ! -e "$userdir/engine.port" ]; then
    pass "the user's plug-in removes the dead helper's record"
  else
    fail "the user's plug-in removes the dead helper's record" "$(ls -ln "$userdir")"
  fi
}

# The prompt and the lifeline across the privilege boundary: the plug-in runs as the desktop
# user, the lab's stand-in for the system's pkexec (over /usr/bin through an overlay that only the
# lab sees) becomes root through a set-user-id shell and runs the helper, whose standard input is
# the plug-in's lifeline. The user's plug-in cannot identify the root listener, so its polls fail;
# its stop closes the lifeline and the helper ends on its own.
prompt_as_user() {
  local uid=65534
  local userdir=/run/user/$uid/korvix-xrayengine
  install -d -m 0755 "$lab/usr-bin" "$lab/usr-bin-work"
  if ! mount -t overlay korvix-e2e-usr-bin \
    -o "lowerdir=/usr/bin,upperdir=$lab/usr-bin,workdir=$lab/usr-bin-work" /usr/bin 2>/dev/null; then
    echo "note: no overlay file system here; the prompt run is skipped"
    return
  fi
  install -m 4755 -o root -g root /bin/bash "$lab/rootsh"
  cat >/usr/bin/pkexec <<EOS
#!$lab/rootsh -p
[ "\$1" = --disable-internal-agent ] || exit 127
PKEXEC_UID=\$(id -ru) exec env -u APPDATA PKEXEC_UID=\$(id -ru) "\$2" "\$3"
EOS
  chmod 0755 /usr/bin/pkexec
  rm -f "$userdir/engine.port"
  (cd / && exec env -u APPDATA HOME=/ timeout 90 setpriv --reuid=$uid --regid=$uid --clear-groups \
    "$lab/bin/Korvix" prepare 'stop={"retireProcess":true}' >"$lab/host.stdout" 2>"$lab/host.stderr") &
  local host=$!
  # While the user's plug-in polls, the helper runs with root's rights and reads a pipe.
  local seen="" p
  for _ in $(seq 100); do
    p=$(lab_helper_pids)
    if [ -n "$p" ]; then
      seen="euid=$(awk '/^Uid:/ {print $3}' "/proc/$p/status") stdin=$(stat -L -c %F "/proc/$p/fd/0" 2>/dev/null)"
      break
    fi
    sleep 0.05
  done
  wait "$host"
  rc=$?
  out=$(cat "$lab/host.stdout")
  if [ "$seen" = "euid=0 stdin=fifo" ]; then
    pass "the stand-in prompt runs the helper as root with the lifeline as its input"
  else
    fail "the stand-in prompt runs the helper as root with the lifeline as its input" "[$seen]"
  fi
  expect_line "the prompt starts the helper as root, which the user's plug-in cannot identify" 1 \
    '{"method":"prepare","error":{"code":"ENGINE_SPAWN","message":"engine started but portfile/status not ready"}}'
  expect_line "its stop closes the lifeline" 2 '{"method":"stop","success":null}'
  local gone=1
  for _ in $(seq 100); do
    [ -z "$(lab_helper_pids)" ] && { gone=0; break; }
    sleep 0.05
  done
  if [ "$gone" -eq 0 ] && [ ! -e "$userdir/engine.port" ]; then
    pass "the root helper ends on its closed lifeline and deletes its record"
  else
    fail "the root helper ends on its closed lifeline and deletes its record" \
      "pids=[$(lab_helper_pids)] record=$([ -e "$userdir/engine.port" ] && echo kept || echo gone)"
  fi
  for p in $(lab_helper_pids); do kill -KILL "$p"; done
  umount /usr/bin
}

launch
as_user
prompt_as_user
