// What share-link conversion asks of the proxy core: whether one outbound description builds
// (as the core would build it when loading a configuration), and whether a transport name is
// one the core knows. Conversion never runs the core itself; the engine hands in an
// implementation that does (xray::CoreOutboundChecks), tests hand in a table.
#pragma once

#include <chrono>
#include <string_view>

#include "support/error/error.h"

namespace korvix::share {

class CoreChecks {
 public:
  virtual ~CoreChecks() = default;

  // Builds one outbound description, given as a JSON object text in the core's configuration
  // format (members "protocol", "tag", "settings", "streamSettings", ...). No error when the
  // core accepts it. A check that cannot decide within `budget` gives up and returns an error
  // of kind ErrorKind::kTimeout: that is no verdict on the outbound. Must be safe to call from
  // several threads at once. The error text is never shown to users (conversion maps it to its
  // own texts), but it must not echo the outbound, which holds secrets.
  virtual Error BuildOutbound(std::string_view outbound_json,
                              std::chrono::milliseconds budget) const = 0;

  // Whether the core accepts this transport ("network") name. The default is the fixed table
  // KnownTransportName.
  virtual bool TransportNameValid(std::string_view name) const;
};

// The transport names the core accepts, compared after ASCII lower-casing: "raw", "tcp", "ws",
// "websocket", "kcp", "mkcp", "grpc", "xhttp", "splithttp", "httpupgrade", "hysteria".
bool KnownTransportName(std::string_view name);

}  // namespace korvix::share
