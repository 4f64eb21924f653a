// The peer check against the live system: real sockets, real /proc, real process images. A copy
// of a system program stands in for the host program in a temporary install folder, trusted
// through an injected rule.
#include <arpa/inet.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "engine_helper/peerauth/peer_auth.h"
#include "korvix/platform/fake/peer_facilities.h"
#include "korvix/platform/tcp_listener.h"
#include "tests/support/temp_folder.h"

namespace korvix::ipc {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

// How the child process that connects is made.
enum class Shape {
  kHostAlone,        // it connects, then becomes the host program
  kHostAndConnector  // it becomes the host program, and a process it started with the socket
                     // open connects it
};

class LivePeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a peer as another user";
    ASSERT_TRUE(temp_.made().ok()) << temp_.made().message();
    dir_ = temp_.fs_path();
    stdfs::permissions(dir_, stdfs::perms::owner_all | stdfs::perms::group_read |
                                 stdfs::perms::group_exec | stdfs::perms::others_read |
                                 stdfs::perms::others_exec);
    host_ = (dir_ / "Korvix").string();
    stdfs::copy_file("/bin/sleep", host_);
    trust_.trusted[host_] = true;
    auto listener = platform::ListenLoopback();
    ASSERT_TRUE(listener.ok()) << listener.error().message();
    listener_ = std::move(listener).value();
  }
  void TearDown() override {
    for (pid_t p : children_) {
      ::kill(-p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
  }

  // Starts the peer as `uid`, accepts its connection and checks it.
  std::string Check(Shape shape, uid_t uid, std::optional<uint32_t> invoking_uid) {
    int ready[2];
    if (::pipe2(ready, O_CLOEXEC) != 0) return "pipe";
    const uint16_t port = listener_->Port();
    const std::string host = host_;
    const pid_t child = ::fork();
    if (child == 0) {
      ::close(ready[0]);
      ::setpgid(0, 0);  // one group with the program it starts, ended together
      if (::setgroups(0, nullptr) != 0 || ::setresgid(uid, uid, uid) != 0 ||
          ::setresuid(uid, uid, uid) != 0) {
        ::_exit(90);
      }
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int s = ::socket(AF_INET, SOCK_STREAM, 0);  // kept open across exec
      sockaddr_in to{};
      to.sin_family = AF_INET;
      to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      to.sin_port = htons(port);
      char* const argv[] = {const_cast<char*>("Korvix"), const_cast<char*>("60"), nullptr};
      if (shape == Shape::kHostAndConnector) {
        // The host program keeps the lower process id, so that it is the first holder in /proc.
        int started[2];
        if (::pipe2(started, O_CLOEXEC) != 0) ::_exit(91);
        if (::fork() == 0) {
          ::prctl(PR_SET_PDEATHSIG, SIGKILL);
          ::close(started[1]);
          char b;
          (void)!::read(started[0], &b, 1);  // the end of the pipe: the host program runs
          if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) ::_exit(93);
          ::close(ready[1]);
          ::pause();
          ::_exit(0);
        }
        ::close(ready[1]);
        ::execv(host.c_str(), argv);
        ::_exit(92);
      }
      if (::connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) ::_exit(93);
      ::execv(host.c_str(), argv);  // closes `ready` once the host program runs
      ::_exit(92);
    }
    children_.push_back(child);
    ::close(ready[1]);
    char b;
    (void)!::read(ready[0], &b, 1);
    ::close(ready[0]);
    auto conn = listener_->Accept();
    if (!conn.ok()) return "accept: " + conn.error().message();
    PeerAuthDeps deps{
        platform::SystemTcpOwnerTable(),
        platform::SystemProcessImages(),
        trust_,
        [this]() -> Result<std::string> { return (dir_ / "korvix-divorovovu").string(); },
        platform::kPosixPathRules,
        invoking_uid};
    return AuthenticateWindowsPeer((*conn)->Peer(), (*conn)->Local(), deps).message();
  }

  test_support::TempFolder temp_{"korvix-peer-"};
  stdfs::path dir_;
  std::string host_;
  platform::fake::FakeCodeTrust trust_;
  std::unique_ptr<platform::TcpListener> listener_;
  std::vector<pid_t> children_;
};

TEST_F(LivePeer, HostProgramOfTheInvokingUserAlone) {
  EXPECT_EQ(Check(Shape::kHostAlone, kNobody, kNobody), "");
  EXPECT_EQ(trust_.verified, std::vector<std::string>{host_});
}

TEST_F(LivePeer, ASharedSocketNeedsEveryHolderToBeTheHostProgram) {
  // The connecting process is this test program, which is no host program; the host program
  // that started it holds the same socket.
  EXPECT_EQ(Check(Shape::kHostAndConnector, kNobody, kNobody), "peer image rejected");
}

TEST_F(LivePeer, AnotherUsersSocketIsRefused) {
  EXPECT_EQ(Check(Shape::kHostAlone, kNobody, 1000), "peer user rejected");
  EXPECT_EQ(Check(Shape::kHostAlone, 0, 1000), "");  // root's own sockets pass
}

}  // namespace
}  // namespace korvix::ipc
