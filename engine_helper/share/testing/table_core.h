// A CoreChecks for tests: builds every outbound that names a protocol, except the protocols
// it is told to refuse, and counts what it was asked to build. It can also play a slow core:
// each check then costs time on a virtual clock and gives up when its budget is shorter.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "engine_helper/share/core_checks.h"
#include "support/json/json.h"

namespace korvix::share::testing {

class TableCore : public CoreChecks {
 public:
  using TimePoint = std::chrono::steady_clock::time_point;

  TableCore() = default;
  explicit TableCore(std::set<std::string> refused) : refused_(std::move(refused)) {}

  // Every check advances `*clock` by `cost`, or by its budget when that is shorter (and then
  // reports a time-out).
  void Slow(std::chrono::milliseconds cost, TimePoint* clock) {
    cost_ = cost;
    clock_ = clock;
  }

  Error BuildOutbound(std::string_view outbound_json,
                      std::chrono::milliseconds budget) const override {
    ++builds_;
    {
      std::lock_guard<std::mutex> lock(mu_);
      checked_.emplace_back(outbound_json);
      budgets_.push_back(budget);
    }
    if (clock_ != nullptr) {
      if (budget < cost_) {
        *clock_ += budget;
        return Error::New("core check timed out", ErrorKind::kTimeout);
      }
      *clock_ += cost_;
    }
    const auto tree = json::ParseValue(outbound_json);
    if (!tree.ok() || !tree->is_object()) return Error::New("outbound does not decode");
    const json::Value* protocol = tree->Get("protocol");
    const std::string name = protocol != nullptr && protocol->is_string() ? protocol->text() : "";
    if (name.empty() || refused_.count(name) != 0) return Error::New("outbound does not build");
    return Error();
  }

  int builds() const { return builds_; }
  std::vector<std::string> checked() const {
    std::lock_guard<std::mutex> lock(mu_);
    return checked_;
  }
  std::vector<std::chrono::milliseconds> budgets() const {
    std::lock_guard<std::mutex> lock(mu_);
    return budgets_;
  }

 private:
  std::set<std::string> refused_;
  std::chrono::milliseconds cost_{0};
  TimePoint* clock_ = nullptr;
  mutable std::atomic<int> builds_{0};
  mutable std::mutex mu_;
  mutable std::vector<std::string> checked_;
  mutable std::vector<std::chrono::milliseconds> budgets_;
};

}  // namespace korvix::share::testing
