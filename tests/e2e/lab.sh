# The lab that the plug-in and app labs share, sourced by them: their own network, mount and PID
# namespaces, private file systems, an uplink, and a root-owned install tree.
#
#   lab_preflight NAME WHAT FILE...
#                             exits 77 unless root with the tools and /dev/net/tun a lab needs,
#                             64 when one of the programs FILE is missing
#   lab_enter SCRIPT ARG...   re-runs the script inside new namespaces (once; a no-op inside)
#   lab_mounts                /tmp, /run, /var/run, the journal folder and /sys made private
#   lab_uplink                a veth pair whose far end lies in a second namespace of the lab,
#                             with a default route through it (sets lab_peer_pid)
#   lab_put FD PATH MODE      copies the program held open on FD into the install tree
#   lab_tree                  the install tree's folders; lab_assets its geo files and owner
#   lab_helper_pids           the helpers of the install tree that run (lab_core_pids: its cores)
#   lab_helper_rights SECS    once a helper of the install tree runs (within SECS seconds), its
#                             users (real, effective, saved, file system) and the kind of its
#                             standard input, "uid=R E S F stdin=K"
#   lab_polkit UID [RESULT]   a system bus and polkitd of the lab's own, with the helper's action
#                             and a rule for UID, for the real pkexec (returns 1 without polkit)
#   lab_polkit_rule RESULT    the rule's answer from now on
#   lab_network_view          the links and routes, for comparing before and after
#   lab_hold_sanitizer_files  holds open the suppression files that LSAN_OPTIONS, ASAN_OPTIONS
#                             and UBSAN_OPTIONS name (before lab_mounts: they may lie under the
#                             machine's /tmp); lab_put_sanitizer_files, after lab_tree, copies
#                             them into the lab and points the options at the copies
#
# A script calls lab_enter before anything else it starts: the re-run script becomes the first
# process of the new PID namespace, so that its end ends every process of the lab, the helper
# that the plug-in starts detached included. Paths handed on must be absolute.

lab=/tmp/korvix-e2e
lab_peer_pid=""
lab_bus_pid="" lab_polkitd_pid=""
# The helper's polkit policy as the product ships it, read before the lab's /tmp hides the tree.
lab_policy=$(cat "$(dirname "${BASH_SOURCE[0]}")/../../packaging/linux/com.korvixvpn.korvix.engine-helper.policy" 2>/dev/null)

lab_preflight() {
  local name=$1 what=$2 f tool
  shift 2
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: the $what needs root (network and mount namespaces, a TUN adapter)"
    exit 77
  fi
  for f in "$@"; do
    if [ -z "$f" ] || [ ! -f "$f" ]; then
      echo "$name: missing program: '${f}'" >&2
      exit 64
    fi
  done
  for tool in unshare ip mount nsenter; do
    command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
  done
  if [ ! -c /dev/net/tun ]; then
    echo "SKIP: /dev/net/tun is not available"
    exit 77
  fi
}

lab_enter() {
  if [ -z "${KORVIX_E2E_INSIDE:-}" ]; then
    exec unshare --net --mount --pid --fork --mount-proc --propagation private --kill-child \
      env KORVIX_E2E_INSIDE=1 bash "$@"
  fi
}

# Private file systems (see helper_e2e.sh). The programs may lie under the machine's /tmp, which
# the lab's own hides: the caller holds them open first.
lab_mounts() {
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
}

