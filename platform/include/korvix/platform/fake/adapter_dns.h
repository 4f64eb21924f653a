// In-memory adapter DNS servers and system resolver answers for unit tests.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "korvix/platform/adapter_dns.h"

namespace korvix::platform::fake {

// Both fakes answer from public containers that a test fills in, and count or record each call
// under their own lock. That lock covers only the calls, so set the fields before other threads
// call in.
class FakeAdapterDns final : public AdapterDns {
 public:
  std::vector<AdapterDnsServers> entries;
  Error list_error;  // returned until cleared
  int lists = 0;
  Result<std::vector<AdapterDnsServers>> List() override {
    std::lock_guard<std::mutex> lock(mu_);
    // Counted before the error check, so failed listings count too.
    ++lists;
    if (!list_error.ok()) return list_error;
    return entries;
  }

 private:
  std::mutex mu_;
};

class FakeHostLookup final : public HostLookup {
 public:
  std::map<std::string, std::vector<IpAddress>> answers;
  std::vector<std::string> asked;
  std::vector<IpAddress> Resolve(const std::string& host) override {
    std::lock_guard<std::mutex> lock(mu_);
    asked.push_back(host);
    auto it = answers.find(host);
    // An unscripted host gives an empty list, not an error.
    return it == answers.end() ? std::vector<IpAddress>{} : it->second;
  }

 private:
  std::mutex mu_;
};

}  // namespace korvix::platform::fake
