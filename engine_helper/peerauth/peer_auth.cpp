#include "engine_helper/peerauth/peer_auth.h"

#include <algorithm>
#include <vector>

#include "korvix/platform/executable_path.h"
#include "korvix/platform/invoking_user.h"
#include "support/text/text.h"

namespace korvix::ipc {

using platform::PathRules;
using platform::TcpConnectionOwner;

namespace {

// An end as the owner table is asked for it: an IPv4-mapped IPv6 address as the IPv4 address it
// maps; a missing end as the unspecified IPv4 one, which no connection has.
platform::IpEndpoint Unmapped(const std::optional<platform::IpEndpoint>& e) {
  return e ? platform::UnmapV4(*e) : platform::IpEndpoint{};
}

bool IsV4(const std::optional<platform::IpEndpoint>& e) {
  return e && platform::UnmapV4(*e).address.family == platform::AddressFamily::kIPv4;
}

}  // namespace

Error VerifyWindowsSignature(const std::string& path, const std::string& same_signer_as,
                             platform::CodeTrust& trust) {
  if (!trust.Verify(path, same_signer_as).ok()) return Error::New("peer signature rejected");
  return Error();
}

Error AuthenticateWindowsPeer(const std::optional<platform::IpEndpoint>& peer,
                              const std::optional<platform::IpEndpoint>& local,
                              const PeerAuthDeps& deps) {
  // Only loopback peers.
  if (!peer || !platform::UnmapV4(*peer).address.IsLoopback()) return Error::New("peer rejected");

  // The peer's own row only: its local end is the peer, its remote end is us.
  const TcpConnectionOwner owner = deps.table.Lookup(Unmapped(peer), Unmapped(local));
  if (owner.status == TcpConnectionOwner::Status::kUnavailable) {
    return Error::New("peer table unavailable");
  }

  // Both ends must be IPv4, as the owner table of the specified platform names only those.
  if (!IsV4(peer) || !IsV4(local)) return Error::New("peer address rejected");

  // A connection that nobody we can see holds has no owner to check.
  if (owner.status == TcpConnectionOwner::Status::kInvalid) {
    return Error::New("peer table invalid");
  }
  if (owner.status != TcpConnectionOwner::Status::kFound || owner.holders.empty() ||
      std::find(owner.holders.begin(), owner.holders.end(), 0u) != owner.holders.end()) {
    return Error::New("peer owner unavailable");
  }
  // A socket made by another user is refused whatever program holds it now: a process can hand
  // its socket to a program it starts.
  if (owner.uid && *owner.uid != 0 && owner.uid != deps.invoking_uid) {
    return Error::New("peer user rejected");
  }

  // The program file of every process that holds the connection.
  std::vector<std::string> images;
  for (uint32_t pid : owner.holders) {
    const platform::ProcessImage image = deps.images.Lookup(pid);
    if (image.status == platform::ProcessImage::Status::kOpenFailed) {
      return Error::New("peer owner unavailable");
    }
    if (image.status != platform::ProcessImage::Status::kOk) {
      return Error::New("peer image unavailable");
    }
    images.push_back(image.path);
  }

  // Our own path, as the system reports it.
  Result<std::string> own = deps.own_executable();
  if (!own.ok()) return own.error();
  const PathRules& rules = deps.rules;
  const std::string_view dir = platform::PathDir(*own, rules);

  // Each holder runs the host program beside us, or above us when we lie in its "data"
  // folder.
  const std::string beside = platform::JoinPath(dir, rules.host_program, rules);
  const bool in_data = text::EqualFoldAscii(platform::PathBase(dir, rules), "data");
  const std::string above = platform::CleanPath(
      platform::JoinPath(platform::JoinPath(dir, "..", rules), rules.host_program, rules), rules);
  std::vector<std::string> accepted;
  for (const std::string& image : images) {
    std::string path = beside;
    if (!platform::SamePath(image, beside, rules)) {
      if (!in_data || !platform::SamePath(image, above, rules)) {
        return Error::New("peer image rejected");
      }
      path = above;
    }
    if (std::find(accepted.begin(), accepted.end(), path) == accepted.end()) {
      accepted.push_back(path);
    }
  }

  // The file we expect (not the peer's own text of it) must be signed as we are.
  for (const std::string& path : accepted) {
    Error e = VerifyWindowsSignature(path, *own, deps.trust);
    if (!e.ok()) return e;
  }
  return Error();
}

PeerAuthDeps SystemPeerAuthDeps() {
  return PeerAuthDeps{
      platform::SystemTcpOwnerTable(), platform::SystemProcessImages(),
      platform::SystemCodeTrust(),     [] { return platform::OwnExecutablePath(false); },
      platform::SystemPathRules(),     platform::InvokingUserId()};
}

}  // namespace korvix::ipc
