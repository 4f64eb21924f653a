// The physical network stack against real routing in network namespaces made here: a client
// namespace with a physical veth link and a live TUN tunnel that holds the default route (by
// metric, by a policy rule, or by suppress-prefix rules), and a LAN namespace with the target
// servers. A bound connect must reach the server from the physical address while the TUN
// reader sees nothing for the target; an unbound socket, the control, does fall into the TUN.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine_plugin/dispatch/dispatch.h"
#include "engine_plugin/library/process_operations.h"
#include "engine_plugin/network/adapters.h"
#include "engine_plugin/network/bound_socket.h"
#include "engine_plugin/network/dns_message.h"
#include "engine_plugin/network/http_exchange.h"
#include "engine_plugin/network/resolver.h"
#include "engine_plugin/network/tls_test_server.h"
#include "korvix/platform/fake/adapter_dns.h"

namespace korvix_engine::network {
namespace {

using namespace std::chrono_literals;

// Gives each test its own lab: the fixture builds two namespaces, then starts two servers and a
// packet recorder whose threads block in poll until a byte in a stop pipe ends them. A test
// installs one style of tunnel route and runs the code under test on a short-lived thread or in a
// child process inside the client namespace. Verdicts come from mutex-guarded records: the peer
// addresses the servers accepted and the destinations read from the TUN. The bound check has to
// precede the unbound control, because the recorder never forgets a destination. Later tests add
// DNS and TLS servers and swap parts of the physical environment for the lab's.
constexpr char kTarget4[] = "198.51.100.10";
constexpr char kTarget6[] = "2001:db8:99::10";
constexpr uint16_t kTcpPort = 7001;
constexpr uint16_t kHttpPort = 8080;

// Returns the raw status of system(), so only a comparison with zero is meaningful: a command that
// exits with 1 arrives here as 256.
int Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// Moves the calling thread into the namespace.
bool EnterNamespace(const std::string& ns) {
  // `ip netns add` keeps a handle to each namespace under /run/netns, so the name alone is enough
  // to find it.
  const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  // CLONE_NEWNET moves the calling thread and no other, which is why the lab does this on threads
  // of its own. Once setns succeeds, the thread holds the namespace itself and the descriptor can
  // be closed.
  const bool ok = setns(fd, CLONE_NEWNET) == 0;
  close(fd);
  return ok;
}

std::string PeerText(const sockaddr_storage& ss) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&ss)->sin_addr, buf, sizeof buf);
  } else {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
    if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
      // A mapped address keeps its four IPv4 bytes at the end of the sixteen, hence the offset of
      // 12.
      inet_ntop(AF_INET, reinterpret_cast<const uint8_t*>(&in6->sin6_addr) + 12, buf, sizeof buf);
    } else {
      inet_ntop(AF_INET6, &in6->sin6_addr, buf, sizeof buf);
    }
  }
  return buf;
}

