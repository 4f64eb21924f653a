#include "engine_helper/peerauth/peer_auth.h"

#include <cstring>
#include <vector>

#include "korvix/platform/executable_path.h"

namespace korvix::ipc {

using platform::PathRules;

namespace {

constexpr uint64_t kMaxTableBytes = 16u * 1024 * 1024;

bool IsMappedV4(const SocketEndpoint& e) {
  static const uint8_t kPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  return e.family == 6 && std::memcmp(e.addr.data(), kPrefix, 12) == 0;
}

// The IPv4 address as the table stores it (network order in memory).
bool AsV4(const SocketEndpoint& e, uint32_t& out) {
  if (e.family == 4) {
    std::memcpy(&out, e.addr.data(), 4);
    return true;
  }
  if (IsMappedV4(e)) {
    std::memcpy(&out, e.addr.data() + 12, 4);
    return true;
  }
  return false;
}

bool IsLoopback(const SocketEndpoint& e) {
  if (e.family == 4) return e.addr[0] == 127;
  if (IsMappedV4(e)) return e.addr[12] == 127;
  if (e.family == 6) {
    for (int i = 0; i < 15; ++i) {
      if (e.addr[static_cast<size_t>(i)] != 0) return false;
    }
    return e.addr[15] == 1;
  }
  return false;
}

uint32_t Field(const std::vector<uint8_t>& t, size_t offset) {
  uint32_t v;
  std::memcpy(&v, t.data() + offset, 4);
  return v;
}

uint16_t PortOf(uint32_t field) {
  uint8_t b[4];
  std::memcpy(b, &field, 4);
  return static_cast<uint16_t>((b[0] << 8) | b[1]);
}

char FoldAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  }
  return true;
}

bool IsSep(char c, const PathRules& rules) {
  return c == rules.separator || (rules.separator == '\\' && c == '/');
}

}  // namespace

std::string CleanPath(std::string_view path, const PathRules& rules) {
  if (rules.strip_verbatim_prefix && path.substr(0, 4) == "\\\\?\\") path.remove_prefix(4);
  // A leading root ("/", "\", "C:\" or "\\server") is kept as it is; the rest is cleaned.
  std::string out;
  out.reserve(path.size() + 2);
  size_t i = 0;
  if (rules.separator == '\\') {
    if (path.size() >= 2 && path[1] == ':') {
      out.append(path.data(), 2);
      i = 2;
    } else if (path.size() >= 2 && IsSep(path[0], rules) && IsSep(path[1], rules)) {
      out.append(2, '\\');
      i = 2;
    }
  }
  const bool absolute = i < path.size() && IsSep(path[i], rules);
  if (absolute) out.append(1, rules.separator);
  std::vector<std::string_view> parts;
  while (i < path.size()) {
    while (i < path.size() && IsSep(path[i], rules)) ++i;
    size_t start = i;
    while (i < path.size() && !IsSep(path[i], rules)) ++i;
    std::string_view part = path.substr(start, i - start);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!absolute) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out.push_back(rules.separator);
    out.append(parts[k]);
  }
  if (out.empty()) return std::string(1, '.');
  return out;
}

std::string_view PathDir(std::string_view path, const PathRules& rules) {
  size_t i = path.size();
  while (i > 0 && !IsSep(path[i - 1], rules)) --i;
  if (i == 0) return {};
  return path.substr(0, i - 1);
}

std::string_view PathBase(std::string_view path, const PathRules& rules) {
  size_t i = path.size();
  while (i > 0 && !IsSep(path[i - 1], rules)) --i;
  return path.substr(i);
}

std::string JoinPath(std::string_view dir, std::string_view name, const PathRules& rules) {
  std::string out(dir);
  if (out.empty() || !IsSep(out.back(), rules)) out.push_back(rules.separator);
  out.append(name);
  return out;
}

bool SamePath(std::string_view a, std::string_view b, const PathRules& rules) {
  std::string ca = CleanPath(a, rules), cb = CleanPath(b, rules);
  return rules.ignore_case ? EqualIgnoringAsciiCase(ca, cb) : ca == cb;
}

Error VerifyWindowsSignature(const std::string& path, const std::string& same_signer_as,
                             platform::CodeTrust& trust) {
  if (trust.Verify(path, same_signer_as)) return Error::New("peer signature rejected");
  return Error();
}

Error AuthenticateWindowsPeer(const SocketEndpoint& peer, const SocketEndpoint& local,
                              const PeerAuthDeps& deps) {
  // 1. Only loopback peers.
  if (!IsLoopback(peer)) return Error::New("peer rejected");

  // 2-3. Size the owner table, then read it with that size.
  const uint64_t size = deps.table.QuerySize();
  if (size < 4 || size > kMaxTableBytes) return Error::New("peer table unavailable");
  std::vector<uint8_t> table(static_cast<size_t>(size));
  if (!deps.table.Read(table.data(), static_cast<uint32_t>(size))) {
    return Error::New("peer table unavailable");
  }

  // 4. Both ends must be IPv4 for the table to name them.
  uint32_t peer_addr = 0, local_addr = 0;
  if (!AsV4(peer, peer_addr) || !AsV4(local, local_addr)) {
    return Error::New("peer address rejected");
  }

  // 5. The peer's row: its local end is the peer, its remote end is us.
  const uint32_t rows = Field(table, 0);
  uint32_t owner = 0;
  bool found = false;
  for (uint64_t r = 0; r < rows; ++r) {
    const uint64_t end = 4 + 24 * (r + 1);
    if (end > size) return Error::New("peer table invalid");
    const size_t base = static_cast<size_t>(4 + 24 * r);
    if (Field(table, base + 4) == peer_addr && PortOf(Field(table, base + 8)) == peer.port &&
        Field(table, base + 12) == local_addr && PortOf(Field(table, base + 16)) == local.port) {
      owner = Field(table, base + 20);
      found = true;
      break;
    }
  }
  if (!found || owner == 0) return Error::New("peer owner unavailable");

  // 6-7. The owner's program file.
  const platform::ProcessImage image = deps.images.Lookup(owner);
  if (image.status == platform::ProcessImage::Status::kOpenFailed) {
    return Error::New("peer owner unavailable");
  }
  if (image.status != platform::ProcessImage::Status::kOk) {
    return Error::New("peer image unavailable");
  }

  // 8. Our own path, as the system reports it.
  Result<std::string> own = deps.own_executable();
  if (!own.ok()) return own.error();
  const PathRules& rules = deps.rules;
  const std::string_view dir = PathDir(*own, rules);

  // 9. The host program beside us, or above us when we lie in its "data" folder.
  std::string accepted = JoinPath(dir, rules.host_program, rules);
  if (!SamePath(image.path, accepted, rules)) {
    const bool in_data = EqualIgnoringAsciiCase(PathBase(dir, rules), "data");
    std::string above = JoinPath(JoinPath(dir, "..", rules), rules.host_program, rules);
    if (!in_data || !SamePath(image.path, above, rules)) return Error::New("peer image rejected");
    accepted = CleanPath(above, rules);
  }

  // 10. The file we expect (not the peer's own text of it) must be signed as we are.
  return VerifyWindowsSignature(accepted, *own, deps.trust);
}

PeerAuthDeps SystemPeerAuthDeps() {
  return PeerAuthDeps{platform::SystemTcpOwnerTable(),
                      platform::SystemProcessImages(),
                      platform::SystemCodeTrust(),
                      [] { return platform::OwnExecutablePath(false); },
                      platform::SystemPathRules()};
}

}  // namespace korvix::ipc
