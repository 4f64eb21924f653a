/*
 * Stands in for a user's proxy settings with values in memory, a log of changes and named backups.
 * Settings and backup objects hold a reference to the store and work on it directly, so the store
 * must outlive them and a change made through one handle is seen by the others. Operations ask
 * Check first, so a scripted failure leaves values, log and backups untouched.
 */
#include "korvix/platform/fake/user_proxy.h"

namespace korvix::platform::fake {

// The number stored for an operation is how many calls pass before one fails. With 2, the first
// two calls count down to 0 and succeed, the third fails and removes the entry, and the fourth
// passes again.
Error FakeUserProxyStore::Check(const std::string& operation) {
  auto it = fail.find(operation);
  if (it == fail.end()) return {};
  if (it->second > 0) {
    --it->second;
    return {};
  }
  fail.erase(it);
  return Error::New("scripted failure of " + operation, ErrorKind::kPermission);
}

class FakeSettings final : public UserProxySettings {
 public:
  explicit FakeSettings(FakeUserProxyStore& store) : store_(store) {}

  Error Read(UserProxyValues* values) override {
    if (Error e = store_.Check("read"); !e.ok()) return e;
    // Affects reading only; values can still be set or deleted while this flag is on.
    if (store_.wrong_type)
      return Error::New("value of the wrong type", ErrorKind::kInvalidArgument);
    *values = store_.values;
    return {};
  }
  Error SetProxyEnable(uint32_t value) override {
    return Change("set_enable", "ProxyEnable=" + std::to_string(value), [&](UserProxyValues& v) {
      // Presence is kept apart from the value, so an entry set to 0 differs from a deleted one,
      // which also reads 0.
      v.proxy_enable_present = true;
      v.proxy_enable = value;
    });
  }
  Error DeleteProxyEnable() override {
    return Change("delete_enable", "ProxyEnable deleted", [](UserProxyValues& v) {
      v.proxy_enable_present = false;
      v.proxy_enable = 0;
    });
  }
  Error SetProxyServer(const std::string& text) override {
    return Change("set_server", "ProxyServer=" + text, [&](UserProxyValues& v) {
      v.proxy_server_present = true;
      v.proxy_server = text;
    });
  }
  Error DeleteProxyServer() override {
    return Change("delete_server", "ProxyServer deleted", [](UserProxyValues& v) {
      v.proxy_server_present = false;
      v.proxy_server.clear();
    });
  }
  Error SetAutoConfigUrl(const std::string& text) override {
    return Change("set_pac", "AutoConfigURL=" + text, [&](UserProxyValues& v) {
      v.auto_config_url_present = true;
      v.auto_config_url = text;
    });
  }
  Error DeleteAutoConfigUrl() override {
    return Change("delete_pac", "AutoConfigURL deleted", [](UserProxyValues& v) {
      v.auto_config_url_present = false;
      v.auto_config_url.clear();
    });
  }

 private:
  // The common path of the setters and deleters: check, apply, then log. The order keeps the log
  // to changes that took effect. Deleting an absent value succeeds and is logged too.
  template <class Fn>
  Error Change(const std::string& operation, const std::string& entry, Fn fn) {
    if (Error e = store_.Check(operation); !e.ok()) return e;
    fn(store_.values);
    store_.log.push_back(entry);
    return {};
  }
  FakeUserProxyStore& store_;
};

class FakeBackup final : public UserProxyBackup {
 public:
  FakeBackup(FakeUserProxyStore& store, std::string name) : store_(store), name_(std::move(name)) {}
  Error WriteNumber(const std::string& name, uint32_t value) override {
    if (Error e = store_.Check("backup_write"); !e.ok()) return e;
    // Entries are appended in write order, and writing a name twice keeps both.
    store_.backups[name_].emplace_back(name, value);
    return {};
  }
  Error WriteText(const std::string& name, const std::string& text) override {
    if (Error e = store_.Check("backup_write"); !e.ok()) return e;
    store_.backups[name_].emplace_back(name, text);
    return {};
  }

 private:
  FakeUserProxyStore& store_;
  std::string name_;
};

Result<std::unique_ptr<UserProxySettings>> FakeUserProxyStore::Open(bool writable) {
  // The flag only selects which scripted failure applies; the returned object is the same kind
  // either way.
  if (Error e = Check(writable ? "open_writable" : "open"); !e.ok()) return e;
  if (!exists) return Error::New("no proxy settings", ErrorKind::kNotFound);
  return std::unique_ptr<UserProxySettings>(new FakeSettings(*this));
}

Result<std::unique_ptr<UserProxyBackup>> FakeUserProxyStore::CreateBackup(const std::string& name) {
  if (Error e = Check("create_backup"); !e.ok()) return e;
  if (backups.count(name)) return Error::New("backup exists", ErrorKind::kExists);
  // Creates the empty entry at once, so a second backup of this name is refused even if nothing
  // was written to the first.
  backups[name];
  return std::unique_ptr<UserProxyBackup>(new FakeBackup(*this, name));
}

void FakeUserProxyStore::PublishCleared() { ++publishes; }

}  // namespace korvix::platform::fake