// A server in the LAN namespace that notes the address of every peer; as an HTTP server it
// answers each request with a short response.
class LabServer {
 public:
  // Returns only after the thread has reported whether it listens, so ok() is final from then on
  // and a client cannot connect too early. When the pipe cannot be made, no thread starts and ok()
  // stays false.
  LabServer(const std::string& ns, uint16_t port, bool http) : http_(http) {
    if (pipe2(stop_, O_CLOEXEC) != 0) return;
    std::promise<bool> ready;
    auto listening = ready.get_future();
    thread_ = std::thread([this, ns, port, &ready] {
      if (!EnterNamespace(ns)) return ready.set_value(false);
      // Created after the thread entered the namespace, because a socket belongs for life to the
      // namespace it was created in.
      const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int zero = 0, one = 1;
      // With V6ONLY off, the one IPv6 wildcard socket accepts IPv4 connections too, so the same
      // server serves both target addresses.
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in6 any{};
      any.sin6_family = AF_INET6;
      any.sin6_port = htons(port);
      if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return ready.set_value(false);
      }
      // Connections queue in the listen backlog from here on, so a client may connect before Serve
      // reaches its first accept.
      ready.set_value(true);
      Serve(fd);
      close(fd);
    });
    ok_ = listening.get();
  }
  // The byte wakes the poll in Serve, and the join comes before the pipe is closed: closing first
  // would let the thread poll a descriptor number that may already stand for something else.
  ~LabServer() {
    if (stop_[1] >= 0) {
      (void)!write(stop_[1], "x", 1);
    }
    if (thread_.joinable()) thread_.join();
    if (stop_[0] >= 0) close(stop_[0]);
    if (stop_[1] >= 0) close(stop_[1]);
  }
  bool ok() const { return ok_; }

  // Waits until a peer was seen (the client may close before the server accepts).
  std::vector<std::string> WaitForPeers(size_t count) {
    // On timeout this returns whatever has been noted, so a missing peer shows up as a failed
    // comparison in the test and not as a hang. The list is returned whole: WaitForPeers(1)
    // compared with a one-element list also fails when a second peer has been noted by then.
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, 5s, [&] { return peers_.size() >= count; });
    return peers_;
  }

 private:
  // Handles one connection at a time: the next client waits in the backlog until Answer is done
  // with the current one.
  void Serve(int fd) {
    for (;;) {
      pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      // Tested before accept, so that a stop request wins over clients still waiting and accept is
      // not entered without a pending event.
      if (p[1].revents) return;
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      const int c = accept4(fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
      // A client may vanish between poll and accept; the server goes on with the next one.
      if (c < 0) continue;
      {
        // The peer is noted before the response is sent, so a client that holds its answer is
        // already in the list. The lock covers just the insertion; Answer can take seconds and
        // must not block WaitForPeers.
        std::lock_guard<std::mutex> lock(mu_);
        peers_.push_back(PeerText(ss));
      }
      cv_.notify_all();
      if (http_) Answer(c);
      close(c);
    }
  }
  // Reads up to the blank line that ends the request head and ignores what the request says. Each
  // wait for data is limited to five seconds, and a client that closes or stays silent gets no
  // response, so one bad connection cannot hold the server for good.
  static void Answer(int c) {
    std::string request;
    char buf[2048];
    while (request.find("\r\n\r\n") == std::string::npos) {
      pollfd p{c, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return;
      const ssize_t n = recv(c, buf, sizeof buf, 0);
      if (n <= 0) return;
      request.append(buf, static_cast<size_t>(n));
    }
    const std::string response = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok";
    (void)!send(c, response.data(), response.size(), MSG_NOSIGNAL);
  }

  bool http_;
  bool ok_ = false;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> peers_;
};

// Reads every packet the kernel routes into the TUN device and keeps their destinations.
class TunRecorder {
 public:
  // Only the opening needs the client namespace. The descriptor stays tied to the device created
  // there, so a short-lived thread enters the namespace and the reader thread can stay outside it.
  bool Open(const std::string& ns, const char* name) {
    bool ok = false;
    std::thread([&] {
      if (!EnterNamespace(ns)) return;
      fd_ = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
      if (fd_ < 0) return;
      ifreq ifr{};
      // Without IFF_NO_PI the kernel puts four extra bytes before each packet, and the fixed
      // header offsets used in Read and IsTcpReset would all be wrong.
      ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
      // The structure was zeroed and at most IFNAMSIZ - 1 bytes are copied, so the name stays
      // terminated.
      std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
      // This call creates the device. It is not made persistent, so it disappears when fd_ is
      // closed.
      ok = ioctl(fd_, TUNSETIFF, &ifr) == 0;
    }).join();
    if (!ok || pipe2(stop_, O_CLOEXEC) != 0) return false;
    thread_ = std::thread([this] { Read(); });
    return true;
  }
  ~TunRecorder() {
    // A joinable thread means that Open got as far as creating the stop pipe, so writing to it is
    // valid here. The descriptors are closed after the join because the reader polls two of them.
    if (thread_.joinable()) {
      (void)!write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {fd_, stop_[0], stop_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  // Answers at once, for the packets read so far. The match is by text, so the destination must be
  // spelled as inet_ntop prints it, for example 2001:db8:99::10.
  bool Saw(const std::string& destination) {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_.count(destination) > 0;
  }
  // The waiting counterpart of Saw, for a packet that is expected: it returns as soon as the
  // reader notes the destination and gives false after five seconds.
  bool WaitFor(const std::string& destination) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 5s, [&] { return seen_.count(destination) > 0; });
  }

 private:
  void Read() {
    uint8_t packet[2048];
    for (;;) {
      pollfd p[2] = {{fd_, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      // One read on a TUN descriptor delivers one packet, so each buffer starts with an IP header.
      const ssize_t n = read(fd_, packet, sizeof packet);
      if (n <= 0) continue;
      if (IsTcpReset(packet, static_cast<size_t>(n))) continue;
      char buf[INET6_ADDRSTRLEN] = {};
      // The high half of the first byte is the IP version: 0x45 >> 4 gives 4.
      const int version = packet[0] >> 4;
      // The destination is bytes 16 to 19 of the IPv4 header, and bytes 24 to 39 of the IPv6
      // header in the next line. The length tests keep a truncated packet from being read past its
      // end with leftovers of an earlier one.
      if (version == 4 && n >= 20) inet_ntop(AF_INET, packet + 16, buf, sizeof buf);
      if (version == 6 && n >= 40) inet_ntop(AF_INET6, packet + 24, buf, sizeof buf);
      std::lock_guard<std::mutex> lock(mu_);
      seen_.insert(buf);
      cv_.notify_all();
    }
  }

  // A segment that reaches a connection the kernel no longer knows (the client closed first and
  // the peer's last packets arrive late) is answered with a reset that the kernel routes by the
  // table, not by the closed socket's interface binding. Such resets say nothing about where a
  // bound connection's own packets go, and their timing depends on the machine's load.
  static bool IsTcpReset(const uint8_t* packet, size_t n) {
    // Offset of the TCP header; zero stands for "no TCP found", which cannot clash with a real
    // offset because an IP header always comes first.
    size_t tcp = 0;
    const int version = packet[0] >> 4;
    // The low half of the first byte counts the IPv4 header in four-byte words: 0x45 gives 5 * 4 =
    // 20, and a header with options gives more.
    if (version == 4 && n >= 20 && packet[9] == IPPROTO_TCP) tcp = size_t{packet[0] & 0x0fu} * 4;
    // The fixed IPv6 header is 40 bytes long. Extension headers are not followed, so a segment
    // behind one counts as an ordinary packet and is recorded.
    if (version == 6 && n >= 40 && packet[6] == IPPROTO_TCP) tcp = 40;
    // The flags are byte 13 of the TCP header and 0x04 is RST, so with a 20-byte IP header this
    // tests packet[33]. At least 14 TCP bytes must be there for that read to stay within the
    // packet.
    return tcp != 0 && n >= tcp + 14 && (packet[tcp + 13] & 0x04) != 0;
  }

  int fd_ = -1;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::set<std::string> seen_;
};

class PhysicalLab : public ::testing::Test {
 protected:
  void SetUp() override {
    // A skip returns from SetUp and the test body does not run, but TearDown still does; it has to
    // cope with a lab that was never built or only half built.
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
    if (Sh("ip -V") != 0) GTEST_SKIP() << "needs iproute2";
    if (access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "needs /dev/net/tun";
    // The process id keeps simultaneous runs apart. Tests within one process reuse the same two
    // names, so each TearDown must free them before the next SetUp.
    const std::string id = std::to_string(getpid());
    client_ = "kvx-pc-" + id;
    lan_ = "kvx-pl-" + id;
    ASSERT_EQ(Sh("ip netns add " + client_), 0);
    // Set right after the namespace exists, so that TearDown removes what was made even when a
    // later step of SetUp fails.
    made_client_ = true;
    ASSERT_EQ(Sh("ip netns add " + lan_), 0);
    made_lan_ = true;
    for (const std::string& ns : {client_, lan_})
      ASSERT_EQ(Sh("ip -n " + ns + " link set lo up"), 0);
    // Loose reverse-path filtering, as desktop systems set it.
    ASSERT_EQ(Sh("ip netns exec " + client_ + " sysctl -qw net.ipv4.conf.all.rp_filter=2"), 0);

    Link("phys0", "lan0", "10.10.0", "2001:db8:10");
    // The targets sit on the LAN side's loopback, outside the veth subnets. The client therefore
    // has no on-link route to them, and its default routes and rules alone decide which way a
    // packet goes.
    ASSERT_EQ(Lan("addr add " + std::string(kTarget4) + "/32 dev lo"), 0);
    ASSERT_EQ(Lan("-6 addr add " + std::string(kTarget6) + "/128 dev lo"), 0);
    ASSERT_EQ(Client("route add default via 10.10.0.1 dev phys0 metric 100"), 0);
    ASSERT_EQ(Client("-6 route add default via 2001:db8:10::1 dev phys0 metric 100"), 0);

    // Opening creates ktun0, so the commands that set it up can only follow. No default route
    // points at it yet; each test picks its own way of adding one.
    ASSERT_TRUE(tun_.Open(client_, "ktun0"));
    ASSERT_EQ(Client("link set ktun0 up"), 0);
    ASSERT_EQ(Client("addr add 10.99.0.2/24 dev ktun0"), 0);
    // nodad skips duplicate address detection, during which the address would be tentative and not
    // yet usable.
    ASSERT_EQ(Client("-6 addr add fd00:99::2/64 dev ktun0 nodad"), 0);

    tcp_ = std::make_unique<LabServer>(lan_, kTcpPort, false);
    http_ = std::make_unique<LabServer>(lan_, kHttpPort, true);
    ASSERT_TRUE(tcp_->ok() && http_->ok());
  }

  void TearDown() override {
    // Stops and joins the server threads before the namespaces are given up.
    tcp_.reset();
    http_.reset();
    // This removes the name; the namespace itself lasts until its last user is gone. The recorder
    // still has its device open here, because tun_ is destroyed with the fixture, after TearDown.
    if (made_client_) Sh("ip netns del " + client_);
    if (made_lan_) Sh("ip netns del " + lan_);
  }

  int Client(const std::string& args) { return Sh("ip -n " + client_ + " " + args); }
  int Lan(const std::string& args) { return Sh("ip -n " + lan_ + " " + args); }

  // A veth pair from the client (`.2`) to the LAN namespace (`.1`), IPv4 /24 and IPv6 /64.
  void Link(const std::string& client_if, const std::string& lan_if, const std::string& v4,
            const std::string& v6) {
    ASSERT_EQ(Client("link add " + client_if + " type veth peer name " + lan_if + " netns " + lan_),
              0);
    ASSERT_EQ(Client("addr add " + v4 + ".2/24 dev " + client_if), 0);
    ASSERT_EQ(Client("-6 addr add " + v6 + "::2/64 dev " + client_if + " nodad"), 0);
    ASSERT_EQ(Lan("addr add " + v4 + ".1/24 dev " + lan_if), 0);
    ASSERT_EQ(Lan("-6 addr add " + v6 + "::1/64 dev " + lan_if + " nodad"), 0);
    ASSERT_EQ(Client("link set " + client_if + " up"), 0);
    ASSERT_EQ(Lan("link set " + lan_if + " up"), 0);
  }

  void TunnelByMetric() {
    // The lower metric wins, so 10 takes precedence over the physical default route at 100 while
    // both stay in the main table.
    ASSERT_EQ(Client("route add default dev ktun0 metric 10"), 0);
    ASSERT_EQ(Client("-6 route add default dev ktun0 metric 10"), 0);
  }
  void TunnelByRule() {
    // The rule at preference 100 is looked up before the main table, whose rule stands at 32766.
    // The tunnel's default route matches everything, so the physical route in main is never
    // reached by ordinary IPv4 lookups.
    ASSERT_EQ(Client("route add default dev ktun0 table 100"), 0);
    ASSERT_EQ(Client("rule add pref 100 lookup 100"), 0);
  }
  void TunnelBySuppressRules() {
    ASSERT_EQ(Client("route add default dev ktun0 table 51820"), 0);
    // Sends every packet without the mark to the tunnel's own table.
    ASSERT_EQ(Client("rule add pref 10 not fwmark 0xca6c lookup 51820"), 0);
    // Preference 9 is tried before 10. It consults main but rejects matches of prefix length 0, so
    // the local subnets still resolve there while the physical default route is passed over and
    // the lookup falls through to the tunnel's rule.
    ASSERT_EQ(Client("rule add pref 9 lookup main suppress_prefixlength 0"), 0);
  }

  template <class Fn>
  void InClient(Fn fn) {
    // The join makes it fine for fn to capture the caller's locals by reference. An ASSERT inside
    // fn leaves fn alone, so the test body carries on after InClient with the failure already
    // noted.
    std::thread t([&] {
      ASSERT_TRUE(EnterNamespace(client_));
      fn();
    });
    t.join();
  }

  // Interface indexes are numbered per namespace, so the query has to be made inside the client.
  // An unknown name gives 0, which is never a valid index.
  uint32_t IndexOf(const std::string& name) {
    uint32_t index = 0;
    InClient([&] {
      const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      ifreq ifr{};
      std::strncpy(ifr.ifr_name, name.c_str(), IFNAMSIZ - 1);
      if (ioctl(fd, SIOCGIFINDEX, &ifr) == 0) index = static_cast<uint32_t>(ifr.ifr_ifindex);
      close(fd);
    });
    return index;
  }

  // The probe's connect and one bound HTTP exchange, both from the physical address, and not
  // one packet for the target in the tunnel.
  void ExpectBoundTrafficAvoidsTheTunnel(const char* target, const char* source) {
    // Both connections finish, or fail, before the servers' lists are read below. The two ports
    // have separate servers, so each list should hold exactly one peer.
    InClient([&] {
      auto ms = ProtectedTcpConnect(SystemPhysicalEnv(), target, kTcpPort, 3000, true);
      ASSERT_TRUE(ms.ok()) << ms.error().message();
      EXPECT_LT(*ms, 3000u);

      PhysicalEnv& env = SystemPhysicalEnv();
      // An absolute time on the environment's clock, not a duration: the connect and the exchange
      // share the same five seconds.
      const uint64_t deadline = env.clock->NowMs() + 5000;
      auto socket = ConnectPhysicalTcp(env, target, kHttpPort, deadline, 0, false);
      ASSERT_TRUE(socket.ok()) << socket.error().message();
      UrlParts url{false, target, kHttpPort, "/probe"};
      auto r = HttpExchange(env, **socket, url, "GET", {}, std::nullopt, deadline);
      ASSERT_TRUE(r.ok()) << r.error().message();
      EXPECT_EQ(r->status, 200);
      EXPECT_EQ(r->body, "ok");
    });
    EXPECT_EQ(tcp_->WaitForPeers(1), std::vector<std::string>{source});
    EXPECT_EQ(http_->WaitForPeers(1), std::vector<std::string>{source});
    // Read after both servers have reported, when the packets of a misrouted connection would
    // already have been due in the tunnel.
    EXPECT_FALSE(tun_.Saw(target)) << "a bound connection entered the tunnel";
  }

  // The control: without binding, the same target is routed into the tunnel.
  void ExpectUnboundSocketEntersTheTunnel(const char* target) {
    // A colon appears in IPv6 literals and not in IPv4 ones, which is enough to choose the family.
    const bool v6 = std::strchr(target, ':') != nullptr;
    InClient([&] {
      // Nothing behind the TUN answers the SYN, so a blocking connect would sit through the
      // kernel's retries. Non-blocking, it returns at once with the handshake pending.
      const int fd = socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
      ASSERT_GE(fd, 0);
      sockaddr_storage ss{};
      socklen_t len;
      if (v6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(kTcpPort);
        inet_pton(AF_INET6, target, &in6->sin6_addr);
        len = sizeof *in6;
      } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&ss);
        in->sin_family = AF_INET;
        in->sin_port = htons(kTcpPort);
        inet_pton(AF_INET, target, &in->sin_addr);
        len = sizeof *in;
      }
      // Success is not zero here: the first SYN is on its way, but no handshake can complete
      // through the tunnel.
      EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&ss), len), 0);
      // This proves that the lab would have caught a leak. Without it, an empty recorder could
      // just mean that the tunnel never held the route.
      EXPECT_TRUE(tun_.WaitFor(target)) << "the lab's tunnel does not hold the route";
      close(fd);
    });
  }

  std::string client_, lan_;
  bool made_client_ = false, made_lan_ = false;
  TunRecorder tun_;
  std::unique_ptr<LabServer> tcp_, http_;
};

