// A scripted adapter list and routing answer for the plug-in's inspection tests.
#pragma once

#include <string>
#include <vector>

#include "korvix/platform/fake/interface_luid.h"
#include "korvix/platform/route_table.h"

namespace korvix_engine::testing {

// Only the adapter list is scripted; routes are always empty and deleting one succeeds. Tests can
// read the counter to see how often the list was asked for.
class FakeAdapterList final : public korvix::platform::RouteTable {
 public:
  std::vector<korvix::platform::Adapter> adapters;
  bool fail = false;
  int reads = 0;

  // An adapter as the system lists it for IP, its id a LUID as Windows gives it.
  korvix::platform::Adapter& Add(std::string name, std::string description, uint32_t type, bool up,
                                 uint32_t index = 0) {
    korvix::platform::Adapter a;
    // Index 0 asks for a generated one: the first adapter gets 10, the next 11. A given index is
    // not compared with those already listed.
    a.index = index ? index : static_cast<uint32_t>(10 + adapters.size());
    a.id = korvix::platform::fake::LuidOf(a.index, type);
    a.name = std::move(name);
    a.description = std::move(description);
    a.if_type = type;
    a.up = up;
    a.metric_v4 = 25;
    adapters.push_back(a);
    // The reference points into the vector, so the next Add may invalidate it. Finish changing one
    // adapter before adding another.
    return adapters.back();
  }

  korvix::Result<std::vector<korvix::platform::Route>> Routes(
      korvix::platform::AddressFamily) override {
    return std::vector<korvix::platform::Route>{};
  }
  korvix::Error DeleteRoute(const korvix::platform::Route&) override { return {}; }
  korvix::Result<std::vector<korvix::platform::Adapter>> Adapters() override {
    // Counted before the failure check, so failed reads count too.
    ++reads;
    if (fail) return korvix::Error::New("list interfaces: scripted", korvix::ErrorKind::kOther);
    return adapters;
  }
  // Ignores the scripted failure and does not count as a read.
  korvix::Result<korvix::platform::Adapter> AdapterById(korvix::platform::InterfaceId id) override {
    for (const auto& a : adapters) {
      if (a.id == id) return a;
    }
    return korvix::Error::New("not found", korvix::ErrorKind::kNotFound);
  }
};

}  // namespace korvix_engine::testing
