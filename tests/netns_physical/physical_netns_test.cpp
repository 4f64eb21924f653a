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

#include "engine_plugin/network/adapters.h"
#include "engine_plugin/network/bound_socket.h"
#include "engine_plugin/network/http_exchange.h"

namespace korvix_engine::network {
namespace {

using namespace std::chrono_literals;

constexpr char kTarget4[] = "198.51.100.10";
constexpr char kTarget6[] = "2001:db8:99::10";
constexpr uint16_t kTcpPort = 7001;
constexpr uint16_t kHttpPort = 8080;

int Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }

// Moves the calling thread into the namespace.
bool EnterNamespace(const std::string& ns) {
  const int fd = open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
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
  LabServer(const std::string& ns, uint16_t port, bool http) : http_(http) {
    if (pipe2(stop_, O_CLOEXEC) != 0) return;
    std::promise<bool> ready;
    auto listening = ready.get_future();
    thread_ = std::thread([this, ns, port, &ready] {
      if (!EnterNamespace(ns)) return ready.set_value(false);
      const int fd = socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
      int zero = 0, one = 1;
      setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &zero, sizeof zero);
      setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
      sockaddr_in6 any{};
      any.sin6_family = AF_INET6;
      any.sin6_port = htons(port);
      if (bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || listen(fd, 16) != 0) {
        close(fd);
        return ready.set_value(false);
      }
      ready.set_value(true);
      Serve(fd);
      close(fd);
    });
    ok_ = listening.get();
  }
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
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, 5s, [&] { return peers_.size() >= count; });
    return peers_;
  }

 private:
  void Serve(int fd) {
    for (;;) {
      pollfd p[2] = {{fd, POLLIN, 0}, {stop_[0], POLLIN, 0}};
      if (poll(p, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (p[1].revents) return;
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      const int c = accept4(fd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
      if (c < 0) continue;
      {
        std::lock_guard<std::mutex> lock(mu_);
        peers_.push_back(PeerText(ss));
      }
      cv_.notify_all();
      if (http_) Answer(c);
      close(c);
    }
  }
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
  bool Open(const std::string& ns, const char* name) {
    bool ok = false;
    std::thread([&] {
      if (!EnterNamespace(ns)) return;
      fd_ = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
      if (fd_ < 0) return;
      ifreq ifr{};
      ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
      std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
      ok = ioctl(fd_, TUNSETIFF, &ifr) == 0;
    }).join();
    if (!ok || pipe2(stop_, O_CLOEXEC) != 0) return false;
    thread_ = std::thread([this] { Read(); });
    return true;
  }
  ~TunRecorder() {
    if (thread_.joinable()) {
      (void)!write(stop_[1], "x", 1);
      thread_.join();
    }
    for (int fd : {fd_, stop_[0], stop_[1]}) {
      if (fd >= 0) close(fd);
    }
  }
  bool Saw(const std::string& destination) {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_.count(destination) > 0;
  }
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
      const ssize_t n = read(fd_, packet, sizeof packet);
      if (n <= 0) continue;
      char buf[INET6_ADDRSTRLEN] = {};
      const int version = packet[0] >> 4;
      if (version == 4 && n >= 20) inet_ntop(AF_INET, packet + 16, buf, sizeof buf);
      if (version == 6 && n >= 40) inet_ntop(AF_INET6, packet + 24, buf, sizeof buf);
      std::lock_guard<std::mutex> lock(mu_);
      seen_.insert(buf);
      cv_.notify_all();
    }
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
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create network namespaces";
    if (Sh("ip -V") != 0) GTEST_SKIP() << "needs iproute2";
    if (access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "needs /dev/net/tun";
    const std::string id = std::to_string(getpid());
    client_ = "kvx-pc-" + id;
    lan_ = "kvx-pl-" + id;
    ASSERT_EQ(Sh("ip netns add " + client_), 0);
    made_client_ = true;
    ASSERT_EQ(Sh("ip netns add " + lan_), 0);
    made_lan_ = true;
    for (const std::string& ns : {client_, lan_})
      ASSERT_EQ(Sh("ip -n " + ns + " link set lo up"), 0);
    // Loose reverse-path filtering, as desktop systems set it.
    ASSERT_EQ(Sh("ip netns exec " + client_ + " sysctl -qw net.ipv4.conf.all.rp_filter=2"), 0);

    Link("phys0", "lan0", "10.10.0", "2001:db8:10");
    ASSERT_EQ(Lan("addr add " + std::string(kTarget4) + "/32 dev lo"), 0);
    ASSERT_EQ(Lan("-6 addr add " + std::string(kTarget6) + "/128 dev lo"), 0);
    ASSERT_EQ(Client("route add default via 10.10.0.1 dev phys0 metric 100"), 0);
    ASSERT_EQ(Client("-6 route add default via 2001:db8:10::1 dev phys0 metric 100"), 0);

    ASSERT_TRUE(tun_.Open(client_, "ktun0"));
    ASSERT_EQ(Client("link set ktun0 up"), 0);
    ASSERT_EQ(Client("addr add 10.99.0.2/24 dev ktun0"), 0);
    ASSERT_EQ(Client("-6 addr add fd00:99::2/64 dev ktun0 nodad"), 0);

    tcp_ = std::make_unique<LabServer>(lan_, kTcpPort, false);
    http_ = std::make_unique<LabServer>(lan_, kHttpPort, true);
    ASSERT_TRUE(tcp_->ok() && http_->ok());
  }

  void TearDown() override {
    tcp_.reset();
    http_.reset();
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
    ASSERT_EQ(Client("route add default dev ktun0 metric 10"), 0);
    ASSERT_EQ(Client("-6 route add default dev ktun0 metric 10"), 0);
  }
  void TunnelByRule() {
    ASSERT_EQ(Client("route add default dev ktun0 table 100"), 0);
    ASSERT_EQ(Client("rule add pref 100 lookup 100"), 0);
  }
  void TunnelBySuppressRules() {
    ASSERT_EQ(Client("route add default dev ktun0 table 51820"), 0);
    ASSERT_EQ(Client("rule add pref 10 not fwmark 0xca6c lookup 51820"), 0);
    ASSERT_EQ(Client("rule add pref 9 lookup main suppress_prefixlength 0"), 0);
  }

  template <class Fn>
  void InClient(Fn fn) {
    std::thread t([&] {
      ASSERT_TRUE(EnterNamespace(client_));
      fn();
    });
    t.join();
  }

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
    InClient([&] {
      auto ms = ProtectedTcpConnect(SystemPhysicalEnv(), target, kTcpPort, 3000, true);
      ASSERT_TRUE(ms.ok()) << ms.error().message();
      EXPECT_LT(*ms, 3000u);

      PhysicalEnv& env = SystemPhysicalEnv();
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
    EXPECT_FALSE(tun_.Saw(target)) << "a bound connection entered the tunnel";
  }

  // The control: without binding, the same target is routed into the tunnel.
  void ExpectUnboundSocketEntersTheTunnel(const char* target) {
    const bool v6 = std::strchr(target, ':') != nullptr;
    InClient([&] {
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
      EXPECT_NE(connect(fd, reinterpret_cast<sockaddr*>(&ss), len), 0);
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

TEST_F(PhysicalLab, SuppressPrefixRules) {
  TunnelBySuppressRules();
  ExpectBoundTrafficAvoidsTheTunnel(kTarget4, "10.10.0.2");
  ExpectUnboundSocketEntersTheTunnel(kTarget4);
}

TEST_F(PhysicalLab, IPv6) {
  TunnelByMetric();
  ExpectBoundTrafficAvoidsTheTunnel(kTarget6, "2001:db8:10::2");
  ExpectUnboundSocketEntersTheTunnel(kTarget6);
}

TEST_F(PhysicalLab, SecondPhysicalLinkForFailover) {
  Link("phys1", "lan1", "10.20.0", "2001:db8:20");
  ASSERT_EQ(Client("route add default via 10.20.0.1 dev phys1 metric 200"), 0);
  TunnelByMetric();
  const uint32_t phys0 = IndexOf("phys0");
  const uint32_t phys1 = IndexOf("phys1");
  InClient([&] {
    PhysicalEnv& env = SystemPhysicalEnv();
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
    EXPECT_EQ(SelectEgressAdapter(SystemPhysicalEnv()), phys1);
    auto ms = ProtectedTcpConnect(SystemPhysicalEnv(), kTarget4, kTcpPort, 3000, true);
    ASSERT_TRUE(ms.ok()) << ms.error().message();
  });
  EXPECT_EQ(tcp_->WaitForPeers(1), std::vector<std::string>{"10.20.0.2"});
  EXPECT_FALSE(tun_.Saw(kTarget4));
}

TEST_F(PhysicalLab, NoRouteThroughTheAdapterFailsTheBind) {
  TunnelByMetric();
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
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The desktop user's process: in the client namespace, without any privilege.
    std::string result = "setup";
    if (EnterNamespace(client_) && setresgid(65534, 65534, 65534) == 0 &&
        setresuid(65534, 65534, 65534) == 0 && geteuid() == 65534) {
      auto ms = ProtectedTcpConnect(SystemPhysicalEnv(), kTarget4, kTcpPort, 3000, true);
      result = ms.ok() ? "ok" : ms.error().message();
    }
    (void)!write(pipe_fds[1], result.data(), result.size());
    _exit(0);
  }
  close(pipe_fds[1]);
  char buf[64] = {};
  const ssize_t n = read(pipe_fds[0], buf, sizeof buf - 1);
  close(pipe_fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(std::string(buf, n > 0 ? static_cast<size_t>(n) : 0), "ok");
  EXPECT_EQ(tcp_->WaitForPeers(1), std::vector<std::string>{"10.10.0.2"});
  EXPECT_FALSE(tun_.Saw(kTarget4));
}

}  // namespace
}  // namespace korvix_engine::network