TEST_F(PhysicalLab, MetricTunnel) {
  TunnelByMetric();
  ExpectBoundTrafficAvoidsTheTunnel(kTarget4, "10.10.0.2");
  ExpectUnboundSocketEntersTheTunnel(kTarget4);
}

TEST_F(PhysicalLab, PolicyRuleTunnel) {
  TunnelByRule();
  ExpectBoundTrafficAvoidsTheTunnel(kTarget4, "10.10.0.2");
  ExpectUnboundSocketEntersTheTunnel(kTarget4);
}

// Here the main table is consulted first and still loses, so code that looked at main alone would
// take the physical default route to be the effective one.
TEST_F(PhysicalLab, SuppressPrefixRules) {
  TunnelBySuppressRules();
  ExpectBoundTrafficAvoidsTheTunnel(kTarget4, "10.10.0.2");
  ExpectUnboundSocketEntersTheTunnel(kTarget4);
}

// Uses the metric style because it is the one that also adds an IPv6 default route; the two
// rule-based styles change IPv4 routing only.
TEST_F(PhysicalLab, IPv6) {
  TunnelByMetric();
  ExpectBoundTrafficAvoidsTheTunnel(kTarget6, "2001:db8:10::2");
  ExpectUnboundSocketEntersTheTunnel(kTarget6);
}

