#!/usr/bin/env bash
# End-to-end lab of the engine helper: the live helper, the fake proxy core and a stand-in host
# program, run inside a network, mount and PID namespace that this script makes for itself.
# Nothing on the machine is touched: /tmp, /run and the machine-wide journal folder are fresh
# tmpfs mounts that only the lab sees, the uplink is a veth pair whose far end lies in a second
# namespace of the lab, and every process of the lab dies with it. No traffic leaves the lab:
# the node's address is a TEST-NET one and the fake core connects nowhere.
#
#   helper_e2e.sh lifecycle|recovery|secrets|coredeath|drill|all|demo --helper PATH
#                 --short-helper PATH --core PATH --client PATH
#
# lifecycle: version; the endpoint record; a client of another name, or one that others may
#            write, refused; status, prepare, start, status, reload and stop, with the
#            namespace's network back as it was; SIGINT; the packaged "data" folder layout.
# recovery:  SIGKILL during a run; a stale record refused; start-up recovery restoring the
#            network; a start overrunning the (shortened) deadline.
# secrets:   seeded links (each scheme, quotes and blanks, Base64, JSON outbounds) through a full
#            start in both diagnostics modes: no secret in the snapshot, the replies, the
#            helper's output or any file the lab's helper wrote.
# coredeath: the core killed while running: the helper tears down, reports "Failed" with the
#            error, and the next start works.
# drill:     the crash drill: in a fresh namespace per run, the helper (and in some runs the
#            core) killed at a random moment of prepare, start, reload or stop, with and without
#            the adapter held alive by another process; a new helper's start-up recovery must
#            bring back links, addresses, routes of every table and rules. KORVIX_DRILL_RUNS
#            (default 30) and KORVIX_DRILL_SEED (printed) repeat a run exactly.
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
  lifecycle | recovery | secrets | coredeath | drill | all | demo) ;;
  *)
    echo "use: helper_e2e.sh lifecycle|recovery|secrets|coredeath|drill|all|demo --helper P --short-helper P --core P --client P" >&2
    exit 64
    ;;
esac

source "$(dirname "$self")/lab.sh"
lab_preflight helper_e2e "helper lab" "$helper" "$core" "$client"
if [ "$mode" = recovery ] || [ "$mode" = all ]; then
  if [ -z "$short_helper" ] || [ ! -x "$short_helper" ]; then
    echo "helper_e2e: missing program: --short-helper '${short_helper}'" >&2
    exit 64
  fi
fi

# Step into the lab's own namespaces (lab.sh). The new PID namespace makes this script its first
# process: when it ends, for whatever reason, the kernel ends every process of the lab, and with
# them both network namespaces. --kill-child does the same when unshare itself is killed (a CTest
# time-out).
if [ -z "${KORVIX_E2E_INSIDE:-}" ]; then
  for f in helper short_helper core client; do
    [ -n "${!f}" ] && printf -v "$f" '%s' "$(readlink -f "${!f}")"
  done
  lab_enter "$self" "$mode" --helper "$helper" \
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
lab_mounts

