// The connection kinds over the real rtnetlink tables, in a network namespace made here: a wired
// veth interface and a TUN device, each with its own default route.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "host/connectivity_channel.h"

namespace korvix::host {
namespace {

using Kinds = std::vector<std::string>;

class ConnectivityNetns : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace";
    if (std::system("ip -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs iproute2";
    ns_ = "korvix-conn-" + std::to_string(getpid());
    ASSERT_EQ(Sh("ip netns add " + ns_), 0);
    created_ = true;
  }
  void TearDown() override {
    if (tun_fd_ >= 0) close(tun_fd_);
    if (created_) Sh("ip netns del " + ns_);
  }

  static int Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }
  int Ns(const std::string& args) { return Sh("ip -n " + ns_ + " " + args); }

  // Runs `fn` on a thread that lives in the namespace (a namespace switch is per thread).
  template <class Fn>
  void InNamespace(Fn fn) {
    std::thread t([&] {
      const int fd = open(("/run/netns/" + ns_).c_str(), O_RDONLY | O_CLOEXEC);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(setns(fd, CLONE_NEWNET), 0) << std::strerror(errno);
      close(fd);
      fn();
    });
    t.join();
  }

  Kinds Check() {
    Kinds out{"not run"};
    InNamespace([&] {
      auto kinds = ConnectivityTypes(platform::SystemRouteTable());
      ASSERT_TRUE(kinds.ok()) << kinds.error().message();
      out = *kinds;
    });
    return out;
  }

  std::string ns_;
  bool created_ = false;
  int tun_fd_ = -1;
};

TEST_F(ConnectivityNetns, WiredAndTunnelByTheirDefaultRoutes) {
  // Only loopback, up, with its local routes.
  ASSERT_EQ(Ns("link set lo up"), 0);
  EXPECT_EQ(Check(), Kinds{"none"});

  ASSERT_EQ(Ns("link add wired0 type veth peer name wpeer0"), 0);
  ASSERT_EQ(Ns("link set wired0 up"), 0);
  ASSERT_EQ(Ns("link set wpeer0 up"), 0);
  ASSERT_EQ(Ns("addr add 192.0.2.2/24 dev wired0"), 0);
  EXPECT_EQ(Check(), Kinds{"none"});  // a link route alone reaches nothing beyond the link
  ASSERT_EQ(Ns("route add default via 192.0.2.1 dev wired0 metric 100"), 0);
  EXPECT_EQ(Check(), Kinds{"ethernet"});

  // A TUN device with a reader attached, so that it is up and running like a live tunnel.
  InNamespace([&] {
    tun_fd_ = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    ASSERT_GE(tun_fd_, 0);
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    std::strncpy(ifr.ifr_name, "ktun0", IFNAMSIZ - 1);
    ASSERT_EQ(ioctl(tun_fd_, TUNSETIFF, &ifr), 0) << std::strerror(errno);
  });
  ASSERT_EQ(Ns("link set ktun0 up"), 0);
  ASSERT_EQ(Ns("addr add 10.0.0.1/24 dev ktun0"), 0);
  ASSERT_EQ(Ns("route add default dev ktun0 metric 1"), 0);
  EXPECT_EQ(Check(), (Kinds{"vpn", "ethernet"}));

  // A default route in a table of its own counts too, by its metric.
  ASSERT_EQ(Ns("route del default dev ktun0 metric 1"), 0);
  ASSERT_EQ(Ns("route add default dev ktun0 table 2022 metric 200"), 0);
  EXPECT_EQ(Check(), (Kinds{"ethernet", "vpn"}));

  ASSERT_EQ(Ns("link set wired0 down"), 0);
  EXPECT_EQ(Check(), Kinds{"vpn"});
  ASSERT_EQ(Ns("link set ktun0 down"), 0);
  EXPECT_EQ(Check(), Kinds{"none"});
}

}  // namespace
}  // namespace korvix::host
