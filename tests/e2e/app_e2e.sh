#!/usr/bin/env bash
# End-to-end lab of the app over the real engine plug-in, helper and stand-in core: the check
# program (app_e2e.cpp), installed as the host program "Korvix" beside the plug-in library, the
# helper and the fake core as "xray", runs one case against the stand-in service on the lab's
# loopback. The lab (lab.sh) is a network, mount and PID namespace of its own: nothing on the
# machine is touched, no traffic leaves it, and every process of the lab dies with it.
#
#   app_e2e.sh controller|ui|routing|enginedeath|damagedjournal|orphan|desktop_user|connectbench|
#              sigterm|notrayclose|restart|desktop_user_restart --app PATH --plugin PATH
#              --helper PATH --core PATH --service PATH --key-file PATH [--shots DIR]
#
# controller: connect and disconnect through the container's connection controller.
# ui:         the same through the home page's connect button (offscreen); a screenshot of the
#             connected page goes to the shots folder.
# routing:    stored rules reach the core's configuration in rule and in global mode.
# enginedeath: the helper is killed while connected; the page and the routes must say so.
# damagedjournal: a damaged recovery record; Connect says so and Reset network clears the way.
# orphan:     the program ends while connected as in a crash; started again, it shows the tunnel.
# desktop_user: the ui case as an unprivileged desktop user, the helper elevated through the
#             system's pkexec and polkitd (a system bus of the lab's own, a lab-only rule); the
#             helper ends with the program and the network is as before.
# connectbench: the click -> connected benchmark's figures (its "BENCH" lines are passed on).
# sigterm:    connected, the program gets SIGTERM (and SIGINT): the quit sequence runs once and
#             leaves no tunnel, helper or core.
# notrayclose: connected, the window is closed on the lab's display, which has no tray: the same.
# restart:    the program ends while connected with no quit sequence; started again, the first
#             connect works. desktop_user_restart: the same as the desktop user.
#
# The check program prints "PASS <name>" or "FAIL <name>: <why>"; the run ends with
# "N passed, N failed" and exits 1 when anything failed, 77 when it cannot run here (not root).
set -uo pipefail

self=$(readlink -f "$0")
mode=${1:-}
[ $# -gt 0 ] && shift
app="" plugin="" helper="" core="" service="" shots="" key=""
while [ $# -gt 0 ]; do
  case "$1" in
    --app) app=$2; shift 2 ;;
    --plugin) plugin=$2; shift 2 ;;
    --helper) helper=$2; shift 2 ;;
    --core) core=$2; shift 2 ;;
    --service) service=$2; shift 2 ;;
    --shots) shots=$2; shift 2 ;;
    --key-file) key=$2; shift 2 ;;
    *) echo "app_e2e: unknown argument $1" >&2; exit 64 ;;
  esac
done
case "$mode" in
  controller | ui | routing | enginedeath | damagedjournal | orphan | desktop_user | connectbench) ;;
  sigterm | notrayclose | restart | desktop_user_restart) ;;
  *)
    echo "use: app_e2e.sh controller|ui|routing|enginedeath|damagedjournal|orphan|desktop_user|connectbench --app P --plugin P --helper P --core P --service P --key-file P [--shots DIR]" >&2
    exit 64
    ;;
esac
source "$(dirname "$self")/lab.sh"
lab_preflight app_e2e "app lab" "$app" "$plugin" "$helper" "$core" "$service" "$key"

if [ -z "${KORVIX_E2E_INSIDE:-}" ]; then
  for f in app plugin helper core service key; do printf -v "$f" '%s' "$(readlink -f "${!f}")"; done
  [ -n "$shots" ] && shots=$(readlink -f "$shots")
  lab_enter "$self" "$mode" --app "$app" --plugin "$plugin" --helper "$helper" --core "$core" \
    --service "$service" --key-file "$key" ${shots:+--shots "$shots"}
fi

