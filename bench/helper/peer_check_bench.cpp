// What the peer check of one accepted connection costs as the system's TCP table grows. The
// helper, the peer and every foreign connection are real loopback sockets in a network namespace
// that this program makes for itself (so it needs root); the check runs against the live table,
// /proc and process images, with only the signature rule injected.
//
//   baseline     the listener, the peer and its accepted end: three rows
//   time_wait    plus 50,000 foreign rows in TIME_WAIT (closed connections: rows without a
//                descriptor, as a busy machine has many)
//   open         plus 25,000 foreign connections held open by other processes: 50,000 more rows
//                and 50,000 descriptors that the holder walk reads
//
// The ratios against the baseline are printed at the end; the goal for rows is within 2x.
#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/ratio_reporter.h"
#include "engine_helper/peerauth/peer_auth.h"
#include "korvix/platform/executable_path.h"
#include "korvix/platform/fake/peer_facilities.h"
#include "korvix/platform/invoking_user.h"
#include "korvix/platform/tcp_listener.h"

namespace {

using namespace std::chrono_literals;
using namespace korvix;

constexpr int kTimeWaitRows = 50000;
constexpr int kOpenPairs = 25000;
constexpr int kPairsPerHolder = 8400;  // within a descriptor limit of 20,000

bool WriteFile(const char* path, const char* text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::write(fd, text, std::strlen(text)) == static_cast<ssize_t>(std::strlen(text));
  ::close(fd);
  return ok;
}

// A network namespace of this process alone, with loopback up, room for the rows and
// descriptors below; it ends with the process.
bool EnterPrivateNetwork() {
  if (::geteuid() != 0 || ::unshare(CLONE_NEWNET) != 0) return false;
  int s = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq ifr{};
  std::strcpy(ifr.ifr_name, "lo");
  bool up = s >= 0 && ::ioctl(s, SIOCGIFFLAGS, &ifr) == 0;
  if (up) {
    ifr.ifr_flags |= IFF_UP;
    up = ::ioctl(s, SIOCSIFFLAGS, &ifr) == 0;
  }
  if (s >= 0) ::close(s);
  if (!up) return false;
  WriteFile("/proc/sys/net/ipv4/ip_local_port_range", "1024 65535");
  WriteFile("/proc/sys/net/ipv4/tcp_max_tw_buckets", "262144");
  WriteFile("/proc/sys/net/ipv4/tcp_tw_reuse", "0");  // loopback would recycle them otherwise
  rlimit lim{200000, 200000};
  ::setrlimit(RLIMIT_NOFILE, &lim);
  return true;
}

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  return a;
}

int Listen(uint16_t* port) {
  int l = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a = Loopback(0);
  socklen_t len = sizeof(a);
  if (l < 0 || ::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 ||
      ::listen(l, 4096) != 0 || ::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return -1;
  }
  *port = ntohs(a.sin_port);
  return l;
}

// One connection to `port`; returns the client's and the accepted descriptor. A client with a
// `source` binds to it first (so that many clients need no search for a free port).
bool Pair(int listener, uint16_t port, int* client, int* accepted,
          const sockaddr_in* source = nullptr) {
  *client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to = Loopback(port);
  if (*client < 0 ||
      (source &&
       ::bind(*client, reinterpret_cast<const sockaddr*>(source), sizeof(*source)) != 0) ||
      ::connect(*client, reinterpret_cast<sockaddr*>(&to), sizeof(to)) != 0) {
    return false;
  }
  *accepted = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  return *accepted >= 0;
}

struct Lab {
  bool ready = false;
  std::string why;
  std::unique_ptr<platform::TcpListener> helper;
  std::unique_ptr<platform::TcpConnection> peer;
  std::unique_ptr<platform::TcpConnection> accepted;
  std::string own;
  platform::PathRules rules = platform::kPosixPathRules;
  std::string host_name;
  platform::fake::FakeCodeTrust trust;
  bool time_wait_made = false;
  std::vector<pid_t> holders;

  Lab() {
    if (!EnterPrivateNetwork()) {
      why = "needs root for a private network namespace";
      return;
    }
    auto self = platform::OwnExecutablePath(false);
    if (!self.ok()) {
      why = self.error().message();
      return;
    }
    // This program plays the host program: the helper "lies" beside it.
    const std::string_view dir = platform::PathDir(*self, rules);
    host_name = std::string(platform::PathBase(*self, rules));
    rules.host_program = host_name.c_str();
    own = platform::JoinPath(dir, "korvix-divorovovu", rules);
    trust.trusted[*self] = true;
    auto l = platform::ListenLoopback();
    if (!l.ok()) {
      why = l.error().message();
      return;
    }
    helper = std::move(l).value();
    auto c = platform::ConnectLoopback(helper->Port(), 2000ms);
    auto a =
        c.ok() ? helper->Accept() : Result<std::unique_ptr<platform::TcpConnection>>(c.error());
    if (!c.ok() || !a.ok()) {
      why = "no loopback connection";
      return;
    }
    peer = std::move(c).value();
    accepted = std::move(a).value();
    ready = true;
  }
  ~Lab() {
    for (pid_t p : holders) {
      ::kill(p, SIGKILL);
      ::waitpid(p, nullptr, 0);
    }
  }