// The client ends up with three IPv4 default routes: the tunnel at metric 10, phys0 at 100 and
// phys1 at 200.
TEST_F(PhysicalLab, SecondPhysicalLinkForFailover) {
  Link("phys1", "lan1", "10.20.0", "2001:db8:20");
  ASSERT_EQ(Client("route add default via 10.20.0.1 dev phys1 metric 200"), 0);
  TunnelByMetric();
  const uint32_t phys0 = IndexOf("phys0");
  const uint32_t phys1 = IndexOf("phys1");
  InClient([&] {
    PhysicalEnv& env = SystemPhysicalEnv();
    // The order follows the metrics, and ktun0 is left out although its metric is the lowest of
    // the three.
    EXPECT_EQ(ListEgressInterfaces(env, 3), (std::vector<uint32_t>{phys0, phys1}));
    // Failover: the second candidate is used as asked, with its own source.
    const uint64_t deadline = env.clock->NowMs() + 5000;
    auto socket = ConnectPhysicalTcp(env, kTarget4, kHttpPort, deadline, phys1, false);
    ASSERT_TRUE(socket.ok()) << socket.error().message();
    UrlParts url{false, kTarget4, kHttpPort, "/"};
    auto r = HttpExchange(env, **socket, url, "GET", {}, std::nullopt, deadline);
    ASSERT_TRUE(r.ok()) << r.error().message();
  });
  EXPECT_EQ(http_->WaitForPeers(1), std::vector<std::string>{"10.20.0.2"});

  // The first link goes down: the egress choice moves to the second one.
  ASSERT_EQ(Client("link set phys0 down"), 0);
  InClient([&] {
    // The kernel drops the routes through a link that goes down, which leaves phys1 as the
    // physical interface with a default route.
    EXPECT_EQ(SelectEgressAdapter(SystemPhysicalEnv()), phys1);
    auto ms = ProtectedTcpConnect(SystemPhysicalEnv(), kTarget4, kTcpPort, 3000, true);
    ASSERT_TRUE(ms.ok()) << ms.error().message();
  });
  // The earlier exchange went to the HTTP server, so this connect is the first entry in the other
  // server's list.
  EXPECT_EQ(tcp_->WaitForPeers(1), std::vector<std::string>{"10.20.0.2"});
  EXPECT_FALSE(tun_.Saw(kTarget4));
}

