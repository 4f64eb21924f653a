// The current user's proxy settings and the backups of a repair. Windows: the values
// ProxyEnable, ProxyServer and AutoConfigURL of HKCU's Internet Settings, and one backup key per
// repair under HKCU\Software\Korvix\InstallRepair\ProxyBackups. Linux: GNOME's
// org.gnome.system.proxy through GSettings, seen through the same three values, and one JSON file
// per repair under ~/.config/Korvix/InstallRepair/ProxyBackups/.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "support/error/error.h"

namespace korvix::platform {

struct UserProxyValues {
  bool proxy_enable_present = false;
  uint32_t proxy_enable = 0;
  bool proxy_server_present = false;
  std::string proxy_server;  // UTF-8
  bool auto_config_url_present = false;
  std::string auto_config_url;  // UTF-8

  friend bool operator==(const UserProxyValues&, const UserProxyValues&) = default;
};

// The settings, opened for reading or for reading and changing. Linux maps GNOME's settings onto
// the three values: ProxyEnable is always present, 1 in the mode "manual", else 0; ProxyServer
// is present when a host of the HTTP, HTTPS, FTP or SOCKS proxy is set and reads
// "http=host:port;https=host:port;..."; AutoConfigURL is present in the mode "auto". Passwords
// are never read.
class UserProxySettings {
 public:
  virtual ~UserProxySettings() = default;
  // All three values; an absent value is not a failure, one of the wrong type is.
  virtual Error Read(UserProxyValues* values) = 0;
  virtual Error SetProxyEnable(uint32_t value) = 0;
  virtual Error DeleteProxyEnable() = 0;
  virtual Error SetProxyServer(const std::string& text) = 0;
  virtual Error DeleteProxyServer() = 0;
  virtual Error SetAutoConfigUrl(const std::string& text) = 0;
  virtual Error DeleteAutoConfigUrl() = 0;
};

// One backup being written: each value lands at once, so a failure leaves those before it.
class UserProxyBackup {
 public:
  virtual ~UserProxyBackup() = default;
  virtual Error WriteNumber(const std::string& name, uint32_t value) = 0;
  virtual Error WriteText(const std::string& name, const std::string& text) = 0;
};

class UserProxyStore {
 public:
  virtual ~UserProxyStore() = default;
  // kNotFound when the user has no such settings at all (Windows: no Internet Settings key;
  // Linux: the proxy schema is not installed).
  virtual Result<std::unique_ptr<UserProxySettings>> Open(bool writable) = 0;
  // A new backup of that name, created exclusively: kExists when one of the name exists.
  virtual Result<std::unique_ptr<UserProxyBackup>> CreateBackup(const std::string& name) = 0;
  // Where the backup of that name lies, as the user is told. Windows: the key's path below
  // HKEY_CURRENT_USER. Linux: the file's path.
  virtual std::string BackupPath(const std::string& name) const = 0;
  // Makes the system's consumers take up a repair that turned the proxy off. Windows: tells
  // WinINet, with no handle, that the proxy settings changed and to refresh, which rereads the
  // registry values. Linux: writes GSettings through. Results are not examined.
  virtual void PublishCleared() = 0;
};

UserProxyStore& SystemUserProxyStore();

}  // namespace korvix::platform
