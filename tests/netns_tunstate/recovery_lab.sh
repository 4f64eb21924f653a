#!/usr/bin/env bash
# Network recovery through the plug-in against the live helper, on a machine where no resolver
# runs: the test host, installed as the host program beside the plug-in library, the helper and
# the fake proxy core, calls "recoverNetwork". Everything runs in network, mount and PID
# namespaces of its own (a private /run hides any resolver), so nothing on the machine is touched
# and every process of the lab ends with it.
#
#   recovery_lab.sh --testhost PATH --plugin PATH --helper PATH --core PATH
#
# Prints "PASS <name>" or "FAIL <name>: <why>" per check, then "N passed, N failed"; exits 1 when
# anything failed, 77 when it cannot run here.
set -uo pipefail

self=$(readlink -f "$0")
testhost="" plugin="" helper="" core=""
while [ $# -gt 0 ]; do
  case "$1" in
    --testhost) testhost=$2; shift 2 ;;
    --plugin) plugin=$2; shift 2 ;;
    --helper) helper=$2; shift 2 ;;
    --core) core=$2; shift 2 ;;
    *) echo "recovery_lab: unknown argument $1" >&2; exit 64 ;;
  esac
done
if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the recovery lab needs root (namespaces, a TUN adapter)"
  exit 77
fi
for f in "$testhost" "$plugin" "$helper" "$core"; do
  [ -n "$f" ] && [ -f "$f" ] || { echo "recovery_lab: missing program: '$f'" >&2; exit 64; }
done
for tool in unshare ip mount; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done
[ -c /dev/net/tun ] || { echo "SKIP: /dev/net/tun is not available"; exit 77; }

if [ -z "${KORVIX_RECOVERY_LAB_INSIDE:-}" ]; then
  for f in testhost plugin helper core; do printf -v "$f" '%s' "$(readlink -f "${!f}")"; done
  exec unshare --net --mount --pid --fork --mount-proc --propagation private --kill-child \
    env KORVIX_RECOVERY_LAB_INSIDE=1 bash "$self" --testhost "$testhost" --plugin "$plugin" \
    --helper "$helper" --core "$core"
fi

passed=0
failed=0
pass() { passed=$((passed + 1)); echo "PASS $1"; }
fail() { failed=$((failed + 1)); echo "FAIL $1: $2"; }
finish() {
  wait 2>/dev/null
  echo "$passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit $?
}
trap finish EXIT

# Private file systems; the programs are held open first, since they may lie under /tmp.
exec 3<"$testhost" 4<"$plugin" 5<"$helper" 6<"$core"
mount -t tmpfs -o mode=1777 korvix-lab-tmp /tmp || exit 1
mount -t tmpfs -o mode=0755 korvix-lab-run /run || exit 1
mkdir -m 0755 /run/user
if [ -d /var/run ] && [ ! -L /var/run ]; then
  mount -t tmpfs -o mode=0755 korvix-lab-var-run /var/run || exit 1
fi
if [ -d /var/lib/korvix ]; then
  mount -t tmpfs -o mode=0755 korvix-lab-var /var/lib/korvix || exit 1
else
  mount -t tmpfs -o mode=0755 korvix-lab-var /var/lib || exit 1
  mkdir -m 0755 /var/lib/korvix
fi
mount -t sysfs korvix-lab-sys /sys || exit 1

# An uplink with the default route, so that the helper finds a physical interface.
ip link set lo up
ip link add lab0 type veth peer name lab1 || exit 1
ip addr add 10.232.0.2/24 dev lab0
ip link set lab1 up
ip link set lab0 up
ip route add default via 10.232.0.1 dev lab0

# The install tree: root-owned and writable by nobody else, as the plug-in's helper check wants.
lab=/tmp/korvix-recovery-lab
install -d -m 0755 "$lab" "$lab/bin" "$lab/bin/data/app_assets/assets/xray"
put() { cat <&"$1" >"$2" && chmod "$3" "$2" || { echo "recovery_lab: cannot install $2" >&2; exit 1; }; }
put 3 "$lab/bin/Korvix" 0755
put 4 "$lab/bin/$(basename "$plugin")" 0644
put 5 "$lab/bin/korvix-divorovovu" 0755
put 6 "$lab/bin/xray" 0755
exec 3<&- 4<&- 5<&- 6<&-
printf 'lab geosite\n' >"$lab/bin/data/app_assets/assets/xray/geosite.dat"
printf 'lab geoip\n' >"$lab/bin/data/app_assets/assets/xray/geoip.dat"
chown -R root:root "$lab"
install -d -m 0700 "$lab/appdata" "$lab/home"
export APPDATA=$lab/appdata HOME=$lab/home GSETTINGS_BACKEND=memory
unset XPC_SERVICE_NAME PKEXEC_UID

out="" rc=0
call() {
  out=$(timeout 120 "$lab/bin/Korvix" "$@" 2>"$lab/host.stderr")
  rc=$?
}
line() { sed -n "$1p" <<<"$out"; }
markers() {
  local m
  for m in korvix-xrayengine korvix-divorovovu; do
    install -d -m 0700 "$APPDATA/$m"
    printf '{"reason":"unclean_shutdown"}' >"$APPDATA/$m/cleanup.marker"
  done
}

[ ! -e /run/systemd/resolve ] || fail "no resolver in the lab" "/run/systemd/resolve exists"

# Without a running helper the plug-in launches one. The helper's own "prepare" already removes
# both markers of the per-user folders, so the plug-in finds none left; without a resolver there
# is no cache to flush, and the recovery is complete.
markers
call recoverNetwork
if [ "$(line 1)" = '{"method":"recoverNetwork","success":"ok markers=0 dns=flushed"}' ]; then
  pass "recovery launches the helper and answers ok markers=0 dns=flushed"
else
  fail "recovery launches the helper and answers ok markers=0 dns=flushed" \
    "rc=$rc [$(line 1)] $(cat "$lab/host.stderr")"
fi
if [ ! -e "$APPDATA/korvix-xrayengine/cleanup.marker" ] && [ ! -e "$APPDATA/korvix-divorovovu/cleanup.marker" ]; then
  pass "both markers are gone"
else
  fail "both markers are gone" "$(ls -R "$APPDATA")"
fi

# Once more against the running helper, with nothing left to delete.
call recoverNetwork status
if [ "$(line 1)" = '{"method":"recoverNetwork","success":"ok markers=0 dns=flushed"}' ] &&
  [ "$(line 2)" = '{"method":"status","success":"Idle"}' ]; then
  pass "a second recovery finds no markers and leaves the engine Idle"
else
  fail "a second recovery finds no markers and leaves the engine Idle" "rc=$rc [$out]"
fi

call 'stop={"retireProcess":true}'
[ "$(line 1)" = '{"method":"stop","success":null}' ] && pass "the helper retires" ||
  fail "the helper retires" "[$out]"
