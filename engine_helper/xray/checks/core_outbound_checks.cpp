#include "engine_helper/xray/checks/core_outbound_checks.h"

#include <nlohmann/json.hpp>

namespace korvix::xray {

Result<std::string> CoreOutboundChecks::CheckConfig(std::string_view outbound_json) {
  auto outbound = nlohmann::json::parse(outbound_json, nullptr, /*allow_exceptions=*/false);
  if (!outbound.is_object()) return Error::New("outbound is not a JSON object");
  // The core refuses a configuration without its "proxy" outbound; the tag changes nothing in
  // how the outbound builds.
  outbound["tag"] = "proxy";
  nlohmann::json config = {{"log", {{"loglevel", "none"}}},
                           {"inbounds", nlohmann::json::array()},
                           {"outbounds", nlohmann::json::array({outbound})}};
  return config.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

Error CoreOutboundChecks::BuildOutbound(std::string_view outbound_json) const {
  auto config = CheckConfig(outbound_json);
  if (!config.ok()) return config.error();
  Error e = RunCoreTest(options_, {}, config.value(), /*ring=*/nullptr);
  if (!e) return {};
  if (e.kind() == ErrorKind::kTimeout) return Error::New("core outbound check timed out");
  // The test-run error names only the exit code here (no ring, so no core text is kept).
  return Error::New("core rejected the outbound (" + e.message() + ")");
}

}  // namespace korvix::xray
