// Every case runs in a child process that first moves into a network namespace of its own, so
// that nothing here touches the machine's network; the namespace ends with the child.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "engine_helper/desktop_tun/desktop_tun.h"
#include "engine_helper/recovery/recovery.h"
#include "tests/support/netns_fixture.h"
#include "tests/support/temp_folder.h"

namespace korvix {
namespace {

// Checks with real links, addresses, routes and rules what opening, closing and recovering a
// tunnel adapter does to the network. Each case gives InFreshNamespace a lambda that returns an
// empty string on success or a text naming the failed step, which the surrounding EXPECT_EQ then
// prints. The lambdas change the network with ip commands and read it back as text, comparing
// whole snapshots where nothing may differ. Journal records lie on disk in the fixture's temporary
// folder, which a network namespace does not isolate, so a test with several cases has to clear
// them in between.
std::string Capture(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen((cmd + " 2>&1").c_str(), "r");
  if (!p) return "popen failed";
  char buf[512];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

bool Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()) == 0; }

// Links, addresses, routes of every table and policy rules of the namespace, as text to compare.
std::string Snapshot() {
  // The statistics option is left out on purpose of the comparison: packet counters would make two
  // snapshots of the same configuration differ.
  return Capture(
      "ip -d link show; ip addr show; ip route show table all; ip -6 route show table all; "
      "ip rule show; ip -6 rule show");
}

bool LinkExists(const std::string& name) { return Sh("ip link show dev " + name); }

class NetnsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root for network namespaces";
    if (::access("/dev/net/tun", R_OK | W_OK) != 0) GTEST_SKIP() << "no /dev/net/tun";
    ASSERT_TRUE(temp_.made().ok()) << temp_.made().message();
    base_ = temp_.path();
    dir_ = base_ + "/KorvixRecovery-v1";
  }

  // A record as a helper with the process id of a process that is gone would have left it.
  recovery::Record WriteLeftoverRecord(const std::string& id) {
    // The child exits at once and is reaped, so its process id is a real one that no longer
    // belongs to a running process.
    pid_t gone = ::fork();
    if (gone == 0) ::_exit(0);
    ::waitpid(gone, nullptr, 0);
    recovery::Record r;
    r.version = 2;
    r.id = id;
    r.platform = "linux";
    r.pid = gone;
    r.ownerStart = 1;
    // With kId this gives Korvix-01234567, which is 15 characters and thus the longest name Linux
    // allows for an interface.
    r.name = "Korvix-" + id.substr(0, 8);
    // States that the adapter did not exist before the run, which is why recovery is expected to
    // delete it and not just strip it.
    r.beforeAbsent = true;
    r.gateway = {"10.0.0.1/24"};
    r.dns = {"10.0.0.1"};
    r.routes = {"0.0.0.0/0", "::/0"};
    auto folder = platform::SystemFolders().OpenSecure(dir_);
    EXPECT_TRUE(folder.ok());
    if (folder.ok()) {
      // The file is created exclusively, so this fails when a record from an earlier case is still
      // in the folder.
      EXPECT_TRUE((*folder)->CreateExclusive("network.json", recovery::EncodeRecord(r)).ok());
    }
    return r;
  }

  // What a crashed run leaves when its adapter outlives it: the adapter with its description,
  // the tunnel address, a default route through it and a link-local address.
  static bool MakeLeftover(const recovery::Record& r) {
    const std::string& n = r.name;
    // `ip tuntap add` makes a persistent device that stays without any process holding it. The
    // chain stops at the first failing command, and its order counts: the link has to be up before
    // routes through it are accepted.
    return Sh("ip tuntap add dev " + n + " mode tun") &&
           Sh("ip link set dev " + n + " alias 'KorvixVPN " + r.id + " Tunnel'") &&
           Sh("ip link set dev " + n + " up") && Sh("ip addr add 10.0.0.1/24 dev " + n) &&
           Sh("ip addr add fe80::1/64 dev " + n) && Sh("ip route add default dev " + n) &&
           Sh("ip -6 route add default dev " + n) &&
           Sh("ip route add default dev " + n + " table 2022") &&
           Sh("ip rule add oif " + n + " lookup 2022 priority 9000") &&
           Sh("ip -6 rule add oif " + n + " lookup 2022 priority 9000");
  }

  static std::string Leftovers(const std::string& name) {
    return Capture("ip -o addr show dev " + name + "; ip route show table all dev " + name +
                   "; ip -6 route show table all dev " + name);
  }

  test_support::TempFolder temp_{"korvix-journal-"};
  std::string base_, dir_;
};

const char* const kId = "0123456789abcdef0123456789abcdef";

