// The journal record and the configuration are read from files and from the engine: no input
// may crash the decoders, and a record that decodes and validates must survive a round trip.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "engine_helper/desktop_tun/desktop_tun.h"
#include "engine_helper/recovery/recovery.h"
#include "korvix/platform/fake/process_table.h"
#include "korvix/platform/fake/folders.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvix;
  std::string_view text(reinterpret_cast<const char*>(data), size);

  auto record = recovery::DecodeRecord(text);
  if (record.ok()) {
    for (const auto* p : {&platform::kWindowsTunPlatform, &platform::kLinuxTunPlatform}) {
      if (!recovery::validate(*record, *p).ok()) continue;
      auto again = recovery::DecodeRecord(recovery::EncodeRecord(*record));
      if (!again.ok() || recovery::EncodeRecord(*again) != recovery::EncodeRecord(*record)) {
        std::abort();
      }
    }
  }

  (void)desktop_tun::ParseSettings(text);

  // What a damaged record still tells: an identity is either absent or one a record may name.
  recovery::Salvage salvage = recovery::SalvageRecord(text, platform::kWindowsTunPlatform);
  if (!salvage.record.id.empty()) {
    recovery::Record named = salvage.record;
    named.dns = {salvage.dnsCandidates.at(0)};
    if (salvage.record.pid <= 0) named.pid = 1;
    if (named.version == 1) named.ownerStart = 0;
    if (!recovery::validate(named, platform::kWindowsTunPlatform).ok()) std::abort();
  }

  // Begin over in-memory facilities: a configuration either is refused or yields a record that
  // validates.
  platform::fake::FakeFolders folders;
  platform::fake::FakeProcessTable processes(7);
  processes.Set(7, platform::ProcessStart{99, {}});
  recovery::Deps deps{&folders, &processes, &platform::kWindowsTunPlatform,
                      [](uint8_t* out, size_t n) {
                        for (size_t i = 0; i < n; ++i) out[i] = static_cast<uint8_t>(i * 37);
                        return Error();
                      }};
  auto begun = recovery::Begin(deps, "/j", text);
  auto& files = folders.folder("/j").files;
  if (begun.ok() && files.count("network.json")) {
    auto written = recovery::DecodeRecord(files["network.json"].content);
    if (!written.ok() || !recovery::validate(*written, platform::kWindowsTunPlatform).ok()) {
      std::abort();
    }
    if (!recovery::Reuse(deps, "/j", text).ok()) std::abort();
  }
  return 0;
}