passed=0
failed=0
service_pid=""
finish() {
  for p in $service_pid $lab_peer_pid; do kill -KILL "$p" 2>/dev/null; done
  wait 2>/dev/null
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}
trap finish EXIT
trap 'echo "app_e2e: interrupted"; failed=$((failed + 1)); exit 1' INT TERM HUP

# The build tree may lie under the machine's /tmp, which the lab's own hides: what the lab needs
# of it is held open first and copied into the lab's tree.
exec 3<"$app" 4<"$plugin" 5<"$helper" 6<"$core" 7<"$service" 8<"$key"
# The payment page's browser module, built beside the plug-in, goes beside the program too.
browser_module=""
if [ -f "$(dirname "$plugin")/libkorvix_pay_browser.so" ]; then
  exec 10<"$(dirname "$plugin")/libkorvix_pay_browser.so" && browser_module=yes
fi
# The screenshots folder is reached through a descriptor held open on it for the same reason.
if [ -n "$shots" ]; then
  mkdir -p "$shots" && exec 9<"$shots" && shots=/proc/$$/fd/9
fi
lab_hold_sanitizer_files
lab_mounts
lab_uplink
lab_tree
lab_put_sanitizer_files
lab_put 3 "$lab/bin/Korvix" 0755
lab_put 4 "$lab/bin/$(basename "$plugin")" 0644
lab_put 5 "$lab/bin/korvix-divorovovu" 0755
lab_put 6 "$lab/bin/xray" 0755
lab_put 7 "$lab/korvix-devservice" 0755
lab_put 8 "$lab/node_url_key.txt" 0600
if [ -n "$browser_module" ]; then
  lab_put 10 "$lab/bin/libkorvix_pay_browser.so" 0644
  exec 10<&-
fi
exec 3<&- 4<&- 5<&- 6<&- 7<&- 8<&-
lab_assets

# The user's folders, all inside the lab; no session bus (the token stays in the preferences).
install -d -m 0700 "$lab/appdata" "$lab/home" "$lab/config" "$lab/data" "$lab/state" \
  "$lab/runtime" "$lab/ca"
export APPDATA=$lab/appdata HOME=$lab/home XDG_CONFIG_HOME=$lab/config XDG_DATA_HOME=$lab/data \
  XDG_STATE_HOME=$lab/state XDG_RUNTIME_DIR=$lab/runtime
unset XPC_SERVICE_NAME PKEXEC_UID DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software
# The core's configuration of each run, as the helper hands it over.
export FAKECORE_RECORD=$lab/core-record.jsonl

"$lab/korvix-devservice" --ca-dir "$lab/ca" --key-file "$lab/node_url_key.txt" >"$lab/devservice.out" 2>"$lab/devservice.err" &
service_pid=$!
url=""
for _ in $(seq 200); do
  url=$(sed -n 's/^devservice listening on \(https:[^ ]*\) .*/\1/p' "$lab/devservice.out")
  [ -n "$url" ] && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$url" ]; then
  failed=$((failed + 1))
  echo "FAIL the stand-in service starts: $(cat "$lab/devservice.err")"
  exit 1
fi
export KORVIX_DEV_CA_FILE=$lab/ca/ca.pem

