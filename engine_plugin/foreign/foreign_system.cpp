// The inspection and the repair over the system's adapters, routes and proxy settings.
#include <chrono>

#include "engine_plugin/foreign/foreign.h"
#include "korvix/platform/best_route.h"
#include "korvix/platform/process_table.h"

namespace korvix_engine {
namespace {

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01.
constexpr uint64_t kFiletimeUnixEpoch = 116444736000000000ull;

uint64_t FiletimeNow() {
  const auto since_unix = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::system_clock::now().time_since_epoch());
  return kFiletimeUnixEpoch + static_cast<uint64_t>(since_unix.count() / 100);
}

}  // namespace

const ForeignDeps& SystemForeignDeps() {
  static const ForeignDeps* deps = new ForeignDeps{
      korvix::platform::SystemRouteTable(),
      [](const korvix::platform::IpAddress& to) {
        return korvix::platform::BestRouteInterface(to);
      },
      korvix::platform::SystemUserProxyStore(),
      FiletimeNow,
      korvix::platform::SystemProcessTable().CurrentPid(),
  };
  return *deps;
}

}  // namespace korvix_engine