# The uplink: a veth pair, its far end (the "gateway") in a second namespace of the lab, with a
# default route through it so that the helper finds a physical outbound interface; here with
# IPv6 addresses and a default route as well.
sysctl -qw net.ipv6.conf.all.accept_dad=0 net.ipv6.conf.default.accept_dad=0 2>/dev/null
lab_uplink
peer_pid=$lab_peer_pid
ip -6 addr add fd00:e2e::2/64 dev lab0 nodad
nsenter -t "$peer_pid" -n ip -6 addr add fd00:e2e::1/64 dev lab1 nodad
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
export lab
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
  if ! same_net "$before" && [[ $(ip -o link show) == *" Korvix-"* ]]; then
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
  # (Whole outputs are matched: grep -q under pipefail would fail when ip is cut short.)
  if [ -n "$tun" ] && [[ $(ip -o addr show dev "$tun") == *"inet 10.0.0.1/24"* ]] &&
    [[ $(ip route show table main) == *"default dev $tun"* ]] &&
    [[ $(ip route show table 2022) == *"default dev $tun"* ]] &&
    [[ $(ip -6 route show table 2022) == *"default dev $tun"* ]] &&
    [[ $(ip rule show) == *"oif $tun lookup 2022"* ]] &&
    [[ $(ip -6 rule show) == *"oif $tun lookup 2022"* ]]; then
    pass "the core brings up its network side on the adapter"
  else
    send Korvix '{"cmd":"status","diagnostics":true}'
    local dl="${reply#*\"diagnosticLogsBase64\":\"}"
    fail "the core brings up its network side on the adapter" \
      "tun=[$tun] $(ip rule show; ip -6 rule show; printf '%s' "${dl%%\"*}" | base64 -d | grep -i 'network\|fakecore')"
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

  # A record damaged after the kill (cut short in place) refuses every start with its own code,
  # and only the network reset's stop sets it aside, kept beside it; a start then runs again.
  rm -f "$record"
  start_helper "$lab/bin/korvix-divorovovu" helper5
  wait_record 10
  send Korvix '{"cmd":"prepare"}' "{\"cmd\":\"start\",\"opId\":\"ui-e2e-6\",\"shareUrl\":\"$share\"}"
  kill -KILL "$helper_pid"
  wait "$helper_pid" 2>/dev/null
  truncate -s 60 "$journal/network.json"
  local cut
  cut=$(cat "$journal/network.json")
  rm -f "$record"
  start_helper "$lab/bin/korvix-divorovovu" helper6
  wait_record 10
  send Korvix "{\"cmd\":\"start\",\"opId\":\"ui-e2e-7\",\"shareUrl\":\"$share\"}" \
    '{"cmd":"stop","opId":"ui-e2e-7"}'
  local refused=$replies
  send Korvix '{"cmd":"stop","opId":"recover"}' '{"cmd":"prepare"}' \
    "{\"cmd\":\"start\",\"opId\":\"ui-e2e-8\",\"shareUrl\":\"$share\"}" '{"cmd":"stop","opId":"ui-e2e-8"}'
  local aside
  aside=$(ls "$journal" | grep '^network\.json\.damaged-[0-9a-f]\{8\}$')
  if [ "${#cut}" -eq 60 ] &&
    matches "$refused" $'{"ok":false,"error":"network recovery unverified","errorCode":"recovery_damaged"}\n{"ok":false,"error":"corrupt recovery record*","errorCode":"recovery_damaged"}' &&
    matches "$replies" $'{"ok":true,"state":"Idle"}\n{"ok":true,"state":"Idle"*}\n{"ok":true,"state":"Running"}\n{"ok":true,"state":"Idle"}' &&
    [ ! -e "$journal/network.json" ] && [ -n "$aside" ] && [ "$(cat "$journal/$aside")" = "$cut" ] &&
    same_net "$before"; then
    pass "a damaged record refuses starts until the network reset sets it aside"
  else
    fail "a damaged record refuses starts until the network reset sets it aside" \
      "refused=[$refused] replies=[$replies] journal=[$(ls "$journal" 2>&1)] $(show_net_diff "$before")"
  fi
  kill -TERM "$helper_pid"
  wait_exit "$helper_pid" 10
  rm -f "$journal"/network.json.damaged-*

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

# Seeded links: distinctive secrets behind each character that could stop a scanner, in every
# form the helper may be handed. Each entry: the text sent as "shareUrl", then the secrets.
seeded_links() {
  local vmess sub
  vmess=$(printf '{"v":"2","add":"203.0.113.11","port":"443","id":"vmess-id-S5","path":"/vm-path-S5"}' | base64 -w0)
  sub=$(printf 'vless://sub-user-S6@203.0.113.12:443?path=%%2Fsub-path-S6\ntrojan://sub-pass-S6@203.0.113.13:443' | base64 -w0)
  seeded=(
    "vless://0c1d2e3f-aaaa-4bbb-8ccc-111111111111@203.0.113.10:443?encryption=none&security=tls&sni=sni-S1.example&type=ws&path=/p'ath-S1#n"
    "0c1d2e3f-aaaa-4bbb-8ccc-111111111111|sni-S1|ath-S1"
    "vless://0c1d2e3f-aaaa-4bbb-8ccc-222222222222@203.0.113.10:443?encryption=none&security=tls&type=ws&path=/p\"ath-S2&host=host-S2.example"
    "0c1d2e3f-aaaa-4bbb-8ccc-222222222222|ath-S2|host-S2"
    "vless://0c1d2e3f-aaaa-4bbb-8ccc-333333333333@203.0.113.10:443?encryption=none&security=tls&type=ws&path=/p ath-S3"
    "0c1d2e3f-aaaa-4bbb-8ccc-333333333333|ath-S3"
    "vless://0c1d2e3f-aaaa-4bbb-8ccc-444444444444@203.0.113.10:443?encryption=none&security=reality&pbk=pbkS4xYz0123456789abcdefGHIJKLMNOPQRSTUVWxy&sid=ab12cdS4&type=tcp"
    "0c1d2e3f-aaaa-4bbb-8ccc-444444444444|pbkS4xYz|ab12cdS4"
    "trojan://pa'ss-S7@203.0.113.10:443?sni=sni-S7.example"
    "ss-S7|sni-S7"
    "vmess://$vmess"
    "${vmess:0:24}|vmess-id-S5|vm-path-S5"
    "$sub"
    "${sub:0:24}|sub-user-S6|sub-path-S6|sub-pass-S6"
    '{"outbounds":[{"protocol":"trojan","tag":"proxy","settings":{"servers":[{"address":"203.0.113.10","port":443,"password":"pw-S8"}]}}]}'
    "pw-S8"
  )
}