# A start after an instance of the desktop user that ended while connected with no quit (as a
# crash ends it): the helper went with the lifeline, and the next start's first connect works.
desktop_user_restart() {
  local uid=65534 user_tree=$lab/user run
  lab_polkit $uid || exit 77
  install -d -m 0755 "$user_tree"
  install -d -m 0700 -o "$uid" -g "$uid" "/run/user/$uid" "$user_tree/home" "$user_tree/config" \
    "$user_tree/data" "$user_tree/state" "$user_tree/shots"
  chmod 0755 "$lab/ca" && chmod 0644 "$lab/ca/ca.pem"
  : >"$lab/app.out"
  : >"$lab/app.err"
  for run in orphan-crash restart-connect; do
    (cd / && exec env -u APPDATA HOME="$user_tree/home" XDG_CONFIG_HOME="$user_tree/config" \
      XDG_DATA_HOME="$user_tree/data" XDG_STATE_HOME="$user_tree/state" \
      XDG_RUNTIME_DIR="/run/user/$uid" FAKECORE_RECORD=/dev/null \
      timeout 240 setpriv --reuid=$uid --regid=$uid --clear-groups \
      "$lab/bin/Korvix" "$run" --service "$url" --prefs "$user_tree/home/prefs" --record /dev/null \
      --shots "$user_tree/shots" >>"$lab/app.out" 2>>"$lab/app.err")
    rc=$?
    [ "$rc" -ne 0 ] && break
  done
}

# Once the program has ended by the desktop's quit: no helper, no core, the network as before.
desktop_quit_left_nothing() {
  local left p
  left=$(lab_helper_pids)
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$lab/bin/xray" ] && left="$left core:${p#/proc/}"
  done
  if [ -z "$left" ] && [ "$(lab_network_view)" = "$1" ]; then
    passed=$((passed + 1))
    echo "PASS after the program's end no helper or core runs and the network is as before"
  else
    failed=$((failed + 1))
    echo "FAIL after the program's end no helper or core runs and the network is as before: [$left] $(diff <(echo "$1") <(lab_network_view))"
  fi
}

# The check program runs as the host program; its output is counted line by line. The orphan
# case runs it twice over the same preferences: the first run ends as a crash would.
if [ "$mode" = desktop_user_restart ]; then
  desktop_user_restart
elif [ "$mode" != desktop_user ]; then
  runs=("$mode")
  network_before=$(lab_network_view)
  [ "$mode" = orphan ] && runs=(orphan-crash orphan-restart)
  [ "$mode" = restart ] && runs=(orphan-crash restart-connect)
  : >"$lab/app.out"
  : >"$lab/app.err"
  rc=0
  for run in "${runs[@]}"; do
    timeout 240 "$lab/bin/Korvix" "$run" --service "$url" --prefs "$lab/prefs" \
      --record "$FAKECORE_RECORD" --shots "${shots:-$lab/shots}" >>"$lab/app.out" 2>>"$lab/app.err"
    rc=$?
    [ "$rc" -ne 0 ] && break
  done
  case "$mode" in sigterm | notrayclose) desktop_quit_left_nothing "$network_before" ;; esac
