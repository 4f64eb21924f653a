#!/usr/bin/env bash
# End-to-end lab of the engine plug-in driving the live helper: the plug-in's test host, installed
# as the host program "Korvix" beside the plug-in library, the helper and the fake proxy core,
# calls the channel "korvix_engine"; the plug-in launches, drives and retires the helper. All of it
# runs inside a network, mount and PID namespace that this script makes for itself, so nothing on
# the machine is touched and every process of the lab dies with it. No traffic leaves the lab.
#
#   plugin_e2e.sh launch|desktop_user --testhost PATH --plugin PATH --helper PATH --core PATH
#
# launch: the plug-in as root, then the desktop user's plug-in facing a root helper and impostors
# on its port. desktop_user: the host program as a desktop user, the helper elevated through the
# system's pkexec and polkitd (a system bus of the lab's own, a lab-only rule): connect,
# disconnect, a second host program, the lifeline cut, the helper killed, a refused authorization,
# with the user's runtime folder and without one (after a root helper left its record behind).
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
if [ "$mode" != launch ] && [ "$mode" != desktop_user ]; then
  echo "use: plugin_e2e.sh launch|desktop_user --testhost P --plugin P --helper P --core P" >&2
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

  # While the tunnel is up, a request to a service on loopback (a local stand-in) still gets
  # through the physical path: loopback is never pinned to the physical adapter.
  mkdir -p "$lab/www" && echo hello >"$lab/www/index.html"
  (cd "$lab/www" && exec /usr/bin/python3 -m http.server --bind 127.0.0.1 48080 >/dev/null 2>&1) &
  local web=$!
  for _ in $(seq 100); do ss -ltnH 'sport = :48080' | grep -q . && break; sleep 0.05; done
  call 'directNetworkHttp={"url":"http://127.0.0.1:48080/index.html","method":"GET","timeoutMs":5000}'
  if [[ $(line 1) == '{"method":"directNetworkHttp","success":{"bodyBytes":[104,101,108,108,111,10],"bypass":false,'*'"status":200}}' ]]; then
    pass "with the tunnel up a loopback service answers over the physical path"
  else
    fail "with the tunnel up a loopback service answers over the physical path" "[$(line 1)]"
  fi
  kill "$web" 2>/dev/null
  wait "$web" 2>/dev/null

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

