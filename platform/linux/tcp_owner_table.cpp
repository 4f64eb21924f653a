// The TCP owner table over NETLINK_SOCK_DIAG: the kernel reports each socket's state, addresses,
// creating user and inode, and looks one connection up by its exact address pair; the processes
// that hold a socket are found by walking /proc/<pid>/fd for that inode.
#include "korvix/platform/tcp_owner_table.h"

#include <arpa/inet.h>
#include <dirent.h>  // getdents64
#include <errno.h>
#include <fcntl.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

namespace korvix::platform {
namespace {

constexpr int kReplyTimeoutMs = 2000;
constexpr uint32_t kAllStates = 0xFFFFFFFFu;
constexpr unsigned kLinuxListen = 10;  // TCP_LISTEN in include/net/tcp_states.h

// Linux numbers TCP states from include/net/tcp_states.h.
TcpState MapState(unsigned linux_state) {
  switch (linux_state) {
    case 1:
      return TcpState::kEstablished;
    case 2:
      return TcpState::kSynSent;
    case 3:
      return TcpState::kSynReceived;
    case 4:
      return TcpState::kFinWait1;
    case 5:
      return TcpState::kFinWait2;
    case 6:
      return TcpState::kTimeWait;
    case 7:
      return TcpState::kClosed;
    case 8:
      return TcpState::kCloseWait;
    case 9:
      return TcpState::kLastAck;
    case 10:
      return TcpState::kListen;
    case 11:
      return TcpState::kClosing;
    case 12:
      return TcpState::kSynReceived;  // a connection request not yet accepted
    default:
      return TcpState::kDeleteTcb;
  }
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

struct DiagSocket {
  TcpOwnerRow row;
  uint32_t uid = 0;
  uint64_t inode = 0;
};

IpAddress AddressOf(uint8_t family, const __be32 words[4]) {
  IpAddress a;
  if (family == AF_INET) {
    a.family = AddressFamily::kIPv4;
    std::memcpy(a.bytes.data(), words, 4);
  } else {
    a.family = AddressFamily::kIPv6;
    std::memcpy(a.bytes.data(), words, 16);
  }
  return a;
}

DiagSocket FromMessage(const inet_diag_msg& m) {
  DiagSocket s;
  s.row.state = MapState(m.idiag_state);
  s.row.local = {AddressOf(m.idiag_family, m.id.idiag_src), ntohs(m.id.idiag_sport)};
  s.row.remote = {AddressOf(m.idiag_family, m.id.idiag_dst), ntohs(m.id.idiag_dport)};
  s.uid = m.idiag_uid;
  s.inode = m.idiag_inode;
  return s;
}

void FillId(inet_diag_sockid& id, const IpEndpoint& local, const IpEndpoint& remote) {
  id.idiag_sport = htons(local.port);
  id.idiag_dport = htons(remote.port);
  std::memcpy(id.idiag_src, local.address.bytes.data(), local.address.size());
  std::memcpy(id.idiag_dst, remote.address.bytes.data(), remote.address.size());
  id.idiag_if = 0;
  id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
}

enum class DiagOutcome { kOk, kNotFound, kFailed };

// Sends one SOCK_DIAG_BY_FAMILY request and hands every socket of the reply to `each`. A dump
// reads until NLMSG_DONE; a lookup reads its one answer.
template <class F>
DiagOutcome Query(uint8_t family, uint32_t states, const inet_diag_sockid* exact, F each) {
  Fd nl(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (nl.get() < 0) return DiagOutcome::kFailed;
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nlh.nlmsg_len = sizeof(msg);
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nlh.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | (exact ? 0 : NLM_F_DUMP));
  msg.nlh.nlmsg_seq = 1;
  msg.req.sdiag_family = family;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = states;
  if (exact) msg.req.id = *exact;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (::sendto(nl.get(), &msg, sizeof(msg), 0, reinterpret_cast<sockaddr*>(&kernel),
               sizeof(kernel)) != static_cast<ssize_t>(sizeof(msg))) {
    return DiagOutcome::kFailed;
  }
  // On the heap and left unfilled, so that only the bytes the kernel writes become resident. A
  // static thread_local here would be part of every thread's static TLS block, which is zeroed
  // whenever any thread of the process starts (64 KiB per instance of this template).
  constexpr size_t kBufSize = 64 * 1024;
  auto buf = std::make_unique_for_overwrite<char[]>(kBufSize);
  bool any = false;
  while (true) {
    pollfd p{nl.get(), POLLIN, 0};
    int pr = ::poll(&p, 1, kReplyTimeoutMs);
    if (pr < 0 && errno == EINTR) continue;
    if (pr <= 0) return DiagOutcome::kFailed;
    ssize_t n = ::recv(nl.get(), buf.get(), kBufSize, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return DiagOutcome::kFailed;
    size_t left = static_cast<size_t>(n);
    for (auto* h = reinterpret_cast<nlmsghdr*>(buf.get()); NLMSG_OK(h, left);
         h = NLMSG_NEXT(h, left)) {
      if (h->nlmsg_seq != 1) continue;
      if (h->nlmsg_type == NLMSG_DONE) return DiagOutcome::kOk;
      if (h->nlmsg_type == NLMSG_ERROR) {
        if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return DiagOutcome::kFailed;
        const int err = reinterpret_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
        if (err == 0) return any || !exact ? DiagOutcome::kOk : DiagOutcome::kNotFound;
        return err == -ENOENT ? DiagOutcome::kNotFound : DiagOutcome::kFailed;
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY) continue;
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) return DiagOutcome::kFailed;
      each(*reinterpret_cast<const inet_diag_msg*>(NLMSG_DATA(h)));
      any = true;
    }
    // A lookup's answer is one message, without a closing one.
    if (exact && any) return DiagOutcome::kOk;
  }
}

// "socket:[12345]" -> 12345; 0 for anything else.
uint64_t SocketInode(const char* link, ssize_t n) {
  static constexpr char kPrefix[] = "socket:[";
  constexpr ssize_t kPrefixLen = sizeof(kPrefix) - 1;
  if (n < kPrefixLen + 2 || std::memcmp(link, kPrefix, kPrefixLen) != 0 || link[n - 1] != ']') {
    return 0;
  }
  uint64_t v = 0;
  for (ssize_t i = kPrefixLen; i < n - 1; ++i) {
    if (link[i] < '0' || link[i] > '9') return 0;
    v = v * 10 + static_cast<uint64_t>(link[i] - '0');
  }
  return v;
}

// Walks every process's descriptors once. `visit(pid, inode)` is called for each socket
// descriptor whose inode is in `wanted` and returns whether the rest of that process's
// descriptors still matter; the walk ends early once `done()` says so. A process whose
// descriptors may not be read is passed over: as root that is only one of a more privileged user
// namespace, which no local user can start, and a user's process that is not ours can only hold
// one of our user's sockets when that user handed it over.
template <class Visit, class Done>
void WalkHolders(const std::unordered_set<uint64_t>& wanted, Visit visit, Done done) {
  if (wanted.empty()) return;
  Fd proc(::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (proc.get() < 0) return;
  // Raw directory reads into buffers of our own: a process costs an open, its reads and a
  // close, and one readlink per descriptor.
  alignas(dirent64) char pids[32 * 1024];
  alignas(dirent64) char fds[16 * 1024];
  char path[40];
  char link[64];
  bool finished = false;
  while (!finished) {
    const ssize_t got = ::getdents64(proc.get(), pids, sizeof(pids));
    if (got <= 0) break;
    for (ssize_t at = 0; at < got && !finished;) {
      const auto* de = reinterpret_cast<const dirent64*>(pids + at);
      at += de->d_reclen;
      char* end = nullptr;
      const unsigned long pid = std::strtoul(de->d_name, &end, 10);
      if (de->d_name[0] < '1' || de->d_name[0] > '9' || *end != '\0' || pid > 0xFFFFFFFFul) {
        continue;
      }
      std::snprintf(path, sizeof(path), "%lu/fd", pid);
      Fd dir(::openat(proc.get(), path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
      if (dir.get() < 0) continue;  // gone, or not ours to read
      bool more = true;
      while (more) {
        const ssize_t n = ::getdents64(dir.get(), fds, sizeof(fds));
        if (n <= 0) break;
        for (ssize_t k = 0; k < n && more;) {
          const auto* fe = reinterpret_cast<const dirent64*>(fds + k);
          k += fe->d_reclen;
          if (fe->d_name[0] == '.') continue;
          const ssize_t len = ::readlinkat(dir.get(), fe->d_name, link, sizeof(link));
          if (len < 0) {
            if (errno == ENOENT) continue;  // a descriptor closed meanwhile is no holder
            more = false;                   // not ours to read: none of the others either
            break;
          }
          const uint64_t inode = SocketInode(link, len);
          if (inode != 0 && wanted.count(inode) != 0 && !visit(static_cast<uint32_t>(pid), inode)) {
            more = false;
          }
        }
      }
      finished = done();
    }
  }
}

// The first holder of each socket, for whole-table rows.
void ResolveFirstHolders(std::vector<DiagSocket>& sockets) {
  std::unordered_set<uint64_t> wanted;
  for (const DiagSocket& s : sockets) {
    if (s.inode != 0) wanted.insert(s.inode);
  }
  std::unordered_map<uint64_t, uint32_t> owner;
  WalkHolders(
      wanted,
      [&](uint32_t pid, uint64_t inode) {
        owner.emplace(inode, pid);
        return true;
      },
      [&] { return owner.size() == wanted.size(); });
  for (DiagSocket& s : sockets) {
    auto it = owner.find(s.inode);
    if (it != owner.end()) s.row.pid = it->second;
  }
}

Result<std::vector<DiagSocket>> Dump(uint32_t states) {
  std::vector<DiagSocket> out;
  for (uint8_t family : {uint8_t{AF_INET}, uint8_t{AF_INET6}}) {
    DiagOutcome o = Query(family, states, nullptr,
                          [&](const inet_diag_msg& m) { out.push_back(FromMessage(m)); });
    if (o == DiagOutcome::kFailed) return Error::New("tcp owner table unavailable");
  }
  return out;
}

std::vector<TcpOwnerRow> RowsOf(const std::vector<DiagSocket>& sockets) {
  std::vector<TcpOwnerRow> rows;
  rows.reserve(sockets.size());
  for (const DiagSocket& s : sockets) {
    rows.push_back(s.row);
    rows.back().uid = s.uid;
  }
  return rows;
}

class LinuxTcpOwnerTable final : public TcpOwnerTable {
 public:
  Result<std::vector<TcpOwnerRow>> Rows() override {
    Result<std::vector<DiagSocket>> sockets = Dump(kAllStates);
    if (!sockets.ok()) return sockets.error();
    ResolveFirstHolders(*sockets);
    return RowsOf(*sockets);
  }

  TcpConnectionOwner Lookup(const IpEndpoint& local_in, const IpEndpoint& remote_in) override {
    TcpConnectionOwner out;
    IpEndpoint local = UnmapV4(local_in), remote = UnmapV4(remote_in);
    if (local.address.family != remote.address.family) {
      out.status = TcpConnectionOwner::Status::kNotFound;
      return out;
    }
    const uint8_t family = local.address.family == AddressFamily::kIPv4 ? AF_INET : AF_INET6;
    inet_diag_sockid id{};
    FillId(id, local, remote);
    std::optional<DiagSocket> found;
    const DiagOutcome o = Query(family, kAllStates, &id, [&](const inet_diag_msg& m) {
      DiagSocket s = FromMessage(m);
      // The kernel may answer with a listener when no connection matches: only the exact pair
      // counts.
      if (UnmapV4(s.row.local) == local && UnmapV4(s.row.remote) == remote &&
          s.row.state != TcpState::kListen) {
        found = s;
      }
    });
    if (o == DiagOutcome::kFailed) return out;
    if (!found) {
      out.status = TcpConnectionOwner::Status::kNotFound;
      return out;
    }
    out.status = TcpConnectionOwner::Status::kFound;
    out.uid = found->uid;
    if (found->inode == 0) return out;  // no process holds it (TIME_WAIT, or a request)
    // Every holder, but each process's descriptors only until the socket shows up there.
    WalkHolders(
        {found->inode},
        [&](uint32_t pid, uint64_t) {
          out.holders.push_back(pid);
          return false;
        },
        [] { return false; });
    return out;
  }

  Result<std::vector<TcpOwnerRow>> ListenersOnPort(uint16_t port) override {
    Result<std::vector<DiagSocket>> sockets = Dump(1u << kLinuxListen);
    if (!sockets.ok()) return sockets.error();
    std::erase_if(*sockets,
                  [&](const DiagSocket& s) { return FilterListeners({s.row}, port).empty(); });
    ResolveFirstHolders(*sockets);
    return RowsOf(*sockets);
  }

  Result<bool> ListenerHeldBy(const std::vector<IpEndpoint>& locals, uint32_t pid) override {
    Result<std::vector<DiagSocket>> sockets = Dump(1u << kLinuxListen);
    if (!sockets.ok()) return sockets.error();
    std::unordered_set<uint64_t> wanted;
    for (const DiagSocket& s : *sockets) {
      const IpEndpoint at = UnmapV4(s.row.local);
      const bool listed = std::any_of(locals.begin(), locals.end(),
                                      [&](const IpEndpoint& l) { return UnmapV4(l) == at; });
      if (s.inode != 0 && listed) wanted.insert(s.inode);
    }
    if (wanted.empty() || pid == 0) return false;
    char path[40];
    std::snprintf(path, sizeof(path), "/proc/%u/fd", pid);
    Fd dir(::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() < 0) return false;  // gone, or not ours to read
    alignas(dirent64) char fds[16 * 1024];
    char link[64];
    while (true) {
      const ssize_t n = ::getdents64(dir.get(), fds, sizeof(fds));
      if (n <= 0) return false;
      for (ssize_t k = 0; k < n;) {
        const auto* fe = reinterpret_cast<const dirent64*>(fds + k);
        k += fe->d_reclen;
        if (fe->d_name[0] == '.') continue;
        const ssize_t len = ::readlinkat(dir.get(), fe->d_name, link, sizeof(link));
        if (len < 0) continue;
        if (wanted.count(SocketInode(link, len)) != 0) return true;
      }
    }
  }
};

}  // namespace

TcpOwnerTable& SystemTcpOwnerTable() {
  static LinuxTcpOwnerTable* table = new LinuxTcpOwnerTable();  // never destroyed; no state
  return *table;
}

}  // namespace korvix::platform
