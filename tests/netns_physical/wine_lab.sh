#!/usr/bin/env bash
# Runs the plug-in's system-table test under Wine inside a network namespace made here: one veth
# adapter "eth0" holding 192.0.2.2/24 and the default route, its far end in a second namespace
# with the gateway 192.0.2.1 and a DNS server there that answers every A question with
# 192.0.2.80, where an HTTP listener on port 8080 echoes each request. Wine lists veth links (not
# dummy ones), so the real IP Helper backend must find the adapter, choose it for egress, resolve
# the lab's name through it and carry an HTTP request over it. Both namespaces, the DNS server,
# the listener, the private Wine prefix and its wineserver are removed on exit; the far namespace
# has no route anywhere, so nothing leaves the lab.
#
#   wine_lab.sh TEST_EXE WINE_RUN
set -u
exe=$1
wine_run=$2

if [ "$(id -u)" -ne 0 ]; then
  echo "SKIP: the lab needs root to create network namespaces"
  exit 77
fi
for tool in ip wine wineserver python3; do
  command -v "$tool" >/dev/null || { echo "SKIP: $tool is not installed"; exit 77; }
done

ns=kxwine$$
far=kxwfar$$
work=$(mktemp -d /tmp/korvix-wine-lab.XXXXXX)
dns_pid=""
http_pid=""

cleanup() {
  [ -n "$dns_pid" ] && kill "$dns_pid" 2>/dev/null
  [ -n "$http_pid" ] && kill "$http_pid" 2>/dev/null
  WINEPREFIX=$work/wine.wineprefix wineserver -k 2>/dev/null
  ip netns del "$ns" 2>/dev/null
  ip netns del "$far" 2>/dev/null
  rm -rf "/etc/netns/$ns" "$work"
}
trap cleanup EXIT

ip netns add "$ns" || exit 1
ip netns add "$far" || exit 1
ip -n "$ns" link set lo up
ip -n "$far" link set lo up
ip -n "$ns" link add eth0 type veth peer name lan0 || exit 1
ip -n "$ns" link set lan0 netns "$far" || exit 1
ip -n "$ns" addr add 192.0.2.2/24 dev eth0
ip -n "$ns" link set eth0 up
ip -n "$far" addr add 192.0.2.1/24 dev lan0
ip -n "$far" addr add 192.0.2.80/32 dev lan0
ip -n "$far" link set lan0 up
ip -n "$ns" route add default via 192.0.2.1 dev eth0 || exit 1

# `ip netns exec` shows this file as /etc/resolv.conf inside the namespace.
mkdir -p "/etc/netns/$ns"
echo "nameserver 192.0.2.1" >"/etc/netns/$ns/resolv.conf"

ip netns exec "$far" python3 - <<'EOF' &
import socket, struct
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("192.0.2.1", 53))
while True:
    q, peer = s.recvfrom(2048)
    if len(q) < 12:
        continue
    end = 12
    while end < len(q) and q[end] != 0:
        end += q[end] + 1
    question = q[12:end + 5]
    header = q[:2] + struct.pack(">HHHHH", 0x8180, 1, 1, 0, 0)
    answer = b"\xc0\x0c" + struct.pack(">HHIH", 1, 1, 60, 4) + socket.inet_aton("192.0.2.80")
    s.sendto(header + question + answer, peer)
EOF
dns_pid=$!

ip netns exec "$far" python3 - <<'EOF' &
import http.server

class Echo(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = "GET %s host=%s lab=%s\n" % (self.path, self.headers.get("Host"),
                                           self.headers.get("X-Korvix-Lab"))
        data = body.encode()
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass

http.server.HTTPServer(("192.0.2.80", 8080), Echo).serve_forever()
EOF
http_pid=$!
# The listener is up before the test connects.
for _ in $(seq 50); do
  ip netns exec "$far" python3 -c 'import socket; socket.create_connection(("192.0.2.80", 8080), 0.2)' \
    2>/dev/null && break
  sleep 0.1
done

# A prefix of its own, so that its wineserver (and the network driver Wine runs there) starts
# inside the namespace instead of joining one that runs outside it.
ip netns exec "$ns" env KORVIX_WINE_BUILD_DIR="$work" KORVIX_WINE_LAB_ADAPTER=eth0 \
  KORVIX_WINE_LAB_NAME=lab.korvix.test KORVIX_WINE_LAB_ANSWER=192.0.2.80 \
  KORVIX_WINE_LAB_HTTP_URL=http://lab.korvix.test:8080/lab/hello \
  WINEDEBUG=${WINEDEBUG:--all} "$wine_run" "$exe" --gtest_filter='SystemPhysicalTables.*'