# The desktop user's side of a root helper, started as pkexec starts it for that user: the
# helper claims its folder for the user and keeps its record its own; the plug-in running as the
# user reads the record and accepts the root listener that it cannot see the process of (root
# made the socket and wrote the record), but cannot end a helper it did not start. Once that
# helper is gone, a process of another user and one of the user's own listen on the recorded
# port in its place: both are refused and are sent nothing, and a launch drops the record.
desktop_uid=65534 other_uid=65533
as_desktop_user() {
  out=$(cd / && env -u APPDATA HOME=/ timeout 60 setpriv --reuid=$desktop_uid --regid=$desktop_uid --clear-groups \
    "$lab/bin/Korvix" "$@" 2>"$lab/host.stderr")
  rc=$?
}
# impostor UID PORT: a listener as UID on 127.0.0.1:PORT that counts what it is sent
# (in $lab/impostor.bytes once it has been connected to and the peer has closed).
impostor_pid=""
impostor() {
  rm -f "$lab/impostor.bytes"
  touch "$lab/impostor.bytes" && chown "$1" "$lab/impostor.bytes"
  setpriv --reuid="$1" --regid="$1" --clear-groups /usr/bin/python3 -c '
import socket, sys
s = socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(("127.0.0.1", int(sys.argv[1]))); s.listen(8)
while True:
    c, _ = s.accept(); c.settimeout(5); n = 0
    try:
        while True:
            b = c.recv(4096)
            if not b: break
            n += len(b)
    except OSError: pass
    c.close(); open(sys.argv[2], "a").write("%d\n" % n)
' "$2" "$lab/impostor.bytes" &
  impostor_pid=$!
  for _ in $(seq 100); do ss -ltnH "sport = :$2" | grep -q . && break; sleep 0.05; done
}
as_user() {
  local uid=$desktop_uid
  install -d -m 0700 -o "$uid" -g "$uid" "/run/user/$uid"
  local userdir=/run/user/$uid/korvix-xrayengine
  env -u APPDATA PKEXEC_UID=$uid "$lab/bin/korvix-divorovovu" serve </dev/null >/dev/null 2>"$lab/root-helper.stderr" &
  local root_helper=$!
  for _ in $(seq 100); do [ -s "$userdir/engine.port" ] && break; sleep 0.05; done
  if [ "$(stat -c %u:%a "$userdir" 2>/dev/null)" = "$uid:700" ] && [ "$(stat -c %u "$userdir/engine.port" 2>/dev/null)" = 0 ]; then
    pass "the root helper claims its folder for the invoking user (0700) and keeps its record root's"
  else
    fail "the root helper claims its folder for the invoking user (0700) and keeps its record root's" "$(ls -lnd "$userdir" "$userdir"/* 2>&1) $(cat "$lab/root-helper.stderr")"
  fi
  as_desktop_user status 'stop={"retireProcess":true}'
  expect_line "the user's plug-in identifies the root helper it cannot see" 1 '{"method":"status","success":"Idle"}'
  expect_line "a stop of that idle helper is answered" 2 '{"method":"stop","success":null}'
  if [ -s "$userdir/engine.port" ] && kill -0 "$root_helper" 2>/dev/null; then
    pass "a root helper the user did not start is left running with its record"
  else
    fail "a root helper the user did not start is left running with its record" "out=[$out]"
  fi
  local port
  port=$(sed -n 's/^127\.0\.0\.1://p' "$userdir/engine.port")
  kill -KILL "$root_helper" 2>/dev/null
  wait "$root_helper" 2>/dev/null
  local who
  for who in other:$other_uid own:$uid; do
    impostor "${who#*:}" "$port"
    as_desktop_user status
    sleep 0.3
    if [ "$(line 1)" = '{"method":"status","error":{"code":"ENGINE_IPC","message":"engine identity rejected"}}' ] &&
      [ "$(cat "$lab/impostor.bytes")" = 0 ]; then
      pass "a listener of the ${who%%:*} user on the recorded port is refused and sent nothing"
    else
      fail "a listener of the ${who%%:*} user on the recorded port is refused and sent nothing" \
        "[$(line 1)] bytes=[$(tr '\n' ' ' <"$lab/impostor.bytes")]"
    fi
    [ "${who%%:*}" = own ] || { kill -KILL "$impostor_pid"; wait "$impostor_pid" 2>/dev/null; }
  done
  # Without pkexec the user has no way to elevate; with it, polkit does not answer in this lab
  # (no system bus). Either way the message says so in Linux's words, the impostor's record is
  # gone and the impostor keeps running.
  as_desktop_user prepare
  if [[ $(line 1) == '{"method":"prepare","error":{"code":"ENGINE_SPAWN","message":"'@(the system refused to start the VPN engine \(pkexec: not authorized\)|pkexec is not installed \(the pkexec and polkitd packages start the engine\))'"}}' ]]; then
    pass "the user cannot start the helper without an authorization, and is told why"
  else
    fail "the user cannot start the helper without an authorization, and is told why" "[$(line 1)]"
  fi
  if [ ! -e "$userdir/engine.port" ] && kill -0 "$impostor_pid" 2>/dev/null; then
    pass "the launch drops the record an impostor holds and leaves the impostor alone"
  else
    fail "the launch drops the record an impostor holds and leaves the impostor alone" "$(ls -ln "$userdir")"
  fi
  kill -KILL "$impostor_pid" 2>/dev/null
  wait "$impostor_pid" 2>/dev/null

  # A folder of another user in the helper's place is refused, with a line that says why.
  rm -rf "$userdir"
  install -d -m 0777 -o "$other_uid" "$userdir"
  env -u APPDATA PKEXEC_UID=$uid timeout 10 "$lab/bin/korvix-divorovovu" serve </dev/null >/dev/null 2>"$lab/root-helper.stderr"
  if grep -q "per-user folder refused: folder $userdir belongs to user $other_uid" "$lab/root-helper.stderr" &&
    [ ! -e "$userdir/engine.port" ]; then
    pass "the helper refuses a per-user folder another user owns"
  else
    fail "the helper refuses a per-user folder another user owns" "$(cat "$lab/root-helper.stderr")"
  fi
  rm -rf "$userdir"
}