TEST_F(PhysicalLab, NoRouteThroughTheAdapterFailsTheBind) {
  TunnelByMetric();
  // From here the tunnel holds the only IPv4 default route that ordinary lookups can find. A
  // connect that gave up its binding would therefore show in the recorder.
  ASSERT_EQ(Client("route del default via 10.10.0.1 dev phys0"), 0);
  // A default route left in a table no rule looks at still makes phys0 the egress choice; only
  // the route check through the device itself shows that nothing would leave there.
  ASSERT_EQ(Client("route add default via 10.10.0.1 dev phys0 table 200"), 0);
  const uint32_t phys0 = IndexOf("phys0");
  InClient([&] {
    PhysicalEnv& env = SystemPhysicalEnv();
    EXPECT_EQ(SelectEgressAdapter(env), phys0);
    auto ms = ProtectedTcpConnect(env, kTarget4, kTcpPort, 2000, true);
    ASSERT_FALSE(ms.ok());
    // Both entry points must report the same error text, the one choosing the interface itself and
    // the other being given phys0.
    EXPECT_EQ(ms.error().message(), "bindFailed");
    auto socket =
        ConnectPhysicalTcp(env, kTarget4, kHttpPort, env.clock->NowMs() + 2000, phys0, false);
    ASSERT_FALSE(socket.ok());
    EXPECT_EQ(socket.error().message(), "bindFailed");
  });
  EXPECT_FALSE(tun_.Saw(kTarget4));
}

TEST_F(PhysicalLab, UnprivilegedUserBindsToo) {
  TunnelByMetric();
  int pipe_fds[2];
  ASSERT_EQ(pipe2(pipe_fds, O_CLOEXEC), 0);
  // Only the calling thread exists in the child. The servers and the recorder keep running in the
  // parent, where the results are checked.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The desktop user's process: in the client namespace, without any privilege.
    std::string result = "setup";
    // The order matters: entering the namespace needs privilege, and the group must be changed
    // while the process is still root, because giving up the user id also gives up the right to
    // change groups. If a step fails, the text "setup" goes back and names the stage.
    if (EnterNamespace(client_) && setresgid(65534, 65534, 65534) == 0 &&
        setresuid(65534, 65534, 65534) == 0 && geteuid() == 65534) {
      auto ms = ProtectedTcpConnect(SystemPhysicalEnv(), kTarget4, kTcpPort, 3000, true);
      result = ms.ok() ? "ok" : ms.error().message();
    }
    (void)!write(pipe_fds[1], result.data(), result.size());
    // Leaves without running destructors or the test framework's own exit work, which belong to
    // the parent; the fixture copied into the child must not tear down the lab.
    _exit(0);
  }
  // With the parent's copy of the write end closed, the read below sees end of file if the child
  // dies without writing; otherwise it would wait forever.
  close(pipe_fds[1]);
  char buf[64] = {};
  const ssize_t n = read(pipe_fds[0], buf, sizeof buf - 1);
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // On failure the comparison shows the child's own error text, which would otherwise be lost with
  // its process.
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "ok");
  EXPECT_EQ(tcp_->WaitForPeers(1), std::vector<std::string>{"10.10.0.2"});
  EXPECT_FALSE(tun_.Saw(kTarget4));
}

}  // namespace
}  // namespace korvix_engine::network