else
  # The home page's connect and disconnect as the desktop user runs them: the program as an
  # unprivileged user in that user's own folders, the helper elevated through the system's pkexec
  # with the lifeline as its input. Its end retires the helper; the network is as before.
  uid=65534
  lab_polkit $uid || exit 77
  user_tree=$lab/user
  install -d -m 0755 "$user_tree"
  install -d -m 0700 -o "$uid" -g "$uid" "/run/user/$uid" "$user_tree/home" "$user_tree/config" \
    "$user_tree/data" "$user_tree/state" "$user_tree/shots"
  chmod 0755 "$lab/ca" && chmod 0644 "$lab/ca/ca.pem"
  before=$(lab_network_view)
  (cd / && exec env -u APPDATA HOME="$user_tree/home" XDG_CONFIG_HOME="$user_tree/config" \
    XDG_DATA_HOME="$user_tree/data" XDG_STATE_HOME="$user_tree/state" \
    XDG_RUNTIME_DIR="/run/user/$uid" FAKECORE_RECORD=/dev/null \
    timeout 240 setpriv --reuid=$uid --regid=$uid --clear-groups \
    "$lab/bin/Korvix" ui --service "$url" --prefs "$user_tree/home/prefs" --record /dev/null \
    --shots "$user_tree/shots" >"$lab/app.out" 2>"$lab/app.err") &
  app_pid=$!
  seen=$(lab_helper_rights 20)
  wait "$app_pid"
  rc=$?
  if [ "$seen" = "uid=0 0 0 0 stdin=fifo" ]; then
    passed=$((passed + 1))
    echo "PASS the user's program starts the helper as root through pkexec, with the lifeline"
  else
    failed=$((failed + 1))
    echo "FAIL the user's program starts the helper as root through pkexec, with the lifeline: [$seen]"
  fi
  gone=1
  for _ in $(seq 100); do
    [ -z "$(lab_helper_pids)" ] && { gone=0; break; }
    sleep 0.05
  done
  if [ "$gone" -eq 0 ]; then
    passed=$((passed + 1))
    echo "PASS the program's end retires the root helper"
  else
    failed=$((failed + 1))
    echo "FAIL the program's end retires the root helper: $(lab_helper_pids)"
  fi
  after=$(lab_network_view)
  if [ "$before" = "$after" ]; then
    passed=$((passed + 1))
    echo "PASS the network is as it was"
  else
    failed=$((failed + 1))
    echo "FAIL the network is as it was: $(diff <(echo "$before") <(echo "$after"))"
  fi
  # Where the helper cannot be elevated, the page says why in Linux's words: polkit refuses the
  # user, and (pkexec hidden from the lab) pkexec is missing.
  unelevated() { # name expected-text [preferences]
    (cd / && exec env -u APPDATA HOME="$user_tree/home" XDG_CONFIG_HOME="$user_tree/config" \
      XDG_DATA_HOME="$user_tree/data" XDG_STATE_HOME="$user_tree/state" \
      XDG_RUNTIME_DIR="/run/user/$uid" KORVIX_E2E_SHOT="$1" KORVIX_E2E_EXPECT_TEXT="$2" \
      KORVIX_E2E_PREFS="${3:-}" \
      timeout 240 setsid setpriv --reuid=$uid --regid=$uid --clear-groups \
      "$lab/bin/Korvix" ui-unelevated --service "$url" --prefs "$user_tree/home/prefs" \
      --record /dev/null --shots "$user_tree/shots" >>"$lab/app.out" 2>>"$lab/app.err")
    [ $? -ne 0 ] && rc=1
  }
  if [ "$rc" -eq 0 ]; then
    lab_polkit_rule NO
    unelevated refused "The system did not allow the VPN engine to start."
    unelevated refused_zh_light "系统未允许启动 VPN 引擎。" '{"locale":"zhCn","theme_mode":"light"}'
    lab_polkit_rule YES
    mount --bind /dev/null /usr/bin/pkexec
    unelevated no_pkexec "pkexec is not installed. Install the pkexec and polkitd packages"
    unelevated no_pkexec_zh_light "系统未安装 pkexec。" '{"locale":"zhCn","theme_mode":"light"}'
    umount /usr/bin/pkexec
  fi
  [ -n "$shots" ] && cp "$user_tree/shots/"*.png "$shots/" 2>/dev/null
fi
while IFS= read -r line; do
  case "$line" in
    "PASS "*) passed=$((passed + 1)); echo "$line" ;;
    "FAIL "*) failed=$((failed + 1)); echo "$line" ;;
    "BENCH "* | "INFO "*) echo "$line" ;;
  esac
done <"$lab/app.out"
if [ "$rc" -ne 0 ] && [ "$failed" -eq 0 ]; then
  failed=$((failed + 1))
  echo "FAIL the check program ends cleanly: exit $rc"
fi
# Nothing the lab's programs printed holds the node's share link.
if grep -qF 'vless://' "$lab/app.out" "$lab/app.err" "$lab/devservice.err"; then
  failed=$((failed + 1))
  echo "FAIL no share link in the programs' output"
else
  passed=$((passed + 1))
  echo "PASS no share link in the programs' output"
  if [ "$failed" -ne 0 ]; then
    echo "--- check program's standard error (last lines)"
    tail -n 200 "$lab/app.err"
  fi
fi