# The product as the desktop user runs it: the host program as that user, the helper elevated
# through the system's pkexec, polkitd and a lab-only rule (lab_polkit), with the lifeline as its
# input. A connect brings the adapter up with its address, routes and rules, a second host
# program of the user reuses the running helper, and a disconnect and the host's end leave the
# network as it was. Then the ways a helper ends under a connected tunnel: its lifeline cut (the
# host killed) and the helper killed itself; each time helper and core are gone and the next
# connect works. A refused authorization says so in Linux's words. Last, a session without the
# user's runtime folder, after a helper that root ran by hand was killed and left its record.
desktop_user() {
  lab_polkit $desktop_uid || exit 77
  local uid=$desktop_uid
  install -d -m 0700 -o "$uid" -g "$uid" "/run/user/$uid"
  local userdir=/run/user/$uid/korvix-xrayengine
  desktop_before=$(desktop_network_view)
  desktop_user_session "$userdir" ""
  desktop_user_cut host "$userdir"
  desktop_user_session "$userdir" " (after the lifeline was cut)"
  desktop_user_cut helper "$userdir"
  desktop_user_session "$userdir" " (after the helper was killed)"
  desktop_user_orphan_core "$userdir"

  lab_polkit_rule NO
  as_desktop_user prepare
  expect_line "a refused authorization is reported as such" 1 \
    '{"method":"prepare","error":{"code":"ENGINE_SPAWN","message":"'"$desktop_refused"'"}}'
  [ -z "$(lab_helper_pids)" ] || fail "no helper runs after a refused authorization" "$(lab_helper_pids)"
  # A password to ask for, and no agent to ask with: no desktop agent, and no terminal for
  # pkexec's own.
  lab_polkit_rule AUTH_ADMIN
  out=$(cd / && env -u APPDATA HOME=/ timeout 60 setsid setpriv --reuid=$desktop_uid --regid=$desktop_uid \
    --clear-groups "$lab/bin/Korvix" prepare 2>"$lab/host.stderr")
  expect_line "a password prompt that no agent can show is reported as refused" 1 \
    '{"method":"prepare","error":{"code":"ENGINE_SPAWN","message":"'"$desktop_refused"'"}}'
  lab_polkit_rule YES
  rm -rf "/run/user/$uid"

  env -u APPDATA -u PKEXEC_UID "$lab/bin/korvix-divorovovu" serve </dev/null >/dev/null \
    2>"$lab/root-helper.stderr" &
  local root_helper=$!
  local root_record
  for _ in $(seq 100); do
    root_record=$(sed -n 's/^listening .* (portfile \(.*\))$/\1/p' "$lab/root-helper.stderr")
    [ -n "$root_record" ] && [ -s "$root_record" ] && break
    sleep 0.05
  done
  kill -KILL "$root_helper" 2>/dev/null
  wait "$root_helper" 2>/dev/null
  if [ -n "$root_record" ] && [ -s "$root_record" ]; then
    pass "a killed root helper leaves its record"
  else
    fail "a killed root helper leaves its record" "$(cat "$lab/root-helper.stderr")"
  fi
  desktop_user_session "/run/korvix/$uid/korvix-xrayengine" " (no runtime folder, root's stale record)"
  if [ -s "$root_record" ]; then
    pass "root's record is left to root"
  else
    fail "root's record is left to root" "$(ls -ln "$(dirname "$root_record")" 2>&1)"
  fi
}
desktop_refused="the system refused to start the VPN engine (pkexec: not authorized)"

# The links, routes and routing rules, for comparing before and after.
desktop_network_view() {
  lab_network_view
  ip rule show
  ip -6 rule show
}

# desktop_host CALL...: the host program as the desktop user in the background ($desktop_host),
# its replies in $lab/host.stdout.
desktop_host() {
  (cd / && exec env -u APPDATA HOME=/ timeout 90 setpriv --reuid=$desktop_uid --regid=$desktop_uid \
    --clear-groups "$lab/bin/Korvix" "$@" >"$lab/host.stdout" 2>"$lab/host.stderr") &
  desktop_host=$!
}
# The host's calls for a connect that holds the tunnel a while (a probe of an address that never
# answers) before it goes on.
desktop_connect_calls=(prepare
  "start={\"opId\":\"ui-e2e-2\",\"shareUrl\":\"$share\",\"routingMode\":\"global\"}" status
  'protectedTcpProbe={"host":"192.0.2.1","port":9,"timeoutMs":6000}')
# Waits (up to SECS seconds) until the host has printed N lines.
desktop_wait_lines() {
  local _
  for _ in $(seq $(($2 * 20))); do
    [ "$(wc -l <"$lab/host.stdout")" -ge "$1" ] && return 0
    sleep 0.05
  done
  return 1
}
# Waits (up to 5 s) until no helper and no core of the install tree runs.
desktop_all_gone() {
  local _
  for _ in $(seq 100); do
    [ -z "$(lab_helper_pids)$(lab_core_pids)" ] && return 0
    sleep 0.05
  done
  return 1
}
# The tunnel as the core sets it up: the adapter's address, the default routes in the main
# table and the adapter's own, and the rule that selects that table.
desktop_tunnel_up() {
  local tun
  tun=$(ip -o link show | grep -o ' Korvix-[0-9a-f]*' | tr -d ' ' | head -n 1)
  [ -n "$tun" ] && [[ $(ip -o addr show dev "$tun") == *"inet 10.0.0.1/24"* ]] &&
    [[ $(ip route show table main) == *"default dev $tun"* ]] &&
    [[ $(ip route show table 2022) == *"default dev $tun"* ]] &&
    [[ $(ip rule show) == *"oif $tun lookup 2022"* ]]
}