# The uplink, so that the helper finds a physical outbound interface.
lab_uplink() {
  ip link set lo up
  unshare --net sleep 100000 &
  lab_peer_pid=$!
  for _ in $(seq 50); do
    [ "$(readlink /proc/$lab_peer_pid/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break
    sleep 0.02
  done
  ip link add lab0 type veth peer name lab1 || exit 1
  ip link set lab1 netns "$lab_peer_pid" || exit 1
  ip addr add 10.231.0.2/24 dev lab0
  ip link set lab0 up
  ip route add default via 10.231.0.1 dev lab0
  nsenter -t "$lab_peer_pid" -n sh -c 'ip link set lo up; ip addr add 10.231.0.1/24 dev lab1; ip link set lab1 up'
  # The carrier comes up a moment after the links do; what the labs compare starts from there.
  local _
  for _ in $(seq 250); do
    ip -o link show dev lab0 | grep -q 'state UP' && break
    sleep 0.02
  done
}

# The install tree: root-owned and writable by nobody else, as both peer checks require; the
# host program, the plug-in library beside it, the helper and the core as "xray".
lab_tree() {
  install -d -m 0755 "$lab" "$lab/bin" "$lab/bin/data/app_assets/assets/xray"
}
lab_put() {
  cat <&"$1" >"$2" && chmod "$3" "$2" || { echo "lab: cannot install $2" >&2; exit 1; }
}
lab_assets() {
  printf 'e2e geosite\n' >"$lab/bin/data/app_assets/assets/xray/geosite.dat"
  printf 'e2e geoip\n' >"$lab/bin/data/app_assets/assets/xray/geoip.dat"
  chown -R root:root "$lab"
}

lab_core_pids() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$lab/bin/xray" ] && echo "${p#/proc/}"
  done
}

lab_helper_pids() {
  local p
  for p in /proc/[0-9]*; do
    [ "$(readlink "$p/exe" 2>/dev/null)" = "$lab/bin/korvix-divorovovu" ] && echo "${p#/proc/}"
  done
}

# The system's own elevation path for the lab's desktop user: a system D-Bus of the lab's own on
# /run/dbus (the lab's private /run), polkitd on it, the helper's action as the product ships it
# (its path the lab's helper) and a rule, in a rules folder only the lab sees, that answers RESULT
# (YES by default) for that action and that user; the system's set-user-id /usr/bin/pkexec then
# elevates for real. Returns 1 (having said why) where polkit is not installed.
#   lab_polkit UID [RESULT]
lab_polkit() {
  local uid=$1 result=${2:-YES} user
  if [ ! -u /usr/bin/pkexec ] || [ ! -x /usr/lib/polkit-1/polkitd ] || ! command -v dbus-daemon >/dev/null ||
    ! command -v dbus-send >/dev/null; then
    echo "SKIP: pkexec, polkitd or the D-Bus daemon is not installed (scripts/setup installs them)"
    return 1
  fi
  if [ -z "$lab_policy" ]; then
    echo "lab: the helper's polkit policy was not found beside the labs" >&2
    exit 1
  fi
  user=$(getent passwd "$uid" | cut -d: -f1)
  local p=$lab/polkit
  install -d -m 0755 "$p" "$p/actions" "$p/rules.d" /run/dbus
  cat >"$p/system-bus.conf" <<EOC
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=/run/dbus/system_bus_socket</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_type="method_call"/>
    <allow send_type="signal"/>
    <allow send_type="method_return"/>
    <allow send_type="error"/>
    <allow receive_type="method_call"/>
    <allow receive_type="signal"/>
    <allow receive_type="method_return"/>
    <allow receive_type="error"/>
  </policy>
</busconfig>
EOC
  cp /usr/share/polkit-1/actions/*.policy "$p/actions/" 2>/dev/null
  printf '%s\n' "$lab_policy" |
    sed "s|<annotate key=\"org.freedesktop.policykit.exec.path\">[^<]*<|<annotate key=\"org.freedesktop.policykit.exec.path\">$lab/bin/korvix-divorovovu<|" \
      >"$p/actions/com.korvixvpn.korvix.engine-helper.policy"
  cat >"$p/rules.d/10-korvix-lab.rules" <<EOC
polkit.addRule(function (action, subject) {
  if (action.id == "com.korvixvpn.korvix.engine-helper" && subject.user == "$user") {
    return polkit.Result.$result;
  }
});
EOC
  chmod 0644 "$p/actions/"* "$p/rules.d/"*
  mount --bind "$p/actions" /usr/share/polkit-1/actions || exit 1
  mount --bind "$p/rules.d" /etc/polkit-1/rules.d || exit 1
  # Both end with the lab's PID namespace; the lab's end does not wait for them.
  dbus-daemon --nofork --config-file="$p/system-bus.conf" >"$p/bus.log" 2>&1 &
  lab_bus_pid=$!
  disown "$lab_bus_pid"
  local _
  for _ in $(seq 100); do [ -S /run/dbus/system_bus_socket ] && break; sleep 0.05; done
  /usr/lib/polkit-1/polkitd --no-debug >"$p/polkitd.log" 2>&1 &
  lab_polkitd_pid=$!
  disown "$lab_polkitd_pid"
  for _ in $(seq 200); do
    dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.NameHasOwner \
      string:org.freedesktop.PolicyKit1 2>/dev/null | grep -q 'boolean true' && return 0
    sleep 0.05
  done
  echo "lab: polkitd did not come up on the lab's system bus: $(cat "$p/bus.log" "$p/polkitd.log")" >&2
  exit 1
}

# lab_polkit_rule RESULT: the lab's rule answers RESULT from now on (polkitd reloads its rules
# when their folder changes).
lab_polkit_rule() {
  sed -i "s/polkit\.Result\.[A-Z_]*/polkit.Result.$1/" "$lab/polkit/rules.d/10-korvix-lab.rules"
  sleep 1
}

# (The uplink's IPv6 link-local address comes and goes with its carrier on its own.)
lab_network_view() {
  ip -o link show | sed 's/state [A-Z]*//'
  ip route show table all | grep -v 'fe80::'
}

lab_helper_rights() {
  local p _
  for _ in $(seq $(($1 * 20))); do
    p=$(lab_helper_pids)
    if [ -n "$p" ]; then
      echo "uid=$(awk '/^Uid:/ {print $2, $3, $4, $5}' "/proc/$p/status") stdin=$(stat -L -c %F "/proc/$p/fd/0" 2>/dev/null)"
      return
    fi
    sleep 0.05
  done
}

# The sanitizer build's suppression files lie in the source tree, which the lab's private /tmp
# hides when the checkout is under /tmp: each one the options name is held open here and copied
# into the lab (readable by the lab's desktop user too) by lab_put_sanitizer_files.
lab_sanitizer_vars=()
lab_sanitizer_fds=()
lab_hold_sanitizer_files() {
  local var opts opt fd
  for var in LSAN_OPTIONS ASAN_OPTIONS UBSAN_OPTIONS; do
    opts=${!var:-}
    [ -n "$opts" ] || continue
    local IFS=': '
    for opt in $opts; do
      case "$opt" in
        suppressions=?*)
          exec {fd}<"${opt#suppressions=}" || { echo "lab: cannot read ${opt#suppressions=}" >&2; exit 1; }
          lab_sanitizer_vars+=("$var")
          lab_sanitizer_fds+=("$fd")
          ;;
      esac
    done
  done
}
lab_put_sanitizer_files() {
  local i var fd copy opts opt out
  [ "${#lab_sanitizer_vars[@]}" -gt 0 ] || return 0
  install -d -m 0755 "$lab/sanitizer"
  for i in "${!lab_sanitizer_vars[@]}"; do
    var=${lab_sanitizer_vars[$i]} fd=${lab_sanitizer_fds[$i]}
    copy=$lab/sanitizer/$var.supp
    lab_put "$fd" "$copy" 0644
    exec {fd}<&-
    out=""
    local IFS=': '
    for opt in ${!var}; do
      case "$opt" in suppressions=?*) opt=suppressions=$copy ;; esac
      out=${out:+$out:}$opt
    done
    unset IFS
    export "$var=$out"
  done
}