TEST_F(NetnsTest, ANewAdapterIsRemovedOnClose) {
  EXPECT_EQ(korvix::testing::InFreshNamespace([] {
              // The trailing empty arguments aside, the adapter is described as "KorvixVPN 1234";
              // the alias checked below carries that text with " Tunnel" added.
              auto owned = desktop_tun::openOwned(desktop_tun::SystemNetwork(), "Korvix-new1",
                                                  "KorvixVPN 1234", 1500, {}, {});
              if (!owned.ok()) return "open: " + owned.error().message();
              if (!LinkExists("Korvix-new1")) return std::string("adapter not created");
              std::string link = Capture("ip -d link show dev Korvix-new1");
              // The newline in the searched text pins the end of the alias, so a longer one would
              // not pass.
              if (link.find("alias KorvixVPN 1234 Tunnel\n") == std::string::npos) {
                return "alias: " + link;
              }
              std::string fd = (*owned)->FDDecimal();
              // F_GETFD changes nothing and fails for a number that is not an open descriptor,
              // which makes it a plain test that the returned text names a live one.
              if (fd.empty() || ::fcntl(std::stoi(fd), F_GETFD) < 0) return "no descriptor: " + fd;
              Sh("ip link set dev Korvix-new1 up");
              Sh("ip addr add 10.0.0.1/24 dev Korvix-new1");
              if (Error e = (*owned)->Close(); !e.ok()) return "close: " + e.message();
              if (LinkExists("Korvix-new1")) return std::string("adapter still there");
              // Close must be repeatable: a second call with the adapter already gone has to
              // succeed as well.
              if (!(*owned)->Close().ok()) return std::string("second close failed");
              return std::string();
            }),
            "");
}

TEST_F(NetnsTest, AnExistingAdapterIsTakenOverAndKeptOnClose) {
  EXPECT_EQ(korvix::testing::InFreshNamespace([] {
              // Made persistent and beforehand, so the adapter exists independently of the handle
              // opened next, and closing that handle alone would not remove it.
              if (!Sh("ip tuntap add dev Korvix-old1 mode tun")) return std::string("setup");
              auto owned = desktop_tun::openOwned(desktop_tun::SystemNetwork(), "Korvix-old1",
                                                  "KorvixVPN x", 1500, {}, {});
              if (!owned.ok()) return "open: " + owned.error().message();
              Sh("ip link set dev Korvix-old1 up");
              Sh("ip addr add 10.0.0.1/24 dev Korvix-old1");
              if (Error e = (*owned)->Close(); !e.ok()) return "close: " + e.message();
              if (!LinkExists("Korvix-old1")) return std::string("adapter removed");
              // Keeping the adapter does not mean keeping its settings: the address added during
              // the run must be gone.
              std::string left = Leftovers("Korvix-old1");
              if (left.find("10.0.0.1") != std::string::npos) return "not stripped: " + left;
              return std::string();
            }),
            "");
}

TEST_F(NetnsTest, RecoveryStripsAHandMadeLeftover) {
  EXPECT_EQ(korvix::testing::InFreshNamespace([this] {
              recovery::Record r = WriteLeftoverRecord(kId);
              if (!MakeLeftover(r)) return std::string("setup failed");
              // Taken before recovery so that the check for missing rules proves something; if the
              // setup had made no rule, finding none afterwards would be no evidence.
              const std::string before_rules = Capture("ip rule show; ip -6 rule show");
              if (Error e = recovery::Recover(dir_, false); !e.ok()) {
                return "recover: " + e.message();
              }
              // The adapter did not exist before the run: it is removed, with its table's rule.
              if (LinkExists(r.name)) return "left behind:\n" + Leftovers(r.name);
              // Rules are separate from the link they name and survive its deletion, so recovery
              // has to remove them itself.
              std::string rules = Capture("ip rule show; ip -6 rule show");
              if (rules.find(r.name) != std::string::npos) return "rule left behind:\n" + rules;
              if (before_rules.find(r.name) == std::string::npos)
                return std::string("no rule made");
              if (recovery::HasRecord(dir_)) return std::string("record still there");
              return std::string();
            }),
            "");
}

