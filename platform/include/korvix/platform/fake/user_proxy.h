// In-memory proxy settings, backups and resolver cache for tests, scriptable to fail.
#pragma once

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "korvix/platform/network_recovery.h"
#include "korvix/platform/user_proxy_store.h"

namespace korvix::platform::fake {

class FakeUserProxyStore final : public UserProxyStore {
 public:
  // What the settings hold; `exists` false: no settings at all.
  bool exists = true;
  UserProxyValues values;
  // The settings read as holding a value of the wrong type.
  bool wrong_type = false;
  // Operations that fail: "open", "open_writable", "read", "set_enable", "delete_enable",
  // "set_server", "delete_server", "set_pac", "delete_pac", "create_backup", "backup_write"; each
  // entry counts down the calls that still succeed first (0: the next one fails).
  std::map<std::string, int> fail;

  using BackupValue = std::variant<uint32_t, std::string>;
  std::map<std::string, std::vector<std::pair<std::string, BackupValue>>> backups;
  std::vector<std::string> log;  // every change made, in order
  int publishes = 0;

  Result<std::unique_ptr<UserProxySettings>> Open(bool writable) override;
  Result<std::unique_ptr<UserProxyBackup>> CreateBackup(const std::string& name) override;
  std::string BackupPath(const std::string& name) const override { return "backups/" + name; }
  void PublishCleared() override;

  // Internal: consumes one scripted failure of the operation.
  Error Check(const std::string& operation);

 private:
  friend class FakeSettings;
};

class FakeResolverCache final : public ResolverCache {
 public:
  bool result = true;
  int flushes = 0;
  bool Flush() override {
    ++flushes;
    return result;
  }
};

}  // namespace korvix::platform::fake
