// Collects the lines a child process reports, from the launcher's reader threads.
#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvix::platform::testing_support {

struct Lines {
  std::mutex mu;
  std::vector<std::pair<std::string, bool>> got;
  // The sink keeps a pointer to this object, which must therefore outlive the child using it. Each
  // line is copied, as the view is good only during the call, and the lock keeps the two reader
  // threads apart.
  std::function<void(std::string_view, bool)> Sink() {
    return [this](std::string_view line, bool is_stderr) {
      std::lock_guard lock(mu);
      got.emplace_back(std::string(line), is_stderr);
    };
  }
  bool Has(const std::string& line, bool is_stderr) {
    std::lock_guard lock(mu);
    return std::find(got.begin(), got.end(), std::pair{line, is_stderr}) != got.end();
  }
};

}  // namespace korvix::platform::testing_support