namespace korvix_engine::network {
namespace {

// The .test domain is reserved for testing, so the name has no public address that could stand in
// for the lab's answer.
constexpr char kLabName[] = "api.lab.test";

// A DNS answer to `query` (the whole question echoed) with one A record for `address`.
std::string DnsAnswer(std::string_view query, const char* address, uint16_t id_xor = 0) {
  std::string out(query);
  // A DNS header has 12 bytes; anything shorter cannot be answered, and the writes below would run
  // past its end.
  if (out.size() < 12) return {};
  // The mask is applied byte by byte, high byte first: with 0x5555 the id 0x1234 becomes 0x4761,
  // and with 0 it stays as the client sent it.
  out[0] = static_cast<char>(out[0] ^ (id_xor >> 8));
  out[1] = static_cast<char>(out[1] ^ (id_xor & 0xFF));
  // These two flag bytes mark a response with recursion desired and available and no error code.
  out[2] = static_cast<char>(0x81);
  out[3] = static_cast<char>(0x80);
  out[7] = 1;  // one answer
  // The name is a pointer to offset 12, where the echoed question starts, followed by type A,
  // class IN, a lifetime of 60 seconds and a data length of 4. The explicit length of 12 is needed
  // because the literal contains zero bytes and would end at the first one.
  out += std::string("\xC0\x0C\x00\x01\x00\x01\x00\x00\x00\x3C\x00\x04", 12);
  in_addr a{};
  inet_pton(AF_INET, address, &a);
  out.append(reinterpret_cast<const char*>(&a), 4);
  return out;
}

// A DNS server over UDP in the LAN namespace: every query gets first a datagram for another id
// and then the real answer; it notes each query's source.
class UdpDnsServer {
 public:
  // Starts with the same handshake as LabServer. The answer is kept as a bare pointer that the
  // thread reads for each query, so the text must outlive the server; the tests pass constants.
  UdpDnsServer(const std::string& ns, const char* ip, const char* answer) {
    if (pipe2(stop_, O_CLOEXEC) != 0) return;
    std::promise<bool> ready;
    auto bound = ready.get_future();
    thread_ = std::thread([this, ns, ip, answer, &ready] {
      if (!EnterNamespace(ns)) return ready.set_value(false);
      const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
      sockaddr_in addr{};
      addr.sin_family = AF_INET;
      addr.sin_port = htons(53);
      // Binding to the one address makes replies leave from the address the client queried, not
      // from one the kernel picks.
      inet_pton(AF_INET, ip, &addr.sin_addr);
      if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        close(fd);
        return ready.set_value(false);
      }
      ready.set_value(true);
      for (;;) {
        pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
        if (poll(p, 2, -1) < 0 || p[1].revents) break;
        char buf[2048];
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            recvfrom(fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n <= 0) continue;
        // Noted before the answer goes out, so that a client done with its answer always finds
        // its query in the list.
        {
          std::lock_guard<std::mutex> lock(mu_);
          sources_.push_back(PeerText(from));
        }
        const std::string_view query(buf, static_cast<size_t>(n));
        // The reply with the altered id goes first, so a client that accepts any datagram, or
        // gives up on a wrong one, fails here. XOR with 0 then gives the matching reply.
        for (uint16_t x : {uint16_t{0x5555}, uint16_t{0}}) {
          const std::string reply = DnsAnswer(query, answer, x);
          sendto(fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
        }
      }
      close(fd);
    });
    ok_ = bound.get();
  }
  ~UdpDnsServer() {
    if (stop_[1] >= 0) (void)!write(stop_[1], "x", 1);
    if (thread_.joinable()) thread_.join();
    for (int fd : stop_) {
      if (fd >= 0) close(fd);
    }
  }
  bool ok() const { return ok_; }
  // Returns a copy made under the lock, because the server thread may still be adding to the list.
  std::vector<std::string> sources() {
    std::lock_guard<std::mutex> lock(mu_);
    return sources_;
  }