TEST_F(NetnsTest, RecoveryRefusesAForeignChange) {
  struct Case {
    const char* what;
    std::string change;  // %s: the adapter name
    const char* error;
  } cases[] = {
      {"extra address", "ip addr add 10.0.0.7/24 dev %s", "adapter addresses changed"},
      {"extra route", "ip route add 192.168.77.0/24 dev %s", "adapter routes changed"},
      {"wrong alias", "ip link set dev %s alias 'KorvixVPN other Tunnel'",
       "adapter identity changed"},
  };
  // Each case starts from a leftover that recovery would accept and makes one change to it, so the
  // error can be traced to that change.
  for (const Case& c : cases) {
    EXPECT_EQ(korvix::testing::InFreshNamespace([&] {
                recovery::Record r = WriteLeftoverRecord(kId);
                if (!MakeLeftover(r)) return std::string("setup failed");
                std::string cmd = c.change;
                // Replaces the one placeholder in the command; each change must contain it, since
                // a failed search would make replace throw.
                cmd.replace(cmd.find("%s"), 2, r.name);
                if (!Sh(cmd)) return "change failed: " + cmd;
                // Taken after the foreign change, so it is the state that a refusal has to leave
                // exactly as it is.
                std::string before = Snapshot();
                Error e = recovery::Recover(dir_, false);
                if (e.message() != std::string("network recovery conflict: ") + c.error) {
                  return "got: " + e.message();
                }
                // A refusal must come before the first modification; a recovery that stripped half
                // the adapter and then stopped would be caught here.
                if (Snapshot() != before)
                  return std::string("a refused recovery changed the network");
                // The record has to survive a refusal, so that a later attempt still knows what to
                // undo.
                if (!recovery::HasRecord(dir_)) return std::string("record deleted");
                return std::string();
              }),
              "")
        << c.what;
    // The namespace went with its child, but this folder did not. Without the removal, the next
    // case could not create its record.
    Sh("rm -rf '" + dir_ + "'");
  }
}

// The helper (a child) journals, opens its adapter and hands it to a core (a grandchild that
// dies with it), the core's settings are applied, and the helper is killed. Start-up recovery
// must leave the namespace as it was before the start.
TEST_F(NetnsTest, CrashDrill) {
  EXPECT_EQ(
      korvix::testing::InFreshNamespace([this] {
        ::prctl(PR_SET_CHILD_SUBREAPER, 1);
        // Done before the first snapshot, because bringing up loopback adds addresses and routes
        // that must appear in both.
        Sh("ip link set lo up");
        const std::string before = Snapshot();
        int ready[2];
        if (::pipe(ready) != 0) return std::string("pipe");
        pid_t helper = ::fork();
        if (helper == 0) {
          ::close(ready[0]);
          const char* cfg = R"({"inbounds":[{"protocol":"tun","settings":{"mtu":1500,
                    "gateway":["10.0.0.1/24"],"dns":["10.0.0.1"],
                    "autoSystemRoutingTable":["0.0.0.0/0","::/0"]}}]})";
          // The settings are parsed from the configuration Begin returns, not from cfg, so the
          // adapter name used below is the one the journal knows.
          auto journaled = recovery::Begin(dir_, cfg);
          // Exit codes 10 to 13 mark the step that failed; the parent puts the code into its
          // message.
          if (!journaled.ok()) ::_exit(10);
          auto settings = desktop_tun::ParseSettings(*journaled);
          if (!settings.ok()) ::_exit(11);
          auto owned = desktop_tun::Open(*settings);
          if (!owned.ok()) ::_exit(12);
          const std::string n = settings->name;
          // The fork comes after the adapter was opened, so the core inherits the descriptor and
          // the device has two holders.
          pid_t core = ::fork();
          if (core == 0) {
            ::prctl(PR_SET_PDEATHSIG, SIGKILL);
            for (;;) ::pause();  // holds the inherited adapter descriptor
          }
          // The helper plays the core's part here and applies the settings while the core just
          // holds on to the adapter.
          if (!(Sh("ip link set dev " + n + " up") && Sh("ip addr add 10.0.0.1/24 dev " + n) &&
                Sh("ip route add default dev " + n) && Sh("ip -6 route add default dev " + n))) {
            ::_exit(13);
          }
          (void)!::write(ready[1], "r", 1);
          // Never closes the adapter or ends the journal, so the kill below is the only way out
          // and leaves the record behind.
          for (;;) ::pause();
        }
        ::close(ready[1]);
        char c = 0;
        pollfd p{ready[0], POLLIN, 0};
        // A helper that exits early closes the pipe, which also wakes poll; only a byte actually
        // read counts as started.
        bool started = ::poll(&p, 1, 20000) == 1 && ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
        ::kill(helper, SIGKILL);
        int status = 0;
        ::waitpid(helper, &status, 0);
        if (!started) {
          // Prints the helper's own exit code, for example 12 when the adapter could not be
          // opened, or -1 when it was ended by a signal.
          return "helper did not start (exit " +
                 std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) + ")";
        }
        // Waits until no child is left. The core falls to this process because it was made a
        // subreaper above, and recovery must not begin while the core still holds the adapter
        // open.
        while (::waitpid(-1, nullptr, 0) > 0) {  // the core, reparented to us
        }
        if (!recovery::HasRecord(dir_)) return std::string("no record after the crash");
        if (Error e = recovery::Recover(dir_, false); !e.ok()) return "recover: " + e.message();
        if (recovery::HasRecord(dir_)) return std::string("record still there");
        std::string after = Snapshot();
        // Compares everything the snapshot covers, not just the adapter, so a stray route or rule
        // anywhere in the namespace fails the drill.
        if (after != before) return "network differs:\nbefore:\n" + before + "after:\n" + after;
        return std::string();
      }),
      "");
}

}  // namespace
}  // namespace korvix