  std::string Check() {
    ipc::PeerAuthDeps deps{platform::SystemTcpOwnerTable(),
                           platform::SystemProcessImages(),
                           trust,
                           [this]() -> Result<std::string> { return own; },
                           rules,
                           platform::InvokingUserId()};
    return ipc::AuthenticateWindowsPeer(accepted->Peer(), accepted->Local(), deps).message();
  }

  // Connections closed by their client first: the client's end stays in TIME_WAIT.
  bool MakeTimeWait() {
    if (time_wait_made) return true;
    uint16_t port = 0;
    int l = Listen(&port);
    if (l < 0) return false;
    for (int i = 0; i < kTimeWaitRows; ++i) {
      // Sources 127.0.0.2 to 127.0.0.5, 12,500 ports each: a TIME_WAIT end keeps its port.
      sockaddr_in source = Loopback(static_cast<uint16_t>(20000 + i % 12500));
      source.sin_addr.s_addr = htonl(INADDR_LOOPBACK + 1 + static_cast<uint32_t>(i / 12500));
      int c, a;
      if (!Pair(l, port, &c, &a, &source)) return false;
      ::close(c);
      ::close(a);
    }
    ::close(l);
    time_wait_made = true;
    return true;
  }

  // Open connections of other processes, which the holder walk reads but never finds the peer
  // in.
  bool MakeOpen() {
    if (!holders.empty()) return true;
    for (int made = 0; made < kOpenPairs; made += kPairsPerHolder) {
      const int pairs = std::min(kPairsPerHolder, kOpenPairs - made);
      int ready_pipe[2];
      if (::pipe2(ready_pipe, O_CLOEXEC) != 0) return false;
      const pid_t pid = ::fork();
      if (pid == 0) {
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        uint16_t port = 0;
        int l = Listen(&port);
        for (int i = 0; l >= 0 && i < pairs; ++i) {
          int c, a;
          if (!Pair(l, port, &c, &a)) ::_exit(1);
        }
        (void)!::write(ready_pipe[1], "y", 1);
        for (;;) ::pause();
      }
      if (pid > 0) holders.push_back(pid);
      ::close(ready_pipe[1]);
      char b = 0;
      const bool ok = pid > 0 && ::read(ready_pipe[0], &b, 1) == 1;
      ::close(ready_pipe[0]);
      if (!ok) return false;
    }
    return true;
  }
};

Lab& TheLab() {
  static Lab* lab = new Lab();  // ended by the exit handler below
  return *lab;
}

size_t RowCount() {
  auto rows = platform::SystemTcpOwnerTable().Rows();
  return rows.ok() ? rows->size() : 0;
}

void RunChecks(benchmark::State& state) {
  Lab& lab = TheLab();
  for (auto _ : state) {
    std::string verdict = lab.Check();
    if (!verdict.empty()) {
      state.SkipWithError(("peer refused: " + verdict).c_str());
      break;
    }
    benchmark::DoNotOptimize(verdict);
  }
  state.counters["rows"] = static_cast<double>(RowCount());
}

void BM_PeerCheck_Baseline(benchmark::State& state) {
  if (!TheLab().ready) return state.SkipWithError(TheLab().why.c_str());
  RunChecks(state);
}
BENCHMARK(BM_PeerCheck_Baseline)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_PeerCheck_TimeWait50k(benchmark::State& state) {
  if (!TheLab().ready) return state.SkipWithError(TheLab().why.c_str());
  if (!TheLab().MakeTimeWait()) return state.SkipWithError("cannot make TIME_WAIT rows");
  RunChecks(state);
}
BENCHMARK(BM_PeerCheck_TimeWait50k)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

void BM_PeerCheck_Open50k(benchmark::State& state) {
  if (!TheLab().ready) return state.SkipWithError(TheLab().why.c_str());
  if (!TheLab().MakeOpen()) return state.SkipWithError("cannot make open connections");
  RunChecks(state);
}
BENCHMARK(BM_PeerCheck_Open50k)
    ->Unit(benchmark::kMicrosecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  korvix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Each check's ratio (of medians) to the baseline.
  const double base = reporter.time("BM_PeerCheck_Baseline");
  if (base > 0) {
    for (const auto& [name, t] : reporter.functionTimes()) {
      if (name == "BM_PeerCheck_Baseline") continue;
      std::printf("ratio (median) %s / BM_PeerCheck_Baseline = %.2f\n", name.c_str(), t / base);
    }
  }
  benchmark::Shutdown();
  delete &TheLab();  // ends the processes holding the open connections
  return 0;
}