# json_string TEXT: TEXT as one JSON string.
json_string() {
  local t=$1
  t=${t//\\/\\\\}
  t=${t//\"/\\\"}
  printf '"%s"' "$t"
}

secrets() {
  rm -f "$record"
  local before
  before=$(net_state)
  start_helper "$lab/bin/korvix-divorovovu" helper-secrets
  wait_record 10
  seeded_links
  local i debug link needles all_replies="" leaks="" started=0
  for ((i = 0; i < ${#seeded[@]}; i += 2)); do
    link=${seeded[i]}
    needles=${seeded[i + 1]}
    for debug in false true; do
      send Korvix '{"cmd":"prepare"}' \
        "{\"cmd\":\"start\",\"opId\":\"ui-sec-$i\",\"shareUrl\":$(json_string "$link"),\"diagnostics\":true,\"debugLog\":$debug}" \
        "{\"cmd\":\"status\",\"diagnostics\":true,\"debugLog\":$debug}"
      all_replies+="$replies"$'\n'
      [[ $replies == *'"state":"Running"}'* ]] && started=$((started + 1))
      local logs="${reply#*\"diagnosticLogsBase64\":\"}"
      logs=$(printf '%s' "${logs%%\"*}" | base64 -d 2>/dev/null)
      [[ $logs == *"start op=ui-sec-$i share="* ]] || leaks+=" [no start line for entry $i debug=$debug]"
      local needle
      IFS='|' read -ra list <<<"$needles"
      for needle in "${list[@]}"; do
        grep -qF -- "$needle" <<<"$logs" && leaks+=" [snapshot entry $i debug=$debug: $needle]"
        grep -qF -- "$needle" <<<"$replies" && leaks+=" [reply entry $i debug=$debug: $needle]"
      done
      send Korvix '{"cmd":"stop","opId":"stop-sec"}'
      all_replies+="$replies"$'\n'
    done
  done
  # Every file the lab's helper wrote or the core saw, and the helper's own output.
  local files
  files=$(find "$lab" /var/lib/korvix /run /var/run -type f ! -path "$lab/bin/*" ! -path "$lab/pkg/*" \
    ! -name '*.stderr.client' 2>/dev/null)
  for ((i = 0; i < ${#seeded[@]}; i += 2)); do
    IFS='|' read -ra list <<<"${seeded[i + 1]}"
    for needle in "${list[@]}"; do
      local hit
      hit=$(grep -lF -- "$needle" $files 2>/dev/null | grep -v "client.stderr" | head -3)
      [ -n "$hit" ] && leaks+=" [file $hit: $needle]"
    done
  done
  if [ -z "$leaks" ] && [ "$started" -ge 2 ]; then
    pass "no seeded secret in snapshots, replies, output or files ($started of $((${#seeded[@]})) starts ran)"
  else
    fail "no seeded secret in snapshots, replies, output or files" "started=$started leaks:$leaks"
  fi
  if same_net "$before"; then
    pass "the seeded starts leave the network as it was"
  else
    fail "the seeded starts leave the network as it was" "$(show_net_diff "$before")"
  fi
  kill -TERM "$helper_pid"
  wait_exit "$helper_pid" 10
}

# The core's process id: the child of the helper that runs the core program.
core_pid_of() { pgrep -P "$1" -f "$lab/bin/xray run" | head -1; }

coredeath() {
  rm -f "$record"
  local before
  before=$(net_state)
  start_helper "$lab/bin/korvix-divorovovu" helper-coredeath
  wait_record 10
  send Korvix '{"cmd":"prepare"}' "{\"cmd\":\"start\",\"opId\":\"ui-cd-1\",\"shareUrl\":\"$share\"}"
  local core
  core=$(core_pid_of "$helper_pid")
  if ! matches "$reply" '{"ok":true,"state":"Running"}' || [ -z "$core" ]; then
    fail "a core killed while running is noticed" "reply=[$reply] core=[$core]"
    return
  fi
  kill -KILL "$core"
  local state=""
  for _ in $(seq 100); do
    send Korvix '{"cmd":"status"}'
    [[ $reply == *'"state":"Failed"'* ]] && break
    sleep 0.05
  done
  if matches "$reply" '{"diagnosticsAvailable":true,"ok":true,"state":"Failed"*"error":"core exited with code 137","errorCode":"start"}' &&
    same_net "$before" && [ ! -e "$journal/network.json" ]; then
    pass "a core killed while running: Failed with its error, network restored, journal removed"
  else
    fail "a core killed while running: Failed with its error, network restored, journal removed" \
      "reply=[$reply] journal=[$(ls "$journal")] $(show_net_diff "$before")"
  fi
  send Korvix "{\"cmd\":\"start\",\"opId\":\"ui-cd-2\",\"shareUrl\":\"$share\"}"
  check "the next start after a dead core runs" matches "$reply" '{"ok":true,"state":"Running"}'
  # A core that exits by itself is noticed the same way.
  send Korvix '{"cmd":"stop","opId":"stop-cd"}'
  kill -TERM "$helper_pid"
  wait_exit "$helper_pid" 10
  rm -f "$record"
  start_helper "$lab/bin/korvix-divorovovu" helper-coredeath2 FAKECORE_EXIT_AFTER_MS=300
  wait_record 10
  send Korvix '{"cmd":"prepare"}' "{\"cmd\":\"start\",\"opId\":\"ui-cd-3\",\"shareUrl\":\"$share\"}"
  for _ in $(seq 100); do
    send Korvix '{"cmd":"status"}'
    [[ $reply == *'"state":"Failed"'* ]] && break
    sleep 0.05
  done
  if matches "$reply" '*"state":"Failed"*"error":"core exited with code 3","errorCode":"start"}' &&
    same_net "$before"; then
    pass "a core that exits by itself is noticed and torn down"
  else
    fail "a core that exits by itself is noticed and torn down" "reply=[$reply] $(show_net_diff "$before")"
  fi
  send Korvix '{"cmd":"stop","opId":"stop-cd"}'
  check "stop after a dead core answers Idle" matches "$reply" '{"ok":true,"state":"Idle"}'
  kill -TERM "$helper_pid"
  wait_exit "$helper_pid" 10
}

# One run of the crash drill, in a network namespace of its own (called through unshare).
# Arguments: run number, phase (prepare|start|reload|stop), hold (0|1), kill the core too (0|1),
# delay before the kill in milliseconds. Prints "ok" or what went wrong.
drill_one() {
  local run=$1 phase=$2 hold=$3 killcore=$4 delay=$5
  ip link set lo up
  # An uplink with a default route; its far end stays in the same namespace and carries nothing.
  # No IPv6 link-local addresses on it: their duplicate-address check would finish at any moment
  # of the run and change the snapshot.
  ip link add up0 type veth peer name up1 && ip link set up0 addrgenmode none &&
    ip link set up1 addrgenmode none && ip addr add 10.232.0.2/24 dev up0 &&
    ip link set up1 up && ip link set up0 up && ip route add default via 10.232.0.1 dev up0 ||
    { echo "uplink setup failed"; return; }
  # The carrier of a new veth pair comes up a moment after the links do; the snapshot waits for
  # it, or the run would see the uplink change under it.
  local _
  for _ in $(seq 250); do
    ip -o link show dev up0 | grep -q 'state UP' && ip -o link show dev up1 | grep -q 'state UP' &&
      break
    sleep 0.02
  done
  local before
  before=$(net_state)
  rm -f "$record"
  local holderfile=$lab/drill-$run.holder
  rm -f "$holderfile"
  local env=()
  [ "$hold" = 1 ] && env=(FAKECORE_HOLD_TUN=1 "FAKECORE_HOLDER_PIDFILE=$holderfile")
  pids=()
  start_helper "$lab/bin/korvix-divorovovu" "drill-$run" "${env[@]}"
  wait_record 10 || { echo "no record: $(cat "$helper_err")"; return; }
  local start_line="{\"cmd\":\"start\",\"opId\":\"ui-drill-$run\",\"shareUrl\":\"$share\"}"
  local lines=()
  case "$phase" in
    prepare) lines=('{"cmd":"prepare"}') ;;
    start) send Korvix '{"cmd":"prepare"}'; lines=("$start_line") ;;
    reload | stop)
      send Korvix '{"cmd":"prepare"}' "$start_line"
      [[ $reply == *'"state":"Running"'* ]] || { echo "not running before $phase: [$reply]"; return; }
      if [ "$phase" = reload ]; then
        lines=("{\"cmd\":\"reload\",\"opId\":\"ui-drill-r$run\",\"shareUrl\":\"$share\"}")
      else
        lines=('{"cmd":"stop","opId":"stop-drill"}')
      fi
      ;;
  esac
  timeout 30 "$lab/bin/Korvix" "$record" "${lines[@]}" >/dev/null 2>&1 &
  local client=$!
  sleep "$(printf '0.%03d' "$delay")"
  if [ "$killcore" = 1 ]; then
    local core
    core=$(core_pid_of "$helper_pid")
    [ -n "$core" ] && kill -KILL "$core" 2>/dev/null
  fi
  kill -KILL "$helper_pid"
  wait "$helper_pid" 2>/dev/null
  wait "$client" 2>/dev/null
  # Whether the killed run left work for the recovery (a record, or changes the core made).
  local left=clean
  { [ -e "$journal/network.json" ] || ! same_net "$before"; } && left=recovered
  # The plug-in deletes the endpoint record of a helper that is gone before it starts another.
  rm -f "$record"
  start_helper "$lab/bin/korvix-divorovovu" "drill-$run-next"
  wait_record 10 || { echo "no record after the crash: $(cat "$helper_err")"; return; }
  send Korvix '{"cmd":"status"}'
  local why=""
  matches "$reply" '{"diagnosticsAvailable":true,"ok":true,"state":"Idle"*}' && [[ $reply != *recoveryPending* ]] ||
    why+="status=[$reply] stderr=[$(cat "$helper_err")] "
  [ -e "$journal/network.json" ] && why+="journal record left "
  [[ $(ls "$journal" 2>/dev/null) == *.tmp* ]] && why+="temporary journal file left "
  same_net "$before" || why+="network differs: $(show_net_diff "$before")"
  kill -TERM "$helper_pid"
  wait_exit "$helper_pid" 10
  [ -s "$holderfile" ] && kill -KILL "$(cat "$holderfile")" 2>/dev/null
  echo "${why:-ok $left}"
}

drill() {
  local runs=${KORVIX_DRILL_RUNS:-30}
  local seed=${KORVIX_DRILL_SEED:-$(($(date +%s%N) % 1000000))}
  echo "drill: seed $seed, $runs runs (repeat with KORVIX_DRILL_SEED=$seed KORVIX_DRILL_RUNS=$runs)"
  RANDOM=$seed
  export record journal share userdir
  export -f drill_one net_state start_helper wait_record wait_exit send matches same_net \
    show_net_diff core_pid_of
  local run phases=(prepare start reload stop) bad=0 held=0 cores=0 work=0
  for ((run = 1; run <= runs; run++)); do
    local phase=${phases[RANDOM % 4]} hold=$((RANDOM % 2)) killcore=$((RANDOM % 3 == 0 ? 1 : 0))
    local delay=$((RANDOM % 150))
    held=$((held + hold))
    cores=$((cores + killcore))
    local out
    out=$(unshare --net bash -c 'demo=0; pids=(); drill_one "$@"' drill "$run" "$phase" "$hold" \
      "$killcore" "$delay" 2>&1 | tail -c 4000)
    [ "$out" = "ok recovered" ] && work=$((work + 1))
    if [ "$out" != "ok recovered" ] && [ "$out" != "ok clean" ]; then
      bad=$((bad + 1))
      echo "drill run $run (seed $seed: phase=$phase hold=$hold killcore=$killcore delay=${delay}ms): $out"
    fi
  done
  if [ "$bad" -eq 0 ]; then
    pass "crash drill: $runs runs ($held with the adapter held, $cores with the core killed, $work leaving work for the recovery) all recovered"
  else
    fail "crash drill" "$bad of $runs runs did not recover (seed $seed)"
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
  secrets) secrets ;;
  coredeath) coredeath ;;
  drill) drill ;;
  all) lifecycle; secrets; coredeath; drill; recovery ;;
  demo) demo_flow ;;
esac