 private:
  bool ok_ = false;
  int stop_[2] = {-1, -1};
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::string> sources_;
};

const testing::TestCert& LabAuthority() {
  // Made once and never destroyed. Server certificates are signed by the same authority whose
  // certificate the client is told to trust, so every caller must get this one instance.
  static const auto* ca = new testing::TestCert(testing::MakeAuthority("Korvix Lab Authority"));
  return *ca;
}

// The system's tables, routes, sockets and clock with the lab's DNS servers, no public
// resolver (nothing may leave the lab) and the lab's authority.
struct LabEnv {
  // env points to these two members, so a LabEnv must stay where it was built: in a copy, env
  // would still refer to the fakes of the original.
  platform::fake::FakeAdapterDns dns;
  platform::fake::FakeHostLookup lookup;
  PhysicalEnv env;
  LabEnv(uint32_t if_index, const char* server) {
    PhysicalEnv& sys = SystemPhysicalEnv();
    env.tables = sys.tables;
    env.routes = sys.routes;
    env.sockets = sys.sockets;
    env.clock = sys.clock;
    env.dns = &dns;
    env.lookup = &lookup;
    env.extra_trust_anchors_pem = LabAuthority().pem;
    // Without a server the adapter has no DNS entries at all, as the DoH test wants it. A given
    // server must be a valid address literal, since the parse result is dereferenced unchecked.
    if (server) dns.entries.push_back({if_index, {*platform::IpAddress::Parse(server)}});
  }
};

// Runs a TLS server inside the LAN namespace for one connection.
std::unique_ptr<testing::TlsTestServer> LabTlsServer(const std::string& ns,
                                                     testing::ServerPlan plan) {
  std::unique_ptr<testing::TlsTestServer> server;
  // Sockets the constructor opens and threads it starts take on this thread's namespace; the
  // object itself can then be used from the test. The result is null when the namespace cannot be
  // entered.
  std::thread([&] {
    if (EnterNamespace(ns)) server = std::make_unique<testing::TlsTestServer>(std::move(plan));
  }).join();
  return server;
}

TEST_F(PhysicalLab, NamesResolveByTheAdapterDnsServerAroundTheTunnel) {
  TunnelByMetric();
  // The DNS server and the address it hands out are both kTarget4, so the one check of the
  // recorder at the end covers the queries and the TCP connection alike.
  UdpDnsServer dns(lan_, kTarget4, kTarget4);
  ASSERT_TRUE(dns.ok());
  LabEnv lab(IndexOf("phys0"), kTarget4);
  InClient([&] {
    auto r = ResolvePhysical(lab.env, kLabName, kTcpPort, 3000, 0);
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].ToString(), std::string(kTarget4) + ":7001");
    // The probe's connect resolves names the same way.
    auto ms =
        ProtectedTcpConnect(lab.env, kLabName, kTcpPort, 3000, true, PhysicalHostResolver(lab.env));
    ASSERT_TRUE(ms.ok()) << ms.error().message();
  });
  // The query left by the physical adapter, not one fell into the tunnel, and the datagram
  // for another id did not end the wait.
  EXPECT_EQ(dns.sources(), (std::vector<std::string>{"10.10.0.2", "10.10.0.2"}));
  EXPECT_EQ(tcp_->WaitForPeers(1), std::vector<std::string>{"10.10.0.2"});
  EXPECT_FALSE(tun_.Saw(kTarget4));
  // The general host lookup must not have been used as a fallback.
  EXPECT_TRUE(lab.lookup.asked.empty());
}

TEST_F(PhysicalLab, DohAnswersFirstWhileTheOwnTunnelIsUp) {
  ASSERT_EQ(Client("link set ktun0 alias Korvix-Tunnel"), 0);
  TunnelByMetric();
  const testing::TestCert cert = testing::MakeServerCert(&LabAuthority(), "doh.lab.test", "");
  // The server writes to these strings through the plan, so they are declared before it and
  // outlive it.
  std::string peer;
  std::string path;
  testing::ServerPlan plan;
  plan.cert = &cert;
  plan.bind_ip = kTarget4;
  plan.port = 443;
  plan.peer = &peer;
  plan.respond = [&path](const std::string& request) {
    path = request.substr(0, request.find("\r\n"));
    // The four bytes skipped are the blank line after the head; what follows is the DNS message in
    // its wire form.
    const std::string query = request.substr(request.find("\r\n\r\n") + 4);
    // This address differs from that of every lab server, so it can only have reached the result
    // through this response.
    const std::string answer = DnsAnswer(query, "198.51.100.77");
    return "HTTP/1.1 200 OK\r\nContent-Type: application/dns-message\r\nContent-Length: " +
           std::to_string(answer.size()) + "\r\n\r\n" + answer;
  };
  auto doh = LabTlsServer(lan_, plan);
  ASSERT_TRUE(doh);
  // No adapter DNS entry exists, so the name can be resolved through the resolver set on the next
  // line or not at all.
  LabEnv lab(0, nullptr);
  lab.env.public_resolvers = {{kTarget4, "doh.lab.test"}};
  InClient([&] {
    auto r = ResolvePhysical(lab.env, kLabName, 443, 5000, 0);
    ASSERT_TRUE(r.ok()) << r.error().message();
    ASSERT_EQ(r->size(), 1u);
    EXPECT_EQ((*r)[0].address.ToString(), "198.51.100.77");
  });
  EXPECT_EQ(doh->Finish(), "doh.lab.test");
  EXPECT_EQ(path, "POST /dns-query HTTP/1.1");
  EXPECT_EQ(peer, "10.10.0.2");
  EXPECT_FALSE(tun_.Saw(kTarget4));
}

// Captures the one answer of a channel call.
class CapturedResult final : public korvix::toolkit::MethodResult {
 public:
  korvix::toolkit::EncodableValue value;
  std::string code, message;
  // Tells a call that was never answered from a success that carried no value; both leave the
  // other fields as they started.
  bool answered = false;

