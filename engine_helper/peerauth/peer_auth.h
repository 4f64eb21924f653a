// Who may talk to the helper: before a command is read from a loopback connection, the process
// at its other end must be the host program from the helper's own install folder, signed by the
// same signer as the helper itself. Where the system can tell (Linux), the connection must also
// belong to the user the helper works for, and every process holding it must be that program.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "korvix/platform/code_trust.h"
#include "korvix/platform/host_paths.h"
#include "korvix/platform/process_image.h"
#include "korvix/platform/ip_endpoint.h"
#include "korvix/platform/tcp_owner_table.h"
#include "support/error/error.h"

namespace korvix::ipc {

struct PeerAuthDeps {
  platform::TcpOwnerTable& table;
  platform::ProcessImages& images;
  platform::CodeTrust& trust;
  std::function<Result<std::string>()> own_executable;  // as reported, links kept
  platform::PathRules rules;
  // The user the helper works for. A connection whose socket names a user must belong to this
  // one or to root; with no user here, only root's.
  std::optional<uint32_t> invoking_uid;
};

// The system's facilities.
PeerAuthDeps SystemPeerAuthDeps();

// No error when the peer is accepted; otherwise one of "peer rejected", "peer table
// unavailable", "peer address rejected", "peer table invalid", "peer owner unavailable", "peer
// user rejected", "peer image unavailable", "peer image rejected", "peer signature rejected" (or
// the platform's error for the helper's own path). The caller closes a rejected connection
// without writing anything.
// An end that is not an IP address and port is none.
Error AuthenticateWindowsPeer(const std::optional<platform::IpEndpoint>& peer,
                              const std::optional<platform::IpEndpoint>& local,
                              const PeerAuthDeps& deps);

// "peer signature rejected" unless `path` is trusted and signed like `same_signer_as`.
Error VerifyWindowsSignature(const std::string& path, const std::string& same_signer_as,
                             platform::CodeTrust& trust);

}  // namespace korvix::ipc