# desktop_user_session USERDIR SUFFIX: connect, a second host program of the user while the
# tunnel is up, disconnect, the host's end. The helper makes the user's per-user folder at
# USERDIR; SUFFIX tells the checks of each run apart.
desktop_user_session() {
  local uid=$desktop_uid userdir=$1 suffix=$2
  desktop_host "${desktop_connect_calls[@]}" 'stop={"opId":"ui-e2e-2"}' status
  local seen helper
  seen=$(lab_helper_rights 10)
  if desktop_wait_lines 3 20 && [ "$(sed -n 3p "$lab/host.stdout")" = '{"method":"status","success":"Running"}' ]; then
    pass "the user's connect elevates the helper through pkexec and the engine runs$suffix"
  else
    fail "the user's connect elevates the helper through pkexec and the engine runs$suffix" \
      "$(cat "$lab/host.stdout" "$lab/host.stderr")"
  fi
  if [ "$seen" = "uid=0 0 0 0 stdin=fifo" ]; then
    pass "the helper runs as root through and through, with the lifeline as its input$suffix"
  else
    fail "the helper runs as root through and through, with the lifeline as its input$suffix" "[$seen]"
  fi
  if desktop_tunnel_up; then
    pass "the adapter is up with its address, routes and rule$suffix"
  else
    fail "the adapter is up with its address, routes and rule$suffix" "$(desktop_network_view)"
  fi
  helper=$(lab_helper_pids)
  as_desktop_user status
  if [ "$(line 1)" = '{"method":"status","success":"Running"}' ] && [ "$(lab_helper_pids)" = "$helper" ]; then
    pass "a second start of the user's host program reuses the running helper$suffix"
  else
    fail "a second start of the user's host program reuses the running helper$suffix" \
      "[$out] helpers=[$(lab_helper_pids)] before=[$helper]"
  fi
  wait "$desktop_host"
  rc=$?
  out=$(cat "$lab/host.stdout")
  expect_line "the user's disconnect stops the tunnel$suffix" 5 '{"method":"stop","success":null}'
  expect_line "the engine is idle$suffix" 6 '{"method":"status","success":"Idle"}'
  local parent
  parent=$(stat -c %u:%a "$(dirname "$userdir")" 2>/dev/null)
  if [ "$(stat -c %u:%a "$userdir" 2>/dev/null)" = "$uid:700" ] &&
    [[ $parent == @(0|$uid):@(7|6|5|4)@(0|1|4|5)@(0|1|4|5) ]]; then
    pass "the helper's folder is the user's own (0700) in one no other user writes$suffix"
  else
    fail "the helper's folder is the user's own (0700) in one no other user writes$suffix" \
      "$(ls -lnd "$(dirname "$userdir")" "$userdir" 2>&1 | tr '\n' ' ')"
  fi
  if desktop_all_gone && [ ! -e "$userdir/engine.port" ]; then
    pass "the root helper ends on its closed lifeline when the host ends, and deletes its record$suffix"
  else
    fail "the root helper ends on its closed lifeline when the host ends, and deletes its record$suffix" \
      "pids=[$(lab_helper_pids) $(lab_core_pids)] record=$([ -e "$userdir/engine.port" ] && echo kept || echo gone)"
  fi
  local after
  after=$(desktop_network_view)
  if [ "$desktop_before" = "$after" ]; then
    pass "the network is as it was$suffix"
  else
    fail "the network is as it was$suffix" "$(diff <(echo "$desktop_before") <(echo "$after"))"
  fi
  # Leftovers go, but for a process the calling case looks at itself ($desktop_spare).
  for p in $(lab_helper_pids) $(lab_core_pids); do [ "$p" = "$desktop_spare" ] || kill -KILL "$p"; done
}
desktop_spare=""

