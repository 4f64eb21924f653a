#!/usr/bin/env bash
# The app lab of the benchmarks: the `Korvix` program as users run it (with the engine plug-in,
# the helper, the stand-in core as "xray" and the payment page's browser module beside it) against
# the stand-in service, offscreen with the software renderer, inside the end-to-end tests' lab
# (tests/e2e/lab.sh: network, mount and PID namespaces of its own, nothing on the machine is
# touched). The driver library (lab_driver.cpp) is preloaded into the program and plays one
# scenario through the program's own event loop; its "BENCH key=value" lines are printed as
# "BENCH <run> key=value", one run after the other.
#
#   app_lab.sh --app P --plugin P --helper P --core P --service P --key-file P --driver P
#              --bare P [--nodes N] [--rules N] [--rtt MS] RUN...
#
# Each RUN is "scenario[:option,...]" and runs in a process of its own, in order, over the same
# user folders and service: bare (the bare Qt Quick window), idle, start, picker, signin (signs
# the registered user in through the home page's dialog), rules (opens the routing page), dialogs
# (KORVIX_LAB_ROUNDS rounds, default 10, of the fourteen dialogs opened and closed). The
# options: "fresh" starts with new user folders; "slow" puts the service --rtt ms away (a relay
# that delays each direction by half of it). --rules N writes N routing rules into the user's
# preferences before each "rules" run; --nodes N has the service serve N generated nodes.
# KORVIX_LAB_APP_LOG=1 prints the program's standard error after each run ("APP " lines: the
# connection's timing lines among them). KORVIX_LAB_SHOTS=DIR saves the picker's window after its
# scroll as DIR/picker-<nodes>-nodes-<run>.png. KORVIX_LAB_RSS_PARTS=1 adds the picker's resident set
# by mapping and the allocator's own count after its scroll ("BENCH_RSS" lines);
# KORVIX_LAB_WRAP="heaptrack -o /some/file" runs the program under that command.
set -uo pipefail

self=$(readlink -f "$0")
args=("$@")
app="" plugin="" helper="" core="" service="" key="" driver="" bare="" nodes=0 rules=0 rtt=300
runs=()
while [ $# -gt 0 ]; do
  case "$1" in
    --app) app=$2; shift 2 ;;
    --plugin) plugin=$2; shift 2 ;;
    --helper) helper=$2; shift 2 ;;
    --core) core=$2; shift 2 ;;
    --service) service=$2; shift 2 ;;
    --key-file) key=$2; shift 2 ;;
    --driver) driver=$2; shift 2 ;;
    --bare) bare=$2; shift 2 ;;
    --nodes) nodes=$2; shift 2 ;;
    --rules) rules=$2; shift 2 ;;
    --rtt) rtt=$2; shift 2 ;;
    --*) echo "app_lab: unknown argument $1" >&2; exit 64 ;;
    *) runs+=("$1"); shift ;;
  esac
done
source "$(dirname "$self")/../../tests/e2e/lab.sh"
lab_preflight app_lab "app lab" "$app" "$plugin" "$helper" "$core" "$service" "$key" "$driver" "$bare"
command -v python3 >/dev/null || { echo "SKIP: python3 is not installed"; exit 77; }

if [ -z "${KORVIX_E2E_INSIDE:-}" ]; then
  resolved=()
  for a in "${args[@]}"; do
    if [ -e "$a" ]; then resolved+=("$(readlink -f "$a")"); else resolved+=("$a"); fi
  done
  lab_enter "$self" "${resolved[@]}"
fi

service_pid=""
relay_pid=""
finish() {
  for p in $service_pid $relay_pid $lab_peer_pid; do kill -KILL "$p" 2>/dev/null; done
  wait 2>/dev/null
}
trap finish EXIT

exec 3<"$app" 4<"$plugin" 5<"$helper" 6<"$core" 7<"$service" 8<"$key" 9<"$driver" 11<"$bare"
browser_module=""
if [ -f "$(dirname "$plugin")/libkorvix_pay_browser.so" ]; then
  exec 10<"$(dirname "$plugin")/libkorvix_pay_browser.so" && browser_module=yes
