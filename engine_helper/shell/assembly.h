// Assembly of the proxy core's configuration: the node's share link becomes the "proxy"
// outbound, which is merged with the built-in base configuration and the user's routing rules;
// then the TUN inbound gets its DNS settings and outbound interface, and the log level is set.
// The assembler runs every step on one decoded tree and writes it once, two-space indented
// with keys sorted; the text forms of the steps decode, run the step and write the result.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine_helper/engine/collaborators.h"
#include "engine_helper/shell/base_config.h"
#include "engine_helper/shell/config_tree.h"
#include "support/error/error.h"

namespace korvix::share {
class CoreChecks;
}

namespace korvix::helper_shell {

inline constexpr std::size_t kMaxShareLinkBytes = 16384;

// The one converted outbound, tagged "proxy", as JSON text. `converted` is the converter's
// {"outbounds": [...]} document; only its first outbound is kept and it must speak VLESS.
Result<std::string> ForceProxyOutbound(std::string_view converted);
Result<Tree> ForceProxyOutboundTree(std::string_view converted);

// The base configuration with the proxy outbound first, the user's rules (JSON texts; empty
// ones skipped) inserted before the China-direct rules, the proxy server's domain resolved
// directly, and, in global mode, the China-direct rules removed.
Result<std::string> MergeWithRouting(std::string_view proxy_outbound,
                                     const std::vector<std::string>& user_rules, bool global);
// The same on another base configuration, whose DNS contract names `settings`' domains.
Result<std::string> MergeWithRoutingOn(std::string_view base, std::string_view proxy_outbound,
                                       const std::vector<std::string>& user_rules, bool global,
                                       const BaseConfigSettings& settings = BuildBaseSettings());
// The merge on a decoded base configuration, in place.
Error MergeWithRouting(Tree& config, Tree proxy_outbound,
                       const std::vector<std::string>& user_rules, bool global,
                       const BaseConfigSettings& settings);

// DNS of every TUN inbound through the tunnel (10.0.0.2) with leaking DNS blocked.
Result<std::string> ApplyWindowsTunDNS(std::string_view config);
Error ApplyWindowsTunDNS(Tree& config);
// The physical interface every TUN inbound sends the core's own traffic out of.
Result<std::string> ApplyWindowsOutboundInterface(std::string_view config, std::string_view name);
Error ApplyWindowsOutboundInterface(Tree& config, std::string_view name);
// "log"."loglevel": one of debug, info, warning, error, none (trimmed, any case).
Result<std::string> SetLogLevel(std::string_view config, std::string_view level);
Error SetLogLevel(Tree& config, std::string_view level);

// Pieces of the merge, exposed for their own tests.
// The proxy server's host as the merge uses it: trimmed, one trailing dot dropped, lower case.
std::string proxyEndpointDomain(const Tree& outbound);
// Adds "full:" + the proxy server's domain to "dns-direct" (nothing for an IP address).
void injectProxyEndpointDNSBootstrap(Tree& config, const Tree& outbound);
// The first DNS server with this tag, or nullptr.
Tree* dnsServerByTag(Tree& config, std::string_view tag);
bool isCNDirectBypassRule(const Tree& rule);
void stripCNDirectBypassRules(Tree& rules);
void stripGeositeCNFromDNSDirect(Tree& config);
// The fixed shape of the DNS section that the routing relies on; the first broken rule.
Error assertDNSContract(const Tree& config,
                        const BaseConfigSettings& settings = BuildBaseSettings());

// What one start asks for: share link, rules (one JSON text each), global mode, log level.
using AssembleRequest = engine::AssembleInput;

// What the assembly is made of and calls out to; each can be replaced in tests.
struct AssemblerDeps {
  // The values of the base configuration.
  BaseConfigSettings base = BuildBaseSettings();
  // Whether the TUN inbound gets the Windows TUN DNS (10.0.0.2 and the leak block). The core
  // carries them out only on Windows; elsewhere the tunnel keeps the base configuration's DNS.
  bool windows_tun_dns = true;
  // Share text → {"outbounds": [...]}, without an age identity.
  std::function<Result<std::string>(std::string_view share)> convert;
  // The physical interface for the core's own connections.
  std::function<Result<std::string>()> pick_interface;
  // The value of an environment variable, "" when unset.
  std::function<std::string(const char* name)> getenv;
  // The diagnostics ring: collect the configuration's secrets, then record its text.
  std::function<void(std::string_view config)> register_config;
  std::function<void(std::string_view source, std::string_view text)> write_diagnostics;
};

// The engine's assembler: the ten steps from share link to configuration bytes.
class ConfigAssembler final : public engine::Assembler {
 public:
  explicit ConfigAssembler(AssemblerDeps deps);
  Result<std::string> AssembleOpts(const AssembleRequest& request) override;

 private:
  AssemblerDeps deps_;
  Tree base_;  // the base configuration, built once
};

// How long the proxy core's checks of the share link may take in one start. The start deadline
// (30 s) also has to hold the configuration test (15 s at most) and the core's start (10 s at
// most), so the checks get the rest.
inline constexpr std::chrono::milliseconds kShareChecksBudget{5000};

// The deps of the running helper: the share converter with the proxy core's checks (`core`
// must outlive the deps; only the first outbound is converted, and its checks share
// `checks_budget`), the system's outbound interface, the platform's TUN DNS, the process
// environment and the process-wide diagnostics ring.
AssemblerDeps SystemAssemblerDeps(const share::CoreChecks& core,
                                  std::chrono::milliseconds checks_budget = kShareChecksBudget);

}  // namespace korvix::helper_shell