# desktop_user_orphan_core USERDIR: a core that outlived its helper (one whose tie to its parent
# was lost) holds the core's SOCKS port, and its record in the journal folder names it. The next
# helper ends it at its start, and the connect works; a process that only has the recorded
# number is left alone.
desktop_user_orphan_core() {
  local userdir=$1 journal=/var/lib/korvix/KorvixRecovery-v1 orphan bystander start
  printf '%s' '{"inbounds":[{"protocol":"socks","listen":"127.0.0.1","port":10808}],"outbounds":[{"tag":"proxy","protocol":"freedom"}]}' |
    "$lab/bin/xray" run -config stdin: >/dev/null 2>&1 &
  orphan=$!
  for _ in $(seq 100); do ss -ltnH "sport = :10808" | grep -q . && break; sleep 0.05; done
  if ! ss -ltnpH "sport = :10808" | grep -q "pid=$orphan,"; then
    fail "a core left running holds the core's SOCKS port" "$(ss -ltnpH)"
    return
  fi
  start=$(($(cut -d' ' -f22 "/proc/$orphan/stat") + 1))
  (umask 077 && printf '{"pid":%d,"start":%d,"program":"%s"}' "$orphan" "$start" "$lab/bin/xray" >"$journal/core.json")
  desktop_spare=$orphan
  desktop_user_session "$userdir" " (after a core outlived its helper)"
  desktop_spare=""
  if [ "$(cut -d' ' -f3 "/proc/$orphan/stat" 2>/dev/null)" = Z ] || ! kill -0 "$orphan" 2>/dev/null; then
    pass "the next helper ends the core that outlived its helper, and its record"
  else
    fail "the next helper ends the core that outlived its helper, and its record" \
      "$(ls -l /proc/$orphan/exe) $(cat "$journal/core.json" 2>&1)"
  fi
  kill -KILL "$orphan" 2>/dev/null
  wait "$orphan" 2>/dev/null

  # The same record over a process that is not that core: another program under the number.
  sleep 100000 &
  bystander=$!
  start=$(($(cut -d' ' -f22 "/proc/$bystander/stat") + 1))
  (umask 077 && printf '{"pid":%d,"start":%d,"program":"%s"}' "$bystander" "$start" "$lab/bin/xray" >"$journal/core.json")
  desktop_user_session "$userdir" " (a record naming another program)"
  if kill -0 "$bystander" 2>/dev/null && [ ! -e "$journal/core.json" ]; then
    pass "a process that is not the recorded core is left running, and the record goes"
  else
    fail "a process that is not the recorded core is left running, and the record goes" \
      "$(ls -l "$journal" 2>&1)"
  fi
  kill -KILL "$bystander" 2>/dev/null
  wait "$bystander" 2>/dev/null
}

# desktop_user_cut host|helper USERDIR: while the tunnel is up, the host program is killed (its
# lifeline cut) or the helper is; helper and core are gone within seconds and the tunnel with
# them.
desktop_user_cut() {
  local what=$1 userdir=$2
  desktop_host "${desktop_connect_calls[@]}"
  if ! desktop_wait_lines 3 20 || [ -z "$(lab_core_pids)" ]; then
    fail "a connect runs a core before the $what is killed" "$(cat "$lab/host.stdout" "$lab/host.stderr")"
    wait "$desktop_host"
    return
  fi
  if [ "$what" = host ]; then
    kill -KILL $(pgrep -P "$desktop_host") "$desktop_host" 2>/dev/null
  else
    kill -KILL $(lab_helper_pids)
  fi
  if desktop_all_gone && ! ip -o link show | grep -q ' Korvix-'; then
    pass "killing the $what while connected ends helper and core, and the adapter with them"
  else
    fail "killing the $what while connected ends helper and core, and the adapter with them" \
      "helpers=[$(lab_helper_pids)] cores=[$(lab_core_pids)] $(ip -o link show)"
  fi
  # The links and routes are as before at once; the core's routing rules for the adapter stay,
  # detached, matching nothing, until the next helper's start-up recovery (the next connect's
  # session checks the whole network again).
  local extra
  extra=$(diff <(echo "$desktop_before") <(desktop_network_view) | grep -v '^[0-9]' |
    grep -v -E '^> [0-9]+:[[:space:]]+from all oif Korvix-[0-9a-f]+ \[detached\] lookup 2022$')
  if [ -z "$extra" ]; then
    pass "once the $what is killed, links and routes are as they were (only detached rules stay)"
  else
    fail "once the $what is killed, links and routes are as they were (only detached rules stay)" "$extra"
  fi
  wait "$desktop_host" 2>/dev/null
}

case "$mode" in
  launch)
    launch
    as_user
    ;;
  desktop_user) desktop_user ;;
esac
