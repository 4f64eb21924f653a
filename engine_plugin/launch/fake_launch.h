// The launch's dependencies over fakes, for the tests of the launch and of the packages built on
// it: each platform facility a fake of its own, and what differs between tests (the host
// program, which files exist, the record, the exchange, the sleep) set by name.
#pragma once

#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <string>

#include "engine_plugin/launch/launch.h"
#include "korvix/platform/fake/launch_facilities.h"
#include "korvix/platform/fake/peer_facilities.h"
#include "korvix/platform/fake/process_table.h"

namespace korvix_engine::testing {

// The owner table as the plug-in's tests script it: rows, a table that cannot be read, and the
// reads counted.
class FakeListenerTable : public korvix::platform::fake::FakeTcpOwnerTable {
 public:
  bool fail = false;
  int reads = 0;
  korvix::Result<std::vector<korvix::platform::TcpOwnerRow>> Rows() override {
    ++reads;
    if (fail) return korvix::Error::New("tcp table failed");
    return rows;
  }
};

// 127.0.0.1:`port`.
inline korvix::platform::IpEndpoint Loopback(uint16_t port) {
  return {korvix::platform::IpAddress::V4(127, 0, 0, 1), port};
}

struct FakeLaunch {
  using Send = std::function<korvix::Result<EngineIpcResponse>(const EngineCommandRequest&,
                                                               EngineExchangeFailure*)>;

  FakeListenerTable listeners;
  korvix::platform::fake::FakeProcessImages images;
  korvix::platform::fake::FakeCodeTrust trust;
  korvix::platform::fake::FakeProcessTable processes;
  korvix::platform::fake::FakeProcessElevation elevation;
  korvix::platform::fake::FakeDetachedLauncher launcher;
  korvix::platform::fake::FakeElevationPrompt prompt;
  korvix::platform::fake::FakeProcessTerminator terminator;

  korvix::platform::PathRules rules = korvix::platform::kPosixPathRules;
  std::string host_executable = "/opt/korvix/Korvix";
  std::string signer_reference = "/opt/korvix/korvix_engine_plugin.so";
  std::function<bool(const std::string& path)> is_existing_file = [](const std::string&) {
    return false;
  };
  std::function<std::string()> record_path = [] { return std::string(); };
  // Without one set, every exchange fails as with no record.
  Send send = [](const EngineCommandRequest&,
                 EngineExchangeFailure* failure) -> korvix::Result<EngineIpcResponse> {
    if (failure) *failure = EngineExchangeFailure::kRecordMissing;
    return korvix::Error::New("missing engine.port at ");
  };
  std::function<void(std::chrono::milliseconds)> sleep = [](std::chrono::milliseconds) {};

  // Writes `content` as the whole record at record_path().
  void WriteRecord(const std::string& content) const {
    std::ofstream(record_path(), std::ios::binary | std::ios::trunc) << content;
  }
  // A loopback listener on `port` owned by `pid`; with an `image`, that process's image too.
  void Listen(uint32_t pid, uint16_t port, const std::string& image) {
    korvix::platform::TcpOwnerRow row;
    row.state = korvix::platform::TcpState::kListen;
    row.local = Loopback(port);
    row.pid = pid;
    listeners.rows.push_back(row);
    if (!image.empty()) images.images[pid] = {korvix::platform::ProcessImage::Status::kOk, image};
  }

  // The dependencies over the members above; they must outlive its use.
  LaunchDeps Deps() {
    return LaunchDeps{
        .listeners = listeners,
        .images = images,
        .trust = trust,
        .processes = processes,
        .elevation = elevation,
        .launcher = launcher,
        .prompt = prompt,
        .terminator = terminator,
        .rules = rules,
        .host_executable = [host = host_executable] { return korvix::Result<std::string>(host); },
        .signer_reference = [signer = signer_reference] { return signer; },
        .is_existing_file = is_existing_file,
        .record_path = record_path,
        .send = send,
        .sleep = sleep,
    };
  }
};

}  // namespace korvix_engine::testing
