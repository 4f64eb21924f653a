// Network namespaces for the labs over the real rtnetlink tables: a namespace made for one test
// and deleted after it, with the iproute2 and thread helpers they share (needs root and iproute2;
// the test skips otherwise), and a forked child in a fresh namespace of its own.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_tun.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>

namespace korvix::testing {

// Runs `body` in a forked child inside a fresh network namespace, which ends with the child.
// The body returns "" on success or a description of what went wrong; so does this.
inline std::string InFreshNamespace(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string result =
        ::unshare(CLONE_NEWNET) != 0 ? std::string("unshare(CLONE_NEWNET) failed") : body();
    if (!result.empty()) (void)!::write(fds[1], result.data(), result.size());
    ::_exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(fds[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) out += " (case process died)";
  return out;
}

class NetnsFixture : public ::testing::Test {
 protected:
  // `prefix` names the namespace (with this process's id after it).
  explicit NetnsFixture(std::string prefix) : prefix_(std::move(prefix)) {}

  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace";
    if (std::system("ip -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs iproute2";
    ns_ = prefix_ + std::to_string(getpid());
    ASSERT_EQ(Sh("ip netns add " + ns_), 0);
    created_ = true;
  }
  void TearDown() override {
    if (tun_fd_ >= 0) close(tun_fd_);
    if (created_) Sh("ip netns del " + ns_);
  }

  static int Sh(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }
  int Ns(const std::string& args) { return Sh("ip -n " + ns_ + " " + args); }

  // A veth pair inside the namespace, both ends up.
  void Veth(const std::string& name, const std::string& peer) {
    ASSERT_EQ(Ns("link add " + name + " type veth peer name " + peer), 0);
    ASSERT_EQ(Ns("link set " + name + " up"), 0);
    ASSERT_EQ(Ns("link set " + peer + " up"), 0);
  }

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

  // A TUN device `name` with this fixture holding it open (closed in TearDown), so that once set
  // up it runs like a live tunnel.
  void OpenTun(const char* name) {
    InNamespace([&] {
      tun_fd_ = open("/dev/net/tun", O_RDWR | O_CLOEXEC);
      ASSERT_GE(tun_fd_, 0);
      ifreq ifr{};
      ifr.ifr_flags = IFF_TUN | IFF_NO_PI;
      std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
      ASSERT_EQ(ioctl(tun_fd_, TUNSETIFF, &ifr), 0) << std::strerror(errno);
    });
  }

  std::string ns_;

 private:
  std::string prefix_;
  bool created_ = false;
  int tun_fd_ = -1;
};

}  // namespace korvix::testing
