// Every case runs in a forked child that first moves into a network namespace of its own, so
// that nothing here touches the machine's network; the namespace ends with the child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>

#include "engine_plugin/foreign/foreign.h"
#include "engine_plugin/recovery/recovery.h"
#include "engine_plugin/tunnel_state/tunnel_state.h"
#include "korvix/platform/fake/user_proxy.h"
#include "korvix/platform/route_table.h"
#include "tests/support/netns_fixture.h"
#include "tests/support/temp_folder.h"

namespace korvix_engine {
namespace {

// These tests check tunnel detection and recovery cleanup against real kernel links and routes.
// The cases put a lambda through InFreshNamespace, which hands back the lambda's string: empty
// means the case passed, anything else names the step that failed and shows up in the EXPECT_EQ
// output. Inside the child, Sh and Tun build the links, and the product's own queries are then
// asked about them. Order matters there, since a link must exist before it is set up, and be up
// before it gets a default route.
constexpr char kOwnTun[] = "Korvix-1a2b3c4d";  // the helper's name form on this platform

// True only for exit status 0, so a shell that cannot be started counts as a failure too. The
// command's output is thrown away, which is why callers return a label of their own for each step.
bool Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// A TUN device held open by this process (so that it has a carrier); closed with the object.
struct Tun {
  // Stays or becomes -1 when the device could not be opened or named; callers test it after
  // construction, as the constructor reports nothing else.
  int fd = -1;
  explicit Tun(const char* name) {
    // Close-on-exec keeps the descriptor out of the ip commands that Sh starts, so this object
    // alone decides how long the device is held.
    fd = ::open("/dev/net/tun", O_RDWR | O_CLOEXEC);
    if (fd < 0) return;
    ifreq ifr{};
    ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
    // Copies at most 15 bytes into the zeroed 16-byte field, so a terminator remains. kOwnTun is
    // exactly 15 characters long and just fits; a longer name would be cut.
    std::memcpy(ifr.ifr_name, name, std::min<size_t>(std::strlen(name), IFNAMSIZ - 1));
    if (::ioctl(fd, TUNSETIFF, &ifr) != 0) {
      ::close(fd);
      fd = -1;
    }
  }
  ~Tun() {
    if (fd >= 0) ::close(fd);
  }
};

// A physical-looking uplink with the default route.
bool Uplink() {
  return Sh("ip link set lo up") && Sh("ip link add phys0 type veth peer name phys1") &&
         Sh("ip addr add 192.0.2.2/24 dev phys0") && Sh("ip link set phys1 up") &&
         Sh("ip link set phys0 up") &&
         Sh("ip route add default via 192.0.2.1 dev phys0 metric 100");
}

class TunstateNetns : public ::testing::Test {
 protected:
  // A skip in SetUp also keeps the test body from running, so no case forks without the rights and
  // tools it needs.
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    if (::access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/net/tun";
    if (!Sh("ip -V")) GTEST_SKIP() << "needs iproute2";
  }
};

TEST_F(TunstateNetns, OwnTunUpGivesA5WithoutAnyHelper) {
  EXPECT_EQ(
      korvix::testing::InFreshNamespace([] {
        if (!Uplink()) return std::string("uplink");
        auto& table = korvix::platform::SystemRouteTable();
        {
          // The inner block bounds the device's life: its end closes the descriptor and the device
          // disappears, which frees the name for the persistent one made below.
          Tun tun(kOwnTun);
          if (tun.fd < 0) return std::string("tun");
          // A new TUN device starts administratively down, so its mere existence must not count as
          // up.
          if (IsOwnTunnelAdapterUp(table)) return std::string("up before IFF_UP");
          if (!Sh(std::string("ip link set ") + kOwnTun + " up")) return std::string("link up");
          if (!IsOwnTunnelAdapterUp(table)) return std::string("not seen up");
          const TunnelSnapshot s = QueryTunnelState(TunnelStateDeps{table, SystemLaunchDeps()});
          const TunnelVerdict v = ClassifyTunnelState(s);
          if (!v.tunnelMayBeUp || std::string(TunnelStateReasonText(v.reason)) != "A5")
            return std::string("verdict ") + TunnelStateReasonText(v.reason);
        }
        // A persistent device nobody reads has no carrier: not running, not up.
        if (!Sh(std::string("ip tuntap add mode tun name ") + kOwnTun) ||
            !Sh(std::string("ip link set ") + kOwnTun + " up"))
          return std::string("persistent tun");
        if (IsOwnTunnelAdapterUp(table)) return std::string("up without a carrier");
        return std::string();
      }),
      "");
}

TEST_F(TunstateNetns, DefaultRouteIntoAWireguardLinkIsATunnel) {
  EXPECT_EQ(korvix::testing::InFreshNamespace([] {
              if (!Uplink()) return std::string("uplink");
              // A real WireGuard link where the kernel has one, else a TUN named so.
              std::unique_ptr<Tun> tun;
              // The type is refused where the kernel lacks WireGuard; the TUN then has to stay
              // open to the end of the case to keep its carrier.
              if (!Sh("ip link add wireguard0 type wireguard")) {
                tun = std::make_unique<Tun>("wireguard0");
                if (tun->fd < 0) return std::string("no wireguard0");
              }
              if (!Sh("ip addr add 10.8.0.2/24 dev wireguard0") ||
                  !Sh("ip link set wireguard0 up") ||
                  !Sh("ip route add default dev wireguard0 metric 10"))
                return std::string("wireguard0 setup");
              ConflictReport r;
              std::string error;
              if (!InspectNetworkConflict(SystemForeignDeps(), &r, &error))
                return "inspect: " + error;
              if (!r.defaultRouteIsTunnel) return std::string("default route not a tunnel");
              // The count and the name list are both checked, so phys0 and its peer must not be
              // taken for tunnels.
              if (r.foreignTunnelCount != 1 || r.foreignTunnelNames.size() != 1 ||
                  r.foreignTunnelNames[0] != "wireguard0")
                return "foreign " + std::to_string(r.foreignTunnelCount);
              if (r.korvixTunnelUp) return std::string("own tunnel reported");

              // Only the metric 10 route goes. The link stays up, and phys0's metric 100 route
              // becomes the default again.
              if (!Sh("ip route del default dev wireguard0")) return std::string("route del");
              // The same report object is reused, so the call has to overwrite the earlier true in
              // defaultRouteIsTunnel.
              if (!InspectNetworkConflict(SystemForeignDeps(), &r, &error))
                return "inspect: " + error;
              if (r.defaultRouteIsTunnel) return std::string("physical default route is a tunnel");
              if (r.foreignTunnelCount != 1) return std::string("wireguard0 no longer counted");

              // With metric 5 the own adapter now beats phys0's 100. The foreign count must remain
              // 1: wireguard0 still counts, the own adapter does not.
              Tun own(kOwnTun);
              if (own.fd < 0 || !Sh(std::string("ip link set ") + kOwnTun + " up") ||
                  !Sh(std::string("ip route add default dev ") + kOwnTun + " metric 5"))
                return std::string("own tun");
              if (!InspectNetworkConflict(SystemForeignDeps(), &r, &error))
                return "inspect: " + error;
              if (!r.defaultRouteIsTunnel || !r.korvixTunnelUp || r.foreignTunnelCount != 1)
                return std::string("own default route");
              return std::string();
            }),
            "");
}

// The recovery's cleanup over the real folders and resolver of a machine where no resolver runs
// in reach: the markers go, and with no resolver cache to flush the recovery is complete.
TEST_F(TunstateNetns, RecoveryWithoutAResolverIsComplete) {
  // The child gets a new network namespace but keeps the machine's file system, so a resolver's
  // folder would be visible to it as well.
  if (::access("/run/systemd/resolve", F_OK) == 0) GTEST_SKIP() << "a resolver runs here";
  korvix::test_support::TempFolder temp("korvix-tunstate-");
  ASSERT_TRUE(temp.made().ok()) << temp.made().message();
  const std::filesystem::path root = temp.fs_path();
  for (const char* folder : {"korvix-xrayengine", "korvix-divorovovu"}) {
    std::filesystem::create_directories(root / folder);
    std::FILE* f = std::fopen((root / folder / "cleanup.marker").c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs("{\"reason\":\"unclean_shutdown\"}", f);
    std::fclose(f);
  }
  ::setenv("APPDATA", root.c_str(), 1);
  // APPDATA is set before the fork, so the child inherits it. A summary that differs is returned
  // as it is and appears in the failure message; the expected markers=2 matches the two folders
  // made above.
  EXPECT_EQ(korvix::testing::InFreshNamespace([] {
              RecoveryDeps deps = SystemRecoveryDeps();
              const std::string summary = CleanupRecoveryMarkers(deps);
              return summary == "ok markers=2 dns=flushed" ? std::string() : summary;
            }),
            "");
  // Checked in the parent: the child's deletions show here because both share one file system.
  EXPECT_FALSE(std::filesystem::exists(root / "korvix-xrayengine" / "cleanup.marker"));
  EXPECT_FALSE(std::filesystem::exists(root / "korvix-divorovovu" / "cleanup.marker"));
  ::unsetenv("APPDATA");
}

}  // namespace
}  // namespace korvix_engine
