#!/usr/bin/env bash
# End-to-end lab of the engine helper: the live helper, the fake proxy core and a stand-in host
# program, run inside a network, mount and PID namespace that this script makes for itself.
# Nothing on the machine is touched: /tmp, /run and the machine-wide journal folder are fresh
# tmpfs mounts that only the lab sees, the uplink is a veth pair whose far end lies in a second
# namespace of the lab, and every process of the lab dies with it. No traffic leaves the lab:
# the node's address is a TEST-NET one and the fake core connects nowhere.
#
#   helper_e2e.sh lifecycle|recovery|all|demo --helper PATH --short-helper PATH --core PATH
#                 --client PATH
#
# lifecycle: version; the endpoint record; a client of another name, or one that others may
#            write, refused; status, prepare, start, status, reload and stop, with the
#            namespace's network back as it was; SIGINT; the packaged "data" folder layout.
# recovery:  SIGKILL during a run; a stale record refused; start-up recovery restoring the
#            network; a start overrunning the (shortened) deadline.
# demo:      the connect and disconnect flow, printing every command and reply.
#
# Each check prints "PASS <name>" or "FAIL <name>: <why>"; the run ends with the line
# "N passed, N failed" and exits 1 when anything failed, 77 when it cannot run here (not root).
set -uo pipefail
shopt -s extglob

self=$(readlink -f "$0")
mode=${1:-}
[ $# -gt 0 ] && shift
helper="" short_helper="" core="" client=""
while [ $# -gt 0 ]; do
  case "$1" in
    --helper) helper=$2; shift 2 ;;
    --short-helper) short_helper=$2; shift 2 ;;
    --core) core=$2; shift 2 ;;
    --client) client=$2; shift 2 ;;
    *) echo "helper_e2e: unknown argument $1" >&2; exit 64 ;;
  esac
done
case "$mode" in
  lifecycle | recovery | all | demo) ;;
  *)
    echo "use: helper_e2e.sh lifecycle|recovery|all|demo --helper P --short-helper P --core P --client P" >&2
    exit 64
    ;;
esac

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the helper lab needs root (network and mount namespaces, a TUN adapter)"
  exit 77
fi
for f in "$helper" "$core" "$client"; do
  if [ -z "$f" ] || [ ! -x "$f" ]; then
    echo "helper_e2e: missing program: '${f}'" >&2
    exit 64
  fi
done
if [ "$mode" = recovery ] || [ "$mode" = all ]; then
  if [ -z "$short_helper" ] || [ ! -x "$short_helper" ]; then
    echo "helper_e2e: missing program: --short-helper '${short_helper}'" >&2
    exit 64
  fi
fi
for tool in unshare ip mount; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
if [ ! -c /dev/net/tun ]; then
  echo "SKIP: /dev/net/tun is not available"
  exit 77
fi

# Step into the lab's own namespaces. The new PID namespace makes this script its first process:
# when it ends, for whatever reason, the kernel ends every process of the lab, and with them
# both network namespaces. --kill-child does the same when unshare itself is killed (a CTest
# time-out).
if [ -z "${KORVIX_E2E_INSIDE:-}" ]; then
  for f in helper short_helper core client; do
    [ -n "${!f}" ] && printf -v "$f" '%s' "$(readlink -f "${!f}")"
  done
  exec unshare --net --mount --pid --fork --mount-proc --propagation private --kill-child \
    env KORVIX_E2E_INSIDE=1 bash "$self" "$mode" --helper "$helper" \
    ${short_helper:+--short-helper "$short_helper"} --core "$core" --client "$client"
fi

# ---------------------------------------------------------------------------------------------
# Inside the lab.

passed=0
failed=0
demo=0
[ "$mode" = demo ] && demo=1
pids=()     # every background process the lab started
peer_pid="" # the process holding the uplink's far namespace

