#include "engine_helper/xray/checks/core_outbound_checks.h"

#include <algorithm>

#include "support/json/json.h"

namespace korvix::xray {

Result<std::string> CoreOutboundChecks::CheckConfig(std::string_view outbound_json) {
  auto outbound = json::ParseValue(outbound_json);
  if (!outbound.ok() || !outbound->is_object()) {
    return Error::New("outbound is not a JSON object");
  }
  // The core refuses a configuration without its "proxy" outbound; the tag changes nothing in
  // how the outbound builds.
  outbound->Set("tag", json::Value::String("proxy"));
  json::Value config = json::Value::Object();
  config.Set("log", json::Value::Object({{"loglevel", json::Value::String("none")}}));
  config.Set("inbounds", json::Value::Array());
  config.Set("outbounds", json::Value::Array({std::move(outbound).value()}));
  return config.CompactSorted();
}

Error CoreOutboundChecks::BuildOutbound(std::string_view outbound_json,
                                        std::chrono::milliseconds budget) const {
  auto config = CheckConfig(outbound_json);
  if (!config.ok()) return config.error();
  // A check never runs longer than the conversion has left for it.
  RunnerOptions options = options_;
  options.test_timeout = std::min(options.test_timeout, budget);
  Error e = RunCoreTest(options, {}, config.value(), /*ring=*/nullptr);
  if (e.ok()) return {};
  if (e.kind() == ErrorKind::kTimeout) {
    return Error::New("core outbound check timed out", ErrorKind::kTimeout);
  }
  // The test-run error names only the exit code here (no ring, so no core text is kept).
  return Error::New("core rejected the outbound (" + e.message() + ")");
}

}  // namespace korvix::xray
