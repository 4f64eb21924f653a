// Route lookups of the physical network stack over rtnetlink.
#include "korvix/platform/physical_route.h"

#include <errno.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "rtnetlink.h"

namespace korvix::platform {
namespace {

using linux_backend::AttrU32;
using linux_backend::NlAttrs;
using linux_backend::NlRequest;

// Applies to each poll, not to the whole lookup: after a signal or an unrelated message the wait
// starts again at 5000 ms.
constexpr int kReplyTimeoutMs = 5000;

// Takes the code as a positive errno value, so netlink errors must be negated before they are
// passed in.
Error Sys(const char* context, int code) {
  // An unreachable destination means that no route leads there.
  const ErrorKind kind =
      code == ENETUNREACH || code == EHOSTUNREACH ? ErrorKind::kNotFound : ErrnoKind(code);
  return Error::System(context, code, std::strerror(code), kind);
}

// The family is set before the copy because size() depends on it. The copy stops at the shorter of
// payload and address; without the attribute no bytes are written.
IpAddress FromAttr(AddressFamily family, const rtattr* a) {
  IpAddress ip;
  ip.family = family;
  if (a) std::memcpy(ip.bytes.data(), RTA_DATA(a), std::min<size_t>(RTA_PAYLOAD(a), ip.size()));
  return ip;
}

// One RTM_GETROUTE for `destination`; fills `out` from the kernel's RTM_NEWROUTE answer.
Error GetRoute(const IpAddress& destination, uint32_t if_index, bool fib_match, RouteChoice& out) {
  const AddressFamily family = destination.family;
  const int af = family == AddressFamily::kIPv4 ? AF_INET : AF_INET6;
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return Sys("rtnetlink socket", errno);
  // Closes the socket on every return path below, including those inside the receive loop.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};

  rtmsg rt{};
  rt.rtm_family = static_cast<unsigned char>(af);
  // Asks for a single host: 4 bytes give a length of 32, 16 bytes give 128.
  rt.rtm_dst_len = static_cast<unsigned char>(destination.size() * 8);
  // With this flag the kernel answers with the matching table entry and its own prefix, not with
  // the route resolved for the one destination.
  if (fib_match) rt.rtm_flags = RTM_F_FIB_MATCH;
  NlRequest req(RTM_GETROUTE, NLM_F_REQUEST, &rt, sizeof rt);
  req.AddAttr(RTA_DST, destination.bytes.data(), destination.size());
  // Index 0 means any interface, so the attribute is left out.
  if (if_index != 0) req.AddU32(RTA_OIF, if_index);
  // A constant is enough because the socket is new for each lookup and carries one request; the
  // receive loop drops messages with any other number.
  req.header()->nlmsg_seq = 1;

  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(fd, req.bytes().data(), req.bytes().size(), 0,
                    reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) return Sys("rtnetlink send", errno);

  std::vector<char> buf(1 << 15);
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    const int r = ::poll(&p, 1, kReplyTimeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return Sys("rtnetlink poll", errno);
    if (r == 0) return Error::New("route lookup: rtnetlink timed out", ErrorKind::kTimeout);
    const ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Sys("rtnetlink receive", errno);
    size_t at = 0;
    const auto total = static_cast<size_t>(n);
    while (total - at >= sizeof(nlmsghdr)) {
      const auto* h = reinterpret_cast<const nlmsghdr*>(buf.data() + at);
      // A length shorter than the header or longer than the bytes received ends the walk, and the
      // outer loop waits for another datagram.
      if (h->nlmsg_len < sizeof(nlmsghdr) || h->nlmsg_len > total - at) break;
      at += NLMSG_ALIGN(h->nlmsg_len);
      if (h->nlmsg_seq != 1) continue;
      if (h->nlmsg_type == NLMSG_ERROR) {
        const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        // The kernel sends errors negated, so -ENETUNREACH becomes ENETUNREACH, which Sys reports
        // as kNotFound. A code of 0 is a bare acknowledgement without a route and is reported as
        // not found too.
        return Sys("route lookup", err->error == 0 ? EHOSTUNREACH : -err->error);
      }
      if (h->nlmsg_type != RTM_NEWROUTE) continue;
      const auto* m = static_cast<const rtmsg*>(NLMSG_DATA(h));
      const NlAttrs attrs = NlAttrs::Parse(RTM_RTA(m), RTM_PAYLOAD(h));
      out.destination.address = FromAttr(family, attrs.get(RTA_DST));
      out.destination.length = m->rtm_dst_len;
      out.next_hop = FromAttr(family, attrs.get(RTA_GATEWAY));
      out.interface_index = AttrU32(attrs.get(RTA_OIF));
      out.metric = AttrU32(attrs.get(RTA_PRIORITY));
      if (const rtattr* mp = attrs.get(RTA_MULTIPATH)) {
        // A multipath route: the next hop through the interface asked for, else the first.
        const auto* nh = static_cast<const rtnexthop*>(RTA_DATA(mp));
        int len = static_cast<int>(RTA_PAYLOAD(mp));
        bool first = true;
        while (len >= static_cast<int>(sizeof(rtnexthop)) && nh->rtnh_len >= sizeof(rtnexthop) &&
               nh->rtnh_len <= len) {
          const auto index = static_cast<uint32_t>(nh->rtnh_ifindex);
          // With if_index 7 and hops through 3 and 7, the first pass stores 3, the second replaces
          // it with 7 and stops. With if_index 0 or no matching hop, the first hop stays.
          if (first || index == if_index) {
            out.interface_index = index;
            const NlAttrs na = NlAttrs::Parse(RTNH_DATA(nh), nh->rtnh_len - sizeof(rtnexthop));
            out.next_hop = FromAttr(family, na.get(RTA_GATEWAY));
            if (index == if_index) break;
          }
          first = false;
          // len is signed, so padding counted past the end makes it negative and ends the loop.
          len -= RTNH_ALIGN(nh->rtnh_len);
          nh = RTNH_NEXT(nh);
        }
      }
      out.interface_id = out.interface_index;
      out.source = FromAttr(family, attrs.get(RTA_PREFSRC));
      return {};
    }
  }
}

class LinuxPhysicalRoutes final : public PhysicalRoutes {
 public:
  // Asks twice and merges: prefix, next hop and metric come from the matched table entry, the
  // source address from the ordinary lookup. If either lookup fails, the whole call fails.
  Result<RouteChoice> BestRoute(const IpAddress& destination, uint32_t if_index) override {
    // The FIB match proves that a real route leaves through the device: an ordinary lookup
    // with an output device answers "on the link" even when no route exists there.
    RouteChoice choice;
    if (Error e = GetRoute(destination, if_index, true, choice); !e.ok()) return e;
    RouteChoice resolved;
    if (Error e = GetRoute(destination, if_index, false, resolved); !e.ok()) return e;
    // The ordinary lookup reports the source the kernel would pick; a table entry need not name
    // one.
    choice.source = resolved.source;
    if (choice.interface_index == 0) choice.interface_index = resolved.interface_index;
    choice.interface_id = choice.interface_index;
    return choice;
  }
  // Tells callers beforehand that AddHostRoute and DeleteHostRoute do nothing here but return an
  // error.
  bool WritesHostRoutes() const override { return false; }
  Error AddHostRoute(const HostRoute&) override {
    return Error::New("host routes are not written on this platform", ErrorKind::kPermission);
  }
  Error DeleteHostRoute(const HostRoute&) override {
    return Error::New("host routes are not written on this platform", ErrorKind::kNotFound);
  }
};

}  // namespace

// Built on the first call and shared afterwards. It holds no state, as each lookup opens its own
// netlink socket.
PhysicalRoutes& SystemPhysicalRoutes() {
  static LinuxPhysicalRoutes* routes = new LinuxPhysicalRoutes();  // never destroyed
  return *routes;
}

}  // namespace korvix::platform