fi
lab_mounts
lab_uplink
lab_tree
lab_put 3 "$lab/bin/Korvix" 0755
lab_put 4 "$lab/bin/$(basename "$plugin")" 0644
lab_put 5 "$lab/bin/korvix-divorovovu" 0755
lab_put 6 "$lab/bin/xray" 0755
lab_put 7 "$lab/korvix-devservice" 0755
lab_put 8 "$lab/node_url_key.txt" 0600
lab_put 9 "$lab/libkorvix_lab_driver.so" 0644
lab_put 11 "$lab/minimal_window" 0755
if [ -n "$browser_module" ]; then
  lab_put 10 "$lab/bin/libkorvix_pay_browser.so" 0644
  exec 10<&-
fi
exec 3<&- 4<&- 5<&- 6<&- 7<&- 8<&- 9<&- 11<&-
lab_assets

unset XPC_SERVICE_NAME PKEXEC_UID DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
export QT_QPA_PLATFORM=offscreen QT_QUICK_BACKEND=software FAKECORE_RECORD=/dev/null
user_folders() {
  rm -rf "$lab/user"
  install -d -m 0700 "$lab/user" "$lab/user/home" "$lab/user/config" "$lab/user/data" \
    "$lab/user/state" "$lab/user/runtime"
}
user_folders
install -d -m 0700 "$lab/ca"

# The service on its own port, and a relay in front of it that puts it RTT ms away when asked.
port=48444
front=48443
KORVIX_DEVSERVICE_NODES=$nodes "$lab/korvix-devservice" --ca-dir "$lab/ca" --port "$port" \
  --key-file "$lab/node_url_key.txt" --quiet >"$lab/devservice.out" 2>"$lab/devservice.err" &
service_pid=$!
for _ in $(seq 200); do
  grep -q listening "$lab/devservice.out" && break
  kill -0 "$service_pid" 2>/dev/null || break
  sleep 0.05
done
grep -q listening "$lab/devservice.out" || { echo "app_lab: the stand-in service did not start: $(cat "$lab/devservice.err")"; exit 1; }
relay() { # DELAY_MS
  [ -n "$relay_pid" ] && kill -KILL "$relay_pid" 2>/dev/null && wait "$relay_pid" 2>/dev/null
  python3 "$(dirname "$self")/delay_relay.py" "$front" "$port" "$1" &
  relay_pid=$!
  for _ in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$front") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "app_lab: the relay did not start"
  exit 1
}
relay 0

# A registered user (the password is sent as its MD5 digest, as the app sends it).
headers=(-H version:1.0.0 -H device-name:lab -H os:linux -H imei:lab-register -H content-language:en
  -H app-id:4 -H network-type:wifi -H 'Content-Type: application/json')
digest=$(printf '%s' pa55word | md5sum | cut -d' ' -f1)
curl -s --cacert "$lab/ca/ca.pem" "${headers[@]}" -X POST \
  -d "{\"email\":\"lab@korvix.test\",\"code\":\"123456\",\"password\":\"$digest\",\"repassword\":\"$digest\",\"invite_code\":\"\"}" \
  "https://127.0.0.1:$port/v1/user/signup" >/dev/null

# One service round trip of a fresh client (a new TLS connection), in ms.
round_trip() {
  curl -s -o /dev/null -w '%{time_total}\n' --cacert "$lab/ca/ca.pem" "${headers[@]}" \
    "https://127.0.0.1:$port/v1/device/init" | awk '{printf "%.3f\n", $1 * 1000}'
}

write_rules() { # N: that many rules of every mode into the user's preferences
  local prefs
  prefs=$(find "$lab/user" -name preferences.json | head -n 1)
  [ -n "$prefs" ] || { echo "app_lab: no preferences to write rules into"; exit 1; }
  python3 - "$prefs" "$1" <<'PY'
import json, sys
path, n = sys.argv[1], int(sys.argv[2])
prefs = json.load(open(path))
modes = ["domainExact", "domainSuffix", "ipCidr", "processName"]
outbounds = ["proxy", "direct", "block"]
rules = []
for i in range(n):
    target = ("10.%d.0.0/16" % (i % 250)) if i % 4 == 2 else ("app%d.exe" % i) if i % 4 == 3 else ("site%d.example" % i)
    rules.append({"id": "rule-%d" % i, "name": "Rule %d" % i, "enabled": i % 7 != 3,
                  "mode": modes[i % 4], "target": target, "outbound": outbounds[i % 3]})
prefs["user_routing_rules"] = json.dumps(rules, separators=(",", ":"))
json.dump(prefs, open(path, "w"))
PY
}

