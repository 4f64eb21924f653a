// A CoreChecks for tests: builds every outbound that names a protocol, except the protocols
// it is told to refuse, and counts what it was asked to build.
#pragma once

#include <atomic>
#include <nlohmann/json.hpp>
#include <set>
#include <string>

#include "engine_helper/share/core_checks.h"

namespace korvix::share::testing {

class TableCore : public CoreChecks {
 public:
  TableCore() = default;
  explicit TableCore(std::set<std::string> refused) : refused_(std::move(refused)) {}

  Error BuildOutbound(std::string_view outbound_json) const override {
    ++builds_;
    const auto tree = nlohmann::json::parse(outbound_json, nullptr, false);
    if (tree.is_discarded() || !tree.is_object()) return Error::New("outbound does not decode");
    const auto protocol = tree.find("protocol");
    const std::string name =
        protocol != tree.end() && protocol->is_string() ? protocol->get<std::string>() : "";
    if (name.empty() || refused_.count(name) != 0) return Error::New("outbound does not build");
    return Error();
  }

  int builds() const { return builds_; }

 private:
  std::set<std::string> refused_;
  mutable std::atomic<int> builds_{0};
};

}  // namespace korvix::share::testing