pass() {
  passed=$((passed + 1))
  [ "$demo" = 1 ] || echo "PASS $1"
}
fail() {
  failed=$((failed + 1))
  echo "FAIL $1: $2"
}
check() { # name command...: passes when the command succeeds
  local name=$1
  shift
  if "$@"; then pass "$name"; else fail "$name" "$*"; fi
}

cleanup() {
  local p
  for p in "${pids[@]}" $peer_pid; do
    kill -KILL "$p" 2>/dev/null
  done
  wait 2>/dev/null
}
finish() {
  cleanup
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}
trap finish EXIT
trap 'echo "helper_e2e: interrupted"; failed=$((failed + 1)); exit 1' INT TERM HUP

# Private file systems: the lab's own /tmp (its install tree and records), /run (the helper's
# prepare clears a marker in /var/run; /run/user; and no view of systemd-resolved, which lives in
# the machine's network namespace and would take the lab's interface numbers for the machine's
# own), the machine-wide journal folder, and a sysfs that shows the lab's interfaces.
# The programs may lie under the machine's /tmp, which the lab's own hides: hold them open.
exec 3<"$helper" 4<"$core" 5<"$client"
[ -n "$short_helper" ] && exec 6<"$short_helper"
mount -t tmpfs -o mode=1777 korvix-e2e-tmp /tmp || exit 1
mount -t tmpfs -o mode=0755 korvix-e2e-run /run || exit 1
mkdir -m 0755 /run/user
if [ -d /var/run ] && [ ! -L /var/run ]; then
  mount -t tmpfs -o mode=0755 korvix-e2e-var-run /var/run || exit 1
fi
if [ -d /var/lib/korvix ]; then
  mount -t tmpfs -o mode=0755 korvix-e2e-var /var/lib/korvix || exit 1
else
  mount -t tmpfs -o mode=0755 korvix-e2e-var /var/lib || exit 1
  mkdir -m 0755 /var/lib/korvix
fi
mount -t sysfs korvix-e2e-sys /sys || exit 1