n=0
for run in "${runs[@]}"; do
  n=$((n + 1))
  scenario=${run%%:*}
  options=","
  [ "$scenario" != "$run" ] && options=",${run#*:},"
  [[ $options == *,fresh,* ]] && user_folders
  if [[ $options == *,slow,* ]]; then relay "$rtt"; else relay 0; fi
  [ "$scenario" = rules ] && write_rules "$rules"
  : >"$lab/bench.out"
  if [ "$scenario" = bare ]; then
    program=("$lab/minimal_window")
  else
    program=("$lab/bin/Korvix")
  fi
  if [ "$scenario" = idle ]; then
    for _ in 1 2 3 4 5; do echo "BENCH $n:$run round_trip_ms=$(round_trip)"; done
  fi
  (cd / && exec env HOME="$lab/user/home" XDG_CONFIG_HOME="$lab/user/config" \
    XDG_DATA_HOME="$lab/user/data" XDG_STATE_HOME="$lab/user/state" \
    XDG_RUNTIME_DIR="$lab/user/runtime" APPDATA="$lab/user/home" \
    KORVIX_API_ENV=test "KORVIX_API_BASE_URL=https://127.0.0.1:$front/v1/" \
    KORVIX_DEV_CA_FILE="$lab/ca/ca.pem" \
    KORVIX_BENCH_SCENARIO="$scenario" KORVIX_BENCH_OUT="$lab/bench.out" \
    KORVIX_BENCH_IDLE_MS="${KORVIX_LAB_IDLE_MS:-30000}" KORVIX_BENCH_CYCLES="${KORVIX_LAB_CYCLES:-5}" \
    KORVIX_BENCH_ROUNDS="${KORVIX_LAB_ROUNDS:-10}" \
    KORVIX_BENCH_ROWS="$([ "$nodes" -gt 0 ] && echo "$nodes" || echo 4)" \
    KORVIX_BENCH_EMAIL=lab@korvix.test KORVIX_BENCH_PASSWORD=pa55word ${KORVIX_BENCH_TRACE:+KORVIX_BENCH_TRACE=1} \
    ${KORVIX_LAB_SHOTS:+KORVIX_BENCH_SHOT="$lab/shot.png"} ${KORVIX_LAB_RSS_PARTS:+KORVIX_BENCH_RSS_PARTS=1} \
    LD_PRELOAD="$lab/libkorvix_lab_driver.so" \
    timeout 600 ${KORVIX_LAB_WRAP:-} "${program[@]}" >"$lab/app.out" 2>"$lab/app.err")
  rc=$?
  if [ "$scenario" = idle ]; then
    for _ in 1 2 3 4 5; do echo "BENCH $n:$run round_trip_ms=$(round_trip)"; done
  fi
  sed "s/^BENCH /BENCH $n:$run /" "$lab/bench.out"
  if [ -n "${KORVIX_LAB_SHOTS:-}" ] && [ -f "$lab/shot.png" ]; then
    mkdir -p "$KORVIX_LAB_SHOTS" && mv "$lab/shot.png" "$KORVIX_LAB_SHOTS/$scenario-$nodes-nodes-$n.png"
  fi
  [ -n "${KORVIX_LAB_APP_LOG:-}" ] && sed "s/^/APP $n:$run /" "$lab/app.err"
  if ! grep -q '^BENCH_DONE' "$lab/bench.out"; then
    echo "app_lab: run $n ($run) ended without its figures (exit $rc); its last lines:"
    grep -v "^BENCH" "$lab/app.err" | tail -n 30
    exit 1
  fi
  # Whatever the run left (a helper it started) ends before the next one.
  for p in $(lab_helper_pids); do kill -TERM "$p" 2>/dev/null; done
  for _ in $(seq 100); do [ -z "$(lab_helper_pids)" ] && break; sleep 0.05; done
done
