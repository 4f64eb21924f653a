// Share-link conversion's questions to the proxy core, answered by the core itself: an outbound
// builds when the core's test mode accepts a minimal configuration holding only it.
#pragma once

#include <chrono>
#include <string_view>

#include "engine_helper/share/core_checks.h"
#include "engine_helper/xray/runner.h"

namespace korvix::xray {

class CoreOutboundChecks final : public share::CoreChecks {
 public:
  // `options` name the core program, its test time-out and how children are started; output of
  // these runs goes nowhere (the core may echo the outbound, which holds secrets).
  explicit CoreOutboundChecks(RunnerOptions options = {}) : options_(std::move(options)) {}

  // One test-mode run of the core, bounded by the shorter of the options' test time-out and
  // `budget`. The error never repeats the outbound or the core's output.
  Error BuildOutbound(std::string_view outbound_json,
                      std::chrono::milliseconds budget) const override;

  // The configuration a check hands to the core (for tests).
  static Result<std::string> CheckConfig(std::string_view outbound_json);

 private:
  RunnerOptions options_;
};

}  // namespace korvix::xray
