// Who may talk to the helper: before a command is read from a loopback connection, the process
// at its other end must be the host program from the helper's own install folder, signed by the
// same signer as the helper itself.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "korvix/platform/code_trust.h"
#include "korvix/platform/host_paths.h"
#include "korvix/platform/process_image.h"
#include "korvix/platform/socket_address.h"
#include "korvix/platform/tcp_owner_table.h"
#include "support/error/error.h"

namespace korvix::ipc {

using SocketEndpoint = platform::SocketAddress;

struct PeerAuthDeps {
  platform::TcpOwnerTable& table;
  platform::ProcessImages& images;
  platform::CodeTrust& trust;
  std::function<Result<std::string>()> own_executable;  // as reported, links kept
  platform::PathRules rules;
};

// The system's facilities.
PeerAuthDeps SystemPeerAuthDeps();

// No error when the peer is accepted; otherwise one of "peer rejected", "peer table
// unavailable", "peer address rejected", "peer table invalid", "peer owner unavailable", "peer
// image unavailable", "peer image rejected", "peer signature rejected" (or the platform's error
// for the helper's own path). The caller closes a rejected connection without writing anything.
Error AuthenticateWindowsPeer(const SocketEndpoint& peer, const SocketEndpoint& local,
                                      const PeerAuthDeps& deps);

// "peer signature rejected" unless `path` is trusted and signed like `same_signer_as`.
Error VerifyWindowsSignature(const std::string& path, const std::string& same_signer_as,
                                     platform::CodeTrust& trust);

// Path comparison under the platform's rules: a leading "\\?\" dropped (Windows), "." elements,
// ".." and doubled separators cleaned, case ignored where the file system ignores it.
std::string CleanPath(std::string_view path, const platform::PathRules& rules);
bool SamePath(std::string_view a, std::string_view b, const platform::PathRules& rules);

// The folder of a path ("" when it has none) and its last element, under the rules' separators.
std::string_view PathDir(std::string_view path, const platform::PathRules& rules);
std::string_view PathBase(std::string_view path, const platform::PathRules& rules);
// dir + separator + name, without doubling a separator that dir already ends with.
std::string JoinPath(std::string_view dir, std::string_view name, const platform::PathRules& rules);

}  // namespace korvix::ipc
