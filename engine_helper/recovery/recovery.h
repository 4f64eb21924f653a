// The network journal: before the helper changes the machine's network it records which tunnel
// adapter it is about to create, so that a later helper can undo the change when the one that
// made it is gone. The record is network.json in a machine-wide folder only administrators may
// own and write; the record file itself is the lock between helpers.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "engine_helper/desktop_tun/desktop_tun.h"
#include "korvix/platform/process_table.h"
#include "korvix/platform/folder.h"
#include "korvix/platform/tun_driver.h"
#include "support/error/error.h"

namespace korvix::recovery {

inline constexpr std::string_view kFolderName = "KorvixRecovery-v1";
inline constexpr std::string_view kRecordName = "network.json";
inline constexpr std::string_view kCleanupMarkerName = "cleanup.marker";
inline constexpr size_t kMaxRecordBytes = 16384;

struct Record {
  int64_t version = 0;
  std::string id;
  std::string platform;
  int64_t pid = 0;
  int64_t ownerStart = 0;
  std::string name;
  bool beforeAbsent = false;
  std::vector<std::string> gateway;
  std::vector<std::string> dns;
  std::vector<std::string> routes;
};

// The compact JSON of a record, members in their fixed order, "ownerStart" left out when 0.
std::string EncodeRecord(const Record& record);
// Strict: member names ignoring case, unknown members refused, exactly one value. The error is
// "corrupt recovery record".
Result<Record> DecodeRecord(std::string_view text);
// The first rule a record breaks, with its text; no error when it is valid.
Error validate(const Record& record, const platform::TunPlatform& platform);
bool validDNSForPlatform(std::string_view dns, const platform::TunPlatform& platform);

// What recovery drives on the adapter a record names.
class Adapter {
 public:
  virtual ~Adapter() = default;
  virtual Error Restore(const Record& record) = 0;
  virtual Error Verify(const Record& record) = 0;
};

enum class OwnerState { kGone, kAlive, kUnavailable };
// Whether the process that wrote a record still runs, given the record file's modification time.
using OwnerTest =
    std::function<OwnerState(const Record& record, std::chrono::system_clock::time_point modified)>;

// Version 2: the process "pid" runs with the start "ownerStart". Version 1: a process "pid" runs
// that started no later than 2 seconds after the record was last written.
OwnerState journalOwnerAlive(platform::ProcessTable& processes, const Record& record,
                             std::chrono::system_clock::time_point modified);

// The facilities the journal works through; the system's by default, fakes in tests.
struct Deps {
  platform::Folders* folders;
  platform::ProcessTable* processes;
  const platform::TunPlatform* platform;
  std::function<Error(uint8_t* out, size_t n)> random;
};
Deps SystemDeps();

// The journal folder path: the machine's data folder joined with "KorvixRecovery-v1"; empty
// when that folder is unknown.
std::string DefaultDir();

// Gives the configuration's TUN inbound a fresh identity after recording it; without a TUN
// inbound the configuration comes back unchanged and nothing is written.
Result<std::string> Begin(const std::string& dir, std::string_view config);
Result<std::string> Begin(const Deps& deps, const std::string& dir, std::string_view config);
// Gives the configuration the identity recorded by this very process.
Result<std::string> Reuse(const std::string& dir, std::string_view config);
Result<std::string> Reuse(const Deps& deps, const std::string& dir, std::string_view config);
bool HasRecord(const std::string& dir);
bool HasRecord(const Deps& deps, const std::string& dir);
// Restores the network of a journaled tunnel whose owner is gone (or is this process, when
// `allowSelf`) and deletes the record.
Error Recover(const std::string& dir, bool allowSelf);
Error RecoverWith(const Deps& deps, const std::string& dir, bool allowSelf, Adapter& adapter);
Error recoverWithOwnerCheck(const Deps& deps, const std::string& dir, bool allowSelf,
                            Adapter& adapter, const OwnerTest& owner_alive);

// A record that exists but can never be undone as it stands: not a regular file, too large, not
// one strict JSON object, or outside the rules of validate. A record that fails the trust rule,
// or cannot be read for a system error, is not damaged.
bool RecordDamaged(const std::string& dir);
bool RecordDamaged(const Deps& deps, const std::string& dir);

// What a damaged record still tells: its id (and so the adapter's name), process id, owner start
// and DNS server where they can be read; the fixed scope otherwise. `dnsCandidates` lists the
// journaled server, or every server the helper can have set when that cannot be read; empty
// without an id.
struct Salvage {
  Record record;
  std::vector<std::string> dnsCandidates;
};
Salvage SalvageRecord(std::string_view text, const platform::TunPlatform& platform);

// The user's network reset over a damaged record (no other path removes it): the adapter that
// the record's readable id names is restored and verified (with the owner test when a process id
// can be read), then the record is renamed to "network.json.damaged-" + 8 hexadecimal digits
// beside it, kept for diagnostics. True when a record was set aside; false when there is none or
// it is not damaged (ordinary recovery handles that one). A failure leaves the record in place.
Result<bool> SetAsideDamaged(const std::string& dir);
Result<bool> SetAsideDamaged(const Deps& deps, const std::string& dir, Adapter& adapter);
Result<bool> setAsideDamagedWithOwnerCheck(const Deps& deps, const std::string& dir,
                                           Adapter& adapter, const OwnerTest& owner_alive);

// The adapter implementation over the platform's tunnel driver and network tables.
class SystemAdapter final : public Adapter {
 public:
  SystemAdapter(desktop_tun::Network network, const platform::TunPlatform& platform)
      : network_(network), platform_(platform) {}
  Error Restore(const Record& record) override;
  Error Verify(const Record& record) override;

 private:
  enum class Phase { kBefore, kAfter };
  Error checkState(platform::InterfaceId id, const Record& record, Phase phase);
  desktop_tun::Network network_;
  const platform::TunPlatform& platform_;
};
SystemAdapter& systemAdapter();

}  // namespace korvix::recovery
