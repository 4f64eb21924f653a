#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <unordered_map>

#include "korvix/platform/tcp_owner_table.h"

namespace korvix::platform {
namespace {

// Linux numbers TCP states from include/net/tcp_states.h.
uint32_t MapState(unsigned linux_state) {
  switch (linux_state) {
    case 1: return static_cast<uint32_t>(TcpState::kEstablished);
    case 2: return static_cast<uint32_t>(TcpState::kSynSent);
    case 3: return static_cast<uint32_t>(TcpState::kSynReceived);
    case 4: return static_cast<uint32_t>(TcpState::kFinWait1);
    case 5: return static_cast<uint32_t>(TcpState::kFinWait2);
    case 6: return static_cast<uint32_t>(TcpState::kTimeWait);
    case 7: return static_cast<uint32_t>(TcpState::kClosed);
    case 8: return static_cast<uint32_t>(TcpState::kCloseWait);
    case 9: return static_cast<uint32_t>(TcpState::kLastAck);
    case 10: return static_cast<uint32_t>(TcpState::kListen);
    case 11: return static_cast<uint32_t>(TcpState::kClosing);
    default: return static_cast<uint32_t>(TcpState::kDeleteTcb);
  }
}

bool ParseHex(std::string_view s, uint64_t& out) {
  if (s.empty() || s.size() > 16) return false;
  uint64_t v = 0;
  for (char c : s) {
    int d;
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else return false;
    v = (v << 4) | static_cast<uint64_t>(d);
  }
  out = v;
  return true;
}

// "0100007F:1F90" (IPv4) or 32 hex digits + ":" + port (IPv6, four native 32-bit words).
// IPv6 rows count only when they hold an IPv4-mapped address.
bool ParseEndpoint(std::string_view s, uint32_t& addr, uint16_t& port) {
  size_t colon = s.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view a = s.substr(0, colon), p = s.substr(colon + 1);
  uint64_t pv;
  if (!ParseHex(p, pv) || pv > 0xFFFF) return false;
  port = static_cast<uint16_t>(pv);
  if (a.size() == 8) {
    uint64_t v;
    if (!ParseHex(a, v)) return false;
    addr = static_cast<uint32_t>(v);  // the kernel prints the address's memory as a native word
    return true;
  }
  if (a.size() == 32) {
    uint64_t w[4];
    for (int i = 0; i < 4; ++i) {
      if (!ParseHex(a.substr(static_cast<size_t>(i) * 8, 8), w[i])) return false;
    }
    uint8_t bytes[16];
    for (int i = 0; i < 4; ++i) {
      uint32_t word = static_cast<uint32_t>(w[i]);
      std::memcpy(bytes + i * 4, &word, 4);
    }
    static const uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(bytes, kMapped, 12) != 0) return false;
    std::memcpy(&addr, bytes + 12, 4);
    return true;
  }
  return false;
}

struct PendingRow {
  TcpOwnerRow row;
  uint64_t inode;
};

void ReadProcTable(const char* path, std::vector<PendingRow>& rows) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    // sl local rem st queues timer retrnsmt uid timeout inode ...
    std::vector<std::string_view> f;
    std::string_view rest(line);
    while (!rest.empty() && f.size() < 10) {
      size_t b = rest.find_first_not_of(' ');
      if (b == std::string_view::npos) break;
      rest.remove_prefix(b);
      size_t e = rest.find(' ');
      f.push_back(rest.substr(0, e));
      rest = e == std::string_view::npos ? std::string_view() : rest.substr(e);
    }
    if (f.size() < 10) continue;
    PendingRow pr{};
    uint64_t st;
    if (!ParseEndpoint(f[1], pr.row.local_addr, pr.row.local_port)) continue;
    if (!ParseEndpoint(f[2], pr.row.remote_addr, pr.row.remote_port)) continue;
    if (!ParseHex(f[3], st)) continue;
    pr.row.state = MapState(static_cast<unsigned>(st));
    uint64_t inode = 0;
    for (char c : f[9]) {
      if (c < '0' || c > '9') { inode = 0; break; }
      inode = inode * 10 + static_cast<uint64_t>(c - '0');
    }
    pr.inode = inode;
    rows.push_back(pr);
  }
}

// Maps socket inodes to the first process that holds them (a shared socket has several owners;
// Windows, too, names one).
void ResolveOwners(std::vector<PendingRow>& rows) {
  std::unordered_map<uint64_t, uint32_t> wanted;
  for (const PendingRow& r : rows) {
    if (r.inode != 0) wanted.emplace(r.inode, 0);
  }
  if (wanted.empty()) return;
  size_t left = wanted.size();
  DIR* proc = ::opendir("/proc");
  if (!proc) return;
  while (dirent* de = ::readdir(proc)) {
    char* end = nullptr;
    unsigned long pid = std::strtoul(de->d_name, &end, 10);
    if (!end || *end != '\0' || pid == 0) continue;
    std::string fddir = "/proc/" + std::string(de->d_name) + "/fd";
    DIR* fds = ::opendir(fddir.c_str());
    if (!fds) continue;
    while (dirent* fe = ::readdir(fds)) {
      if (fe->d_name[0] == '.') continue;
      char target[64];
      std::string link = fddir + "/" + fe->d_name;
      ssize_t n = ::readlink(link.c_str(), target, sizeof(target) - 1);
      if (n <= 9) continue;
      target[n] = '\0';
      if (std::strncmp(target, "socket:[", 8) != 0) continue;
      uint64_t inode = std::strtoull(target + 8, nullptr, 10);
      auto it = wanted.find(inode);
      if (it != wanted.end() && it->second == 0) {
        it->second = static_cast<uint32_t>(pid);
        --left;
      }
    }
    ::closedir(fds);
    if (left == 0) break;
  }
  ::closedir(proc);
  for (PendingRow& r : rows) {
    auto it = wanted.find(r.inode);
    if (it != wanted.end()) r.row.pid = it->second;
  }
}

class LinuxTcpOwnerTable final : public TcpOwnerTable {
 public:
  uint64_t QuerySize() override {
    std::vector<PendingRow> pending;
    ReadProcTable("/proc/net/tcp", pending);
    ReadProcTable("/proc/net/tcp6", pending);
    ResolveOwners(pending);
    std::vector<TcpOwnerRow> rows;
    rows.reserve(pending.size());
    for (const PendingRow& p : pending) rows.push_back(p.row);
    std::lock_guard<std::mutex> lock(mu_);
    snapshot_ = EncodeTcpOwnerTable(rows);
    return snapshot_.size();
  }
  bool Read(uint8_t* buffer, uint32_t size) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (snapshot_.empty() || size < snapshot_.size()) return false;
    std::memcpy(buffer, snapshot_.data(), snapshot_.size());
    return true;
  }

 private:
  std::mutex mu_;
  std::vector<uint8_t> snapshot_;
};

}  // namespace

TcpOwnerTable& SystemTcpOwnerTable() {
  // One snapshot per thread: connections are authenticated on their own threads at once.
  thread_local LinuxTcpOwnerTable table;
  return table;
}

}  // namespace korvix::platform