# The uplink: a veth pair, its far end (the "gateway") in a second namespace of the lab, with a
# default route through it so that the helper finds a physical outbound interface.
sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0 2>/dev/null
ip link set lo up
unshare --net sleep 100000 &
peer_pid=$!
for _ in $(seq 50); do
  [ "$(readlink /proc/$peer_pid/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break
  sleep 0.02
done
ip link add lab0 type veth peer name lab1 || exit 1
ip link set lab1 netns "$peer_pid" || exit 1
ip addr add 10.231.0.2/24 dev lab0
ip -6 addr add fd00:e2e::2/64 dev lab0 nodad
ip link set lab0 up
ip route add default via 10.231.0.1 dev lab0
nsenter -t "$peer_pid" -n sh -c 'ip link set lo up; ip addr add 10.231.0.1/24 dev lab1;
  ip -6 addr add fd00:e2e::1/64 dev lab1 nodad; ip link set lab1 up'
ip -6 route add default via fd00:e2e::1 dev lab0

# The install tree, owned by root and writable by nobody else, as the helper's peer check and
# core check require; the geo assets where the helper looks for them.
lab=/tmp/korvix-e2e
install -d -m 0755 "$lab" "$lab/bin" "$lab/bin/data/app_assets/assets/xray"
put() { cat <&"$1" >"$2" && chmod 0755 "$2" || { echo "helper_e2e: cannot install $2" >&2; exit 1; }; }
put 3 "$lab/bin/korvix-divorovovu"
put 4 "$lab/bin/xray"
put 5 "$lab/bin/Korvix"
cp "$lab/bin/Korvix" "$lab/bin/Other"
if [ -n "$short_helper" ]; then put 6 "$lab/korvix-divorovovu-short-deadline"; fi
exec 3<&- 4<&- 5<&- 6<&-
printf 'e2e geosite\n' >"$lab/bin/data/app_assets/assets/xray/geosite.dat"
printf 'e2e geoip\n' >"$lab/bin/data/app_assets/assets/xray/geoip.dat"
chown -R root:root "$lab"
install -d -m 0700 "$lab/appdata" "$lab/config" "$lab/home"
export APPDATA=$lab/appdata XDG_CONFIG_HOME=$lab/config HOME=$lab/home
unset XPC_SERVICE_NAME PKEXEC_UID
userdir=$APPDATA/korvix-xrayengine
record=$userdir/engine.port
journal=/var/lib/korvix/KorvixRecovery-v1

uuid=5b3c1f0e-8d2a-4c6b-9e7f-1a2b3c4d5e6f
share="vless://$uuid@203.0.113.10:443?encryption=none&security=tls&sni=example.com&type=ws&path=%2Fws#node"

net_state() {
  ip -o link show
  ip -o addr show
  ip -o route show table all
  ip -o -6 route show table all
  ip rule show
  ip -6 rule show
}

tun_link() { ip -o link show | grep -o '^[0-9]*: Korvix-[0-9a-f]*'; }

helper_pid=""
helper_err=""
# start_helper PROGRAM NAME [ENV=VALUE...]: serve in the background, standard input not a pipe.
start_helper() {
  local prog=$1 name=$2
  shift 2
  helper_err=$lab/$name.stderr
  env "$@" "$prog" serve </dev/null >"$lab/$name.stdout" 2>"$helper_err" &
  helper_pid=$!
  pids+=("$helper_pid")
}
# wait_record SECONDS: the endpoint record has appeared.
wait_record() {
  for _ in $(seq $(($1 * 20))); do
    [ -s "$record" ] && return 0
    kill -0 "$helper_pid" 2>/dev/null || return 1
    sleep 0.05
  done
  return 1
}
# wait_exit PID SECONDS: sets exit_code to the process's exit status, or "timeout".
exit_code=""
wait_exit() {
  for _ in $(seq $(($2 * 20))); do
    if ! kill -0 "$1" 2>/dev/null; then
      wait "$1" 2>/dev/null
      exit_code=$?
      return 0
    fi
    sleep 0.05
  done
  exit_code=timeout
  return 1
}
# send CLIENT LINE...: one connection from CLIENT (a name in the install tree, or a path), one
# reply line per command; the replies in $replies, the last in $reply, the client's exit status
# in $send_rc (2: closed without a reply).
reply="" replies="" send_rc=0
send() {
  local prog=$1
  shift
  local l
  if [ "$demo" = 1 ]; then for l in "$@"; do echo "> $l"; done; fi
  [[ $prog == */* ]] || prog=$lab/bin/$prog
  replies=$(timeout 60 "$prog" "$record" "$@" 2>"$lab/client.stderr")
  send_rc=$?
  reply=${replies##*$'\n'}
  if [ "$demo" = 1 ]; then
    # The diagnostics snapshot is shown decoded instead.
    if [ -n "$replies" ]; then
      printf '%s\n' "$replies" |
        sed -E 's/^/< /; s/("diagnosticLogsBase64":"[A-Za-z0-9+\/]{16})[A-Za-z0-9+\/=]*"/\1..."/'
    fi
    if [ "$send_rc" -ne 0 ]; then echo "  (client exit $send_rc: $(cat "$lab/client.stderr"))"; fi
  fi
}
# Reply matching: the helper writes keys in a fixed order, so whole-text patterns hold.
matches() { [[ $1 == $2 ]]; } # $2 is a pattern
same_net() { [ "$(net_state)" = "$1" ]; }
show_net_diff() { diff <(printf '%s\n' "$1") <(net_state) | sed 's/^/    /'; }

# ---------------------------------------------------------------------------------------------

lifecycle() {
  # version: exactly two lines on standard output, nothing on standard error.
  "$lab/bin/korvix-divorovovu" version >"$lab/version.stdout" 2>"$lab/version.stderr"
  local rc=$?
  if [ "$rc" -eq 0 ] && [ ! -s "$lab/version.stderr" ] && [ "$(wc -l <"$lab/version.stdout")" -eq 2 ] &&
    [ "$(tail -c 1 "$lab/version.stdout" | od -An -tx1 | tr -d ' ')" = 0a ] &&
    matches "$(cat "$lab/version.stdout")" $'xray_marketing=+([0-9]).+([0-9]).+([0-9])\nxray_core_module=*'; then
    pass "version prints two lines and nothing on stderr"
  else
    fail "version prints two lines and nothing on stderr" \
      "rc=$rc stdout=[$(cat "$lab/version.stdout")] stderr=[$(cat "$lab/version.stderr")]"
  fi

  start_helper "$lab/bin/korvix-divorovovu" helper1
  if wait_record 10 && matches "$(cat "$record")" '127.0.0.1:+([0-9])' &&
    [ "$(tail -c 1 "$record" | od -An -tx1 | tr -d ' ')" != 0a ] &&
    grep -qxF "listening $(cat "$record") (portfile $record)" "$helper_err"; then
    pass "serve writes engine.port with 127.0.0.1:<port>"
  else
    fail "serve writes engine.port with 127.0.0.1:<port>" \
      "record=[$(cat "$record" 2>/dev/null)] stderr=[$(cat "$helper_err")]"
    return
  fi

  # A program of another name is refused without a byte, and the helper goes on serving.
  send Other '{"cmd":"status"}'
  if [ "$send_rc" -eq 2 ] && [ -z "$replies" ]; then
    pass "a client named Other is closed with nothing written"
  else
    fail "a client named Other is closed with nothing written" \
      "exit=$send_rc replies=[$replies] $(cat "$lab/client.stderr")"
  fi

  # The host program's file must be one that only root can change.
  chmod g+w "$lab/bin/Korvix"
  send Korvix '{"cmd":"status"}'
  chmod g-w "$lab/bin/Korvix"
  if [ "$send_rc" -eq 2 ] && [ -z "$replies" ]; then
    pass "a Korvix that others may write is closed with nothing written"
  else
    fail "a Korvix that others may write is closed with nothing written" \
      "exit=$send_rc replies=[$replies] $(cat "$lab/client.stderr")"
  fi

  send Korvix '{"cmd":"status"}'
  check "status answers Idle" matches "$reply" '{"diagnosticsAvailable":true,"ok":true,"state":"Idle"@(|,"coreVersion":"*")}'

  # A cleanup marker from an earlier unclean end goes with a successful prepare.
  printf '{"reason":"unclean_shutdown"}' >"$userdir/cleanup.marker"
  send Korvix '{"cmd":"prepare"}'
  if matches "$reply" '{"ok":true,"state":"Idle"@(|,"coreVersion":"*")}' && [ ! -e "$userdir/cleanup.marker" ]; then
    pass "prepare answers Idle and clears the cleanup marker"
  else
    fail "prepare answers Idle and clears the cleanup marker" "reply=[$reply] marker=$(ls "$userdir")"
  fi

  local before
  before=$(net_state)
  send Korvix "{\"cmd\":\"start\",\"opId\":\"ui-e2e-1\",\"shareUrl\":\"$share\",\"routingMode\":\"global\",\"diagnostics\":true}"
  check "start with a VLESS link answers Running" matches "$reply" '{"ok":true,"state":"Running"}'
  if ! same_net "$before" && ip -o link show | grep -q ' Korvix-'; then
    pass "start brings up the own tunnel adapter"
  else
    fail "start brings up the own tunnel adapter" "$(ip -o link show)"
  fi
  # The core's network side, as a real core sets it up: the adapter up with the gateway address,
  # default routes through it in the main table and in a table of its own, and a rule for that
  # table naming the adapter.
  local tun
  tun=$(tun_link)
  tun=${tun##*: }
  if [ -n "$tun" ] && ip -o addr show dev "$tun" | grep -q 'inet 10.0.0.1/24' &&
    ip route show table main | grep -q "default dev $tun" &&
    ip route show table 2022 | grep -q "default dev $tun" &&
    ip -6 route show table 2022 | grep -q "default dev $tun" &&
    ip rule show | grep -q "oif $tun lookup 2022" && ip -6 rule show | grep -q "oif $tun lookup 2022"; then
    pass "the core brings up its network side on the adapter"
  else
    fail "the core brings up its network side on the adapter" \
      "tun=[$tun] $(ip -o addr show; ip route show table all; ip -6 route show table all; ip rule show)"
  fi

  send Korvix '{"cmd":"status","diagnostics":true}'
  check "status answers Running" matches "$reply" '{"diagnosticsAvailable":true,"diagnosticLogsBase64":"*","ok":true,"state":"Running"*}'
  local logs="${reply#*\"diagnosticLogsBase64\":\"}"
  logs=$(printf '%s' "${logs%%\"*}" | base64 -d 2>/dev/null)
  if matches "$logs" $'engine-diagnostics mode=sanitized\n*start op=ui-e2e-1*fakecore: started*' &&
    ! grep -qiF -e "$uuid" -e 3f0c2a8e-6b1d-4e57-9a2c-7d4e1b9f6a30 -e fake-token-7Qx9 <<<"$logs"; then
    pass "diagnostics hold the core's lines with ids and tokens redacted"
  else
    fail "diagnostics hold the core's lines with ids and tokens redacted" "$(head -c 3000 <<<"$logs")"
  fi

  # A reload keeps the journaled adapter: same index, same name.
  local tun_before
  tun_before=$(tun_link)
  send Korvix "{\"cmd\":\"reload\",\"opId\":\"ui-e2e-2\",\"shareUrl\":\"$share\"}"
  if matches "$reply" '{"ok":true,"state":"Running"}' && [ -n "$tun_before" ] &&
    [ "$(tun_link)" = "$tun_before" ]; then
    pass "reload answers Running and keeps the adapter"
  else
    fail "reload answers Running and keeps the adapter" "reply=[$reply] before=[$tun_before] after=[$(tun_link)]"
  fi

  send Korvix '{"cmd":"stop","opId":"stop-e2e-3"}'
  check "stop answers Idle" matches "$reply" '{"ok":true,"state":"Idle"}'
  if same_net "$before"; then
    pass "links, addresses, routes and rules are back as before the start"
  else
    fail "links, addresses, routes and rules are back as before the start" "$(show_net_diff "$before")"
  fi

  if grep -qiF -e "$uuid" -e "$share" "$helper_err"; then
    fail "the helper's stderr holds no share link or UUID" "$(cat "$helper_err")"
  else
    pass "the helper's stderr holds no share link or UUID"
  fi

  # A console interrupt: exit 0, record deleted, marker written into the per-user folder.
  kill -INT "$helper_pid"
  wait_exit "$helper_pid" 10
  if [ "$exit_code" = 0 ] && [ ! -e "$record" ] &&
    [ "$(cat "$userdir/cleanup.marker" 2>/dev/null)" = '{"reason":"unclean_shutdown"}' ]; then
    pass "SIGINT ends with 0, the record deleted and the unclean-shutdown marker"
  else
    fail "SIGINT ends with 0, the record deleted and the unclean-shutdown marker" \
      "exit=$exit_code record=$([ -e "$record" ] && echo kept || echo gone) marker=[$(cat "$userdir/cleanup.marker" 2>/dev/null)]"
  fi

  # The packaged layout: the helper, its core and the assets in the program's "data" folder, the
  # host program one folder up. The assets are found beside the helper and that host is served.
  local pkg=$lab/pkg
  install -d -m 0755 "$pkg" "$pkg/data" "$pkg/data/app_assets/assets/xray"
  cp -p "$lab/bin/korvix-divorovovu" "$lab/bin/xray" "$pkg/data/"
  cp -p "$lab/bin/Korvix" "$pkg/Korvix"
  cp -p "$lab/bin/data/app_assets/assets/xray/"*.dat "$pkg/data/app_assets/assets/xray/"
  rm -f "$record"
  start_helper "$pkg/data/korvix-divorovovu" helper-pkg
  wait_record 10
  send "$pkg/Korvix" '{"cmd":"status"}'
  local pkg_reply=$reply
  send Korvix '{"cmd":"status"}'
  if matches "$pkg_reply" '{"diagnosticsAvailable":true,"ok":true,"state":"Idle"*}' &&
    [ "$send_rc" -eq 2 ] && [ -z "$replies" ]; then
    pass "a helper in the data folder serves the host program above it, and only that one"
  else
    fail "a helper in the data folder serves the host program above it, and only that one" \
      "reply=[$pkg_reply] other=$send_rc stderr=[$(cat "$helper_err")]"
  fi
  kill -TERM "$helper_pid"
  wait_exit "$helper_pid" 10
}

recovery() {
  rm -f "$record" "$userdir/cleanup.marker"
  local before
  before=$(net_state)

  # A run that is killed leaves its network changes and its record behind.
  start_helper "$lab/bin/korvix-divorovovu" helper2
  wait_record 10
  send Korvix '{"cmd":"prepare"}' "{\"cmd\":\"start\",\"opId\":\"ui-e2e-4\",\"shareUrl\":\"$share\"}"
  if matches "$reply" '{"ok":true,"state":"Running"}' && [ -s "$journal/network.json" ]; then
    pass "a journaled run is up before the kill"
  else
    fail "a journaled run is up before the kill" "reply=[$reply] journal=[$(ls "$journal" 2>&1)]"
  fi
  kill -KILL "$helper_pid"
  wait "$helper_pid" 2>/dev/null
  # What the killed run left for the recovery to undo (shown, not judged: it depends on whether
  # the adapter outlives its process).
  local left
  left=$(diff <(printf '%s\n' "$before") <(net_state) | grep '^[<>]')
  echo "note: left behind by the killed run: ${left:-no network change}; journal: $(ls "$journal")"

  # A stale record: the next helper ends at once with 1 and leaves the record as it was.
  local stale stamp
  stale=$(cat "$record" 2>/dev/null)
  stamp=$(stat -c '%i %Y %s' "$record" 2>/dev/null)
  timeout 20 "$lab/bin/korvix-divorovovu" serve </dev/null >/dev/null 2>"$lab/stale.stderr"
  local rc=$?
  if [ "$rc" -eq 1 ] && [ -n "$stale" ] && [ "$(cat "$record")" = "$stale" ] &&
    [ "$(stat -c '%i %Y %s' "$record")" = "$stamp" ] && [ -s "$lab/stale.stderr" ]; then
    pass "a stale record makes the next helper exit 1 and stays untouched"
  else
    fail "a stale record makes the next helper exit 1 and stays untouched" \
      "exit=$rc record=[$(cat "$record" 2>/dev/null)] stderr=[$(cat "$lab/stale.stderr")]"
  fi

  # The next helper's start-up recovery undoes what the killed run changed.
  rm -f "$record"
  start_helper "$lab/bin/korvix-divorovovu" helper3
  wait_record 10
  send Korvix '{"cmd":"status"}'
  if matches "$reply" '{"diagnosticsAvailable":true,"ok":true,"state":"Idle"*}' &&
    [[ $reply != *recoveryPending* ]] && same_net "$before" && [ ! -e "$journal/network.json" ] &&
    ! grep -q 'network recovery unverified' "$helper_err"; then
    pass "start-up recovery restores the network after a SIGKILL"
  else
    fail "start-up recovery restores the network after a SIGKILL" \
      "reply=[$reply] stderr=[$(cat "$helper_err")] $(show_net_diff "$before")"
  fi
  kill -TERM "$helper_pid"
  wait_exit "$helper_pid" 10

  # A start that overruns the deadline ends the process with 124 and the start-timeout marker;
  # the record stays for the plug-in to clear.
  # The test build with the shortened deadline takes the helper's place in the install tree.
  rm -f "$record" "$userdir/cleanup.marker"
  install -m 0755 "$lab/korvix-divorovovu-short-deadline" "$lab/bin/korvix-divorovovu"
  start_helper "$lab/bin/korvix-divorovovu" helper4 FAKECORE_START_DELAY_MS=8000
  wait_record 10
  send Korvix '{"cmd":"prepare"}'
  send Korvix "{\"cmd\":\"start\",\"opId\":\"ui-e2e-5\",\"shareUrl\":\"$share\"}"
  local start_rc=$send_rc start_replies=$replies
  wait_exit "$helper_pid" 15
  if [ "$exit_code" = 124 ] && [ "$start_rc" -eq 2 ] && [ -z "$start_replies" ] &&
    [ "$(cat "$journal/cleanup.marker" 2>/dev/null)" = '{"reason":"start_timeout"}' ] &&
    [ -s "$record" ]; then
    pass "a start past the deadline exits 124 with the start-timeout marker"
  else
    fail "a start past the deadline exits 124 with the start-timeout marker" \
      "exit=$exit_code client=$start_rc replies=[$start_replies] journal=[$(ls "$journal" 2>&1)] marker=[$(cat "$journal/cleanup.marker" 2>/dev/null)]"
  fi
}

demo_flow() {
  echo "# lab: network namespace with uplink lab0 (10.231.0.2/24, default via 10.231.0.1)"
  echo "# install tree: $lab/bin (helper, fake core as 'xray', client as 'Korvix', geo assets)"
  echo "\$ korvix-divorovovu version"
  "$lab/bin/korvix-divorovovu" version
  echo "\$ korvix-divorovovu serve &"
  start_helper "$lab/bin/korvix-divorovovu" demo
  if ! wait_record 10; then
    fail "serve" "no endpoint record: $(cat "$helper_err")"
    return
  fi
  sed 's/^/  helper: /' "$helper_err"
  echo "# endpoint record $record: $(cat "$record")"
  echo "# connect: status, prepare, start (the node is a made-up VLESS link to a TEST-NET"
  echo "# address; the fake core opens its local inbound and sends nothing anywhere)"
  send Korvix '{"cmd":"status"}'
  send Korvix '{"cmd":"prepare"}'
  send Korvix "{\"cmd\":\"start\",\"opId\":\"ui-demo-1\",\"shareUrl\":\"$share\",\"routingMode\":\"global\"}"
  check "connected" matches "$reply" '{"ok":true,"state":"Running"}'
  echo "# the namespace while connected:"
  ip -o link show | sed 's/^/  /'
  ip -o route show table all | grep -v -E ' (local|broadcast) ' | sed 's/^/  /'
  send Korvix '{"cmd":"status","diagnostics":true}'
  echo "# the helper's diagnostics (diagnosticLogsBase64, decoded; ids and secrets redacted):"
  local logs="${reply#*\"diagnosticLogsBase64\":\"}"
  printf '%s' "${logs%%\"*}" | base64 -d 2>/dev/null | sed 's/^/  /'
  echo
  echo "# disconnect"
  send Korvix '{"cmd":"stop","opId":"stop-demo-2"}'
  check "disconnected" matches "$reply" '{"ok":true,"state":"Idle"}'
  echo "# a program that is not the host program gets nothing:"
  send Other '{"cmd":"status"}'
  echo "\$ kill -INT <helper>"
  kill -INT "$helper_pid"
  wait_exit "$helper_pid" 10
  echo "# helper exit code: $exit_code; record $([ -e "$record" ] && echo kept || echo deleted)"
  echo "# A real deployment puts a real proxy core beside the helper in place of the fake one."
}

case "$mode" in
  lifecycle) lifecycle ;;
  recovery) recovery ;;
  all) lifecycle; recovery ;;
  demo) demo_flow ;;
esac
