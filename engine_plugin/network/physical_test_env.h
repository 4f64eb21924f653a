// A physical network of fakes for unit tests: tables and routes in memory, scripted sockets
// and a virtual clock that only moves when a test or a fake moves it.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "engine_plugin/network/physical_env.h"
#include "korvix/platform/fake/adapter_dns.h"
#include "korvix/platform/fake/physical.h"

namespace korvix_engine::network::testing {

// Serves the policy code's table reads from the fake network, which it only refers to and which
// must outlive it.
class FakeTables final : public NetworkTables {
 public:
  explicit FakeTables(platform::fake::FakePhysicalNetwork& net) : net_(net) {}
  Result<std::vector<platform::Adapter>> Adapters() override { return net_.ReadAdapters(); }
  Result<std::vector<platform::Route>> Routes(platform::AddressFamily family) override {
    return net_.ReadRoutes(family);
  }
  Result<std::vector<platform::UnicastAddress>> Addresses(platform::AddressFamily family) override {
    return net_.ReadAddresses(family);
  }

 private:
  platform::fake::FakePhysicalNetwork& net_;
};

class VirtualClock final : public TickClock {
 public:
  uint64_t NowMs() override { return now_.load(); }
  // Moves time without recording a sleep, so sleeps() lists only the pauses the code under test
  // asked for.
  void Advance(uint64_t ms) { now_ += ms; }
  // Returns at once: the pause is recorded and time jumps ahead by it.
  void SleepMs(uint64_t ms) override {
    {
      std::lock_guard<std::mutex> lock(mu_);
      sleeps_.push_back(ms);
    }
    now_ += ms;
  }
  std::vector<uint64_t> sleeps() {
    std::lock_guard<std::mutex> lock(mu_);
    return sleeps_;
  }

 private:
  std::atomic<uint64_t> now_{1'000'000};
  std::mutex mu_;
  std::vector<uint64_t> sleeps_;
};

// Wires the fakes into one PhysicalEnv. The environment points at this object's own members, so a
// copy would still use the original's. net comes before tables because tables is bound to it.
struct FakePhysical {
  platform::fake::FakePhysicalNetwork net;
  platform::fake::FakePhysicalSockets sockets;
  FakeTables tables{net};
  VirtualClock clock;
  platform::fake::FakeAdapterDns dns;
  platform::fake::FakeHostLookup lookup;
  PhysicalEnv env;

  explicit FakePhysical(
      platform::fake::TableFlavour flavour = platform::fake::TableFlavourFromEnvironment())
      : net(flavour) {
    env.tables = &tables;
    env.routes = &net;
    env.sockets = &sockets;
    env.clock = &clock;
    env.dns = &dns;
    env.lookup = &lookup;
    env.public_resolvers = DefaultPublicDnsResolvers();
    // Lets the fake sockets spend time on the same clock that the deadlines are measured with.
    sockets.advance = [this](uint64_t ms) { clock.Advance(ms); };
  }
};

// The text must be a valid address, since the parse result is used unchecked.
inline platform::IpAddress Ip(const char* text) { return *platform::IpAddress::Parse(text); }

}  // namespace korvix_engine::network::testing