 protected:
  void SuccessInternal(const korvix::toolkit::EncodableValue* v) override {
    if (v) value = *v;
    answered = true;
  }
  void ErrorInternal(const std::string& c, const std::string& m,
                     const korvix::toolkit::EncodableValue*) override {
    code = c;
    message = m;
    answered = true;
  }
  void NotImplementedInternal() override { answered = true; }
};

// The process's real operations, with a tunnel verdict that says one may be up.
class TunnelUpOperations final : public PluginOperations {
 public:
  // Calls are forwarded here unless an override below replaces them.
  std::shared_ptr<PluginOperations> real = ProcessOperations();
  korvix::Error EnsureEngineRunning() override { return real->EnsureEngineRunning(); }
  korvix::Error RetireEngineForStop() override { return real->RetireEngineForStop(); }
  korvix::Result<EngineIpcResponse> SendEngineCommand(const EngineCommandRequest& r) override {
    return real->SendEngineCommand(r);
  }
  // The transition notices are swallowed, so the real operations do not hear of a change that
  // never took place.
  void BeginEngineTransition() override {}
  void NoteEngineStateChange() override {}
  void EndEngineTransition() override {}
  // A fixed verdict in place of the live one, so the path the request takes does not depend on the
  // state of the machine running the test.
  TunnelVerdictLabel GetTunnelStateCached() override { return {true, "A5"}; }
  void RunNetworkRecovery(korvix::toolkit::MethodResult& r) override {
    real->RunNetworkRecovery(r);
  }
  korvix::Result<ConflictReport> InspectNetworkConflict() override {
    return real->InspectNetworkConflict();
  }
  korvix::Result<UserProxyInfo> InspectUserProxy() override { return real->InspectUserProxy(); }
  korvix::Result<std::string> ClearUserProxy(const std::string& t) override {
    return real->ClearUserProxy(t);
  }
  korvix::Result<PhysicalHttpResponse> PhysicalHttpRequest(
      const PhysicalHttpRequestArgs& r) override {
    return real->PhysicalHttpRequest(r);
  }
  korvix::Result<int32_t> ProtectedTcpConnect(const std::string& h, int32_t p, int32_t t,
                                              bool ph) override {
    return real->ProtectedTcpConnect(h, p, t, ph);
  }
  void WriteDebuggerLine(const std::string&) override {}
};

TEST_F(PhysicalLab, DirectNetworkHttpFetchesAnHttpsPageAroundTheTunnel) {
  TunnelByMetric();
  UdpDnsServer dns(lan_, kTarget4, kTarget4);
  ASSERT_TRUE(dns.ok());
  const testing::TestCert cert = testing::MakeServerCert(&LabAuthority(), "www.lab.test", "");
  std::string peer;
  testing::ServerPlan plan;
  plan.cert = &cert;
  plan.bind_ip = kTarget4;
  plan.port = 8443;
  plan.peer = &peer;
  plan.response = "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 5\r\n\r\nhello";
  auto www = LabTlsServer(lan_, plan);
  ASSERT_TRUE(www);

  // The process's own environment, pointed at the lab's DNS server and authority for this test.
  PhysicalEnv& sys = SystemPhysicalEnv();
  platform::fake::FakeAdapterDns lab_dns;
  lab_dns.entries.push_back({IndexOf("phys0"), {*platform::IpAddress::Parse(kTarget4)}});
  platform::AdapterDns* saved_dns = sys.dns;
  const auto saved_public = sys.public_resolvers;
  sys.dns = &lab_dns;
  sys.public_resolvers.clear();
  sys.extra_trust_anchors_pem = LabAuthority().pem;

  // The test keeps its own reference, because the job carries the other one away when it is moved.
  auto result = std::make_shared<CapturedResult>();
  TunnelUpOperations ops;
  InClient([&] {
    DirectHttpJob job;
    job.result = result;
    job.url = "https://www.lab.test:8443/index.html";
    job.method = "GET";
    job.timeoutMs = 10000;
    RunDirectNetworkHttp(ops, std::move(job));
  });
  // Restored before the first ASSERT below: a fatal failure returns from the test, and the shared
  // environment would be left with a pointer to the local lab_dns.
  sys.dns = saved_dns;
  sys.public_resolvers = saved_public;
  sys.extra_trust_anchors_pem.clear();

  // Checked straight after InClient returned, so the handler has to answer before it returns to
  // its caller.
  ASSERT_TRUE(result->answered);
  ASSERT_EQ(result->code, "") << result->message;
  using korvix::toolkit::EncodableMap;
  using korvix::toolkit::EncodableValue;
  const auto& reply = result->value.Get<EncodableMap>();
  EXPECT_TRUE(reply.at(EncodableValue("bypass")) == EncodableValue(false));
  EXPECT_TRUE(reply.at(EncodableValue("status")) == EncodableValue(200));
  EXPECT_TRUE(reply.at(EncodableValue("bodyBytes")) ==
              EncodableValue(std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_TRUE(reply.at(EncodableValue("contentType")) == EncodableValue("text/html"));
  EXPECT_EQ(www->Finish(), "www.lab.test");
  EXPECT_EQ(peer, "10.10.0.2");
  // Just the first query is compared, since this test does not fix how many queries the request
  // makes.
  EXPECT_EQ(dns.sources().front(), "10.10.0.2");
  EXPECT_FALSE(tun_.Saw(kTarget4)) << "the request entered the tunnel";
}

}  // namespace
}  // namespace korvix_engine::network
