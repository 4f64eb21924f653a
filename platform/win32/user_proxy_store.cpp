// The current user's proxy values under HKCU's Internet Settings, the repair's backup keys, and
// WinINet's per-connection options and change notification (WinINet is loaded from the system
// folder and resolved at run time).
#include "korvix/platform/user_proxy_store.h"

#include <windows.h>
#include <wininet.h>

#include <memory>
#include <vector>

#include "wide.h"

namespace korvix::platform {
namespace {

constexpr wchar_t kSettingsKey[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
// Kept as narrow text because BackupPath() hands it out as a std::string; CreateBackup() widens
// the joined path.
constexpr char kBackupRoot[] = "Software\\Korvix\\InstallRepair\\ProxyBackups";

// Registry functions return their error code instead of setting the thread's last error, so the
// code is passed in. Missing and access-denied cases get their own kinds, which lets callers react
// to them without comparing numbers.
Error RegError(const char* context, LONG rc) {
  ErrorKind kind = ErrorKind::kOther;
  if (rc == ERROR_FILE_NOT_FOUND || rc == ERROR_PATH_NOT_FOUND) kind = ErrorKind::kNotFound;
  if (rc == ERROR_ACCESS_DENIED) kind = ErrorKind::kPermission;
  return Error::System(context, static_cast<int>(rc), win32::SystemMessage(static_cast<DWORD>(rc)),
                       kind);
}

// Text for a registry call; text that is not valid UTF-8 becomes the empty text.
std::wstring WideOrEmpty(const std::string& s) {
  return text::TryUtf8ToWide(s).value_or(std::wstring());
}

Error SetDword(HKEY key, const wchar_t* name, DWORD value) {
  const LONG rc = ::RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                   sizeof value);
  return rc == ERROR_SUCCESS ? Error() : RegError("write registry value", rc);
}

// The byte count includes the terminating zero, as REG_SZ expects: "a:1" is written as (3 + 1) * 2
// = 8 bytes. Text that is not valid UTF-8 is stored as an empty string and not reported.
Error SetString(HKEY key, const wchar_t* name, const std::string& utf8) {
  const std::wstring w = WideOrEmpty(utf8);
  const LONG rc = ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                                   static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
  return rc == ERROR_SUCCESS ? Error() : RegError("write registry value", rc);
}

// A value that is already absent counts as deleted, so a cleanup can be repeated without failing.
Error DeleteValue(HKEY key, const wchar_t* name) {
  const LONG rc = ::RegDeleteValueW(key, name);
  if (rc == ERROR_SUCCESS || rc == ERROR_FILE_NOT_FOUND) return {};
  return RegError("delete registry value", rc);
}

// A REG_SZ value: absent is no failure, another type is.
Error ReadRegistryString(HKEY key, const wchar_t* name, bool* present, std::string* out) {
  *present = false;
  // Both outputs are reset first and set again only after the last check, so each failure leaves
  // "absent" and an empty text.
  out->clear();
  DWORD type = 0, size = 0;
  // With no data buffer this call yields only the type and the size in bytes.
  LONG rc = ::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
  if (rc == ERROR_FILE_NOT_FOUND) return {};
  if (rc != ERROR_SUCCESS) return RegError("read registry value", rc);
  if (type != REG_SZ)
    return Error::New("registry value of the wrong type", ErrorKind::kInvalidArgument);
  // Registry strings may be stored without a terminating zero, so one more character is allocated
  // and left zero. A value of 30 bytes gets 16 characters, of which the second call may fill 15;
  // an empty value gives just the zero, hence empty text.
  std::vector<wchar_t> buf(size / sizeof(wchar_t) + 1, L'\0');
  // The capacity leaves out the spare zero. If the value has grown since the first call, the
  // second fails with ERROR_MORE_DATA and does not return a cut-off text.
  DWORD bytes = static_cast<DWORD>((buf.size() - 1) * sizeof(wchar_t));
  rc = ::RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &bytes);
  if (rc != ERROR_SUCCESS) return RegError("read registry value", rc);
  // Checked again because another process can replace the value between the two calls.
  if (type != REG_SZ)
    return Error::New("registry value of the wrong type", ErrorKind::kInvalidArgument);
  *present = true;
  *out = win32::Narrow(std::wstring_view(buf.data()));
  return {};
}

// Owns the open key and closes it on destruction. The setters and deleters work only on a key
// opened with write access; otherwise they return the registry's error.
class RegistrySettings final : public UserProxySettings {
 public:
  explicit RegistrySettings(HKEY key) : key_(key) {}
  ~RegistrySettings() override { ::RegCloseKey(key_); }

  // Stops at the first value that cannot be read, so after an error `v` may be partly filled and
  // should not be used. Absent values are no error: their present flags stay false.
  Error Read(UserProxyValues* v) override {
    *v = UserProxyValues();
    DWORD type = 0, value = 0, size = sizeof value;
    const LONG rc = ::RegQueryValueExW(key_, L"ProxyEnable", nullptr, &type,
                                       reinterpret_cast<BYTE*>(&value), &size);
    if (rc == ERROR_SUCCESS) {
      // The type and the length are separate facts in the registry: a REG_DWORD can be stored with
      // fewer than four bytes, and that is refused too.
      if (type != REG_DWORD || size != sizeof value)
        return Error::New("ProxyEnable of the wrong type", ErrorKind::kInvalidArgument);
      v->proxy_enable_present = true;
      v->proxy_enable = value;
    } else if (rc != ERROR_FILE_NOT_FOUND) {
      // ERROR_MORE_DATA included: a larger value is not a DWORD.
      return RegError("read ProxyEnable", rc);
    }
    if (Error e =
            ReadRegistryString(key_, L"ProxyServer", &v->proxy_server_present, &v->proxy_server);
        !e.ok())
      return e;
    return ReadRegistryString(key_, L"AutoConfigURL", &v->auto_config_url_present,
                              &v->auto_config_url);
  }
  Error SetProxyEnable(uint32_t value) override { return SetDword(key_, L"ProxyEnable", value); }
  Error DeleteProxyEnable() override { return DeleteValue(key_, L"ProxyEnable"); }
  Error SetProxyServer(const std::string& t) override { return SetString(key_, L"ProxyServer", t); }
  Error DeleteProxyServer() override { return DeleteValue(key_, L"ProxyServer"); }
  Error SetAutoConfigUrl(const std::string& t) override {
    return SetString(key_, L"AutoConfigURL", t);
  }
  Error DeleteAutoConfigUrl() override { return DeleteValue(key_, L"AutoConfigURL"); }

 private:
  HKEY key_;
};

// Owns a key that CreateBackup() opened for writing only, so the values cannot be read back
// through this object.
class RegistryBackup final : public UserProxyBackup {
 public:
  explicit RegistryBackup(HKEY key) : key_(key) {}
  ~RegistryBackup() override { ::RegCloseKey(key_); }
  Error WriteNumber(const std::string& name, uint32_t value) override {
    // The widened name is a temporary that lives until the whole call has returned, so the pointer
    // stays valid inside SetDword().
    return SetDword(key_, WideOrEmpty(name).c_str(), value);
  }
  Error WriteText(const std::string& name, const std::string& text) override {
    return SetString(key_, WideOrEmpty(name).c_str(), text);
  }

 private:
  HKEY key_;
};

struct WinInet {
  // The header's declaration supplies the exact signature; decltype does not evaluate it, so this
  // adds no link-time import.
  decltype(&::InternetSetOptionW) set = nullptr;
};

// Resolved once and kept for the life of the process. If the library or the function cannot be
// found, `set` stays null and PublishCleared() does nothing.
const WinInet& Inet() {
  static const WinInet* inet = [] {
    auto* w = new WinInet();
    HMODULE m = ::LoadLibraryExW(L"wininet.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!m) return w;
    w->set = reinterpret_cast<decltype(w->set)>(
        reinterpret_cast<void*>(::GetProcAddress(m, "InternetSetOptionW")));
    return w;
  }();
  return *inet;
}

// Has no state of its own: each object it returns carries its own registry handle and can outlive
// the call that made it.
class RegistryProxyStore final : public UserProxyStore {
 public:
  // Opens the key but does not create it, so a missing key comes back as kNotFound. Without
  // `writable` the handle can only query.
  Result<std::unique_ptr<UserProxySettings>> Open(bool writable) override {
    HKEY key = nullptr;
    const REGSAM access = KEY_QUERY_VALUE | (writable ? KEY_SET_VALUE : 0);
    const LONG rc = ::RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, access, &key);
    if (rc != ERROR_SUCCESS) return RegError("open Internet Settings", rc);
    return std::unique_ptr<UserProxySettings>(new RegistrySettings(key));
  }

  // RegCreateKeyExW creates missing parent keys as well, and it also succeeds on a key that
  // already exists. Only the disposition tells the cases apart, so it has to be checked before
  // anything is written, or an earlier backup would be overwritten.
  Result<std::unique_ptr<UserProxyBackup>> CreateBackup(const std::string& name) override {
    const std::wstring path = WideOrEmpty(BackupPath(name));
    HKEY key = nullptr;
    DWORD disposition = 0;
    const LONG rc =
        ::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                          KEY_SET_VALUE, nullptr, &key, &disposition);
    if (rc != ERROR_SUCCESS) return RegError("create proxy backup", rc);
    if (disposition != REG_CREATED_NEW_KEY) {
      ::RegCloseKey(key);
      // A kind of its own lets the caller tell a name already in use from a registry failure.
      return Error::New("proxy backup exists", ErrorKind::kExists);
    }
    return std::unique_ptr<UserProxyBackup>(new RegistryBackup(key));
  }

  // Relative to HKEY_CURRENT_USER: the name "1-2" gives
  // "Software\Korvix\InstallRepair\ProxyBackups\1-2".
  std::string BackupPath(const std::string& name) const override {
    return std::string(kBackupRoot) + "\\" + name;
  }

  // Has to follow the registry writes, because the listeners reread the registry when notified. It
  // reports nothing, so the caller cannot learn whether the notification went out.
  void PublishCleared() override {
    const WinInet& w = Inet();
    if (!w.set) return;
    // Every WinINet instance (no handle) learns that the settings changed and rereads them
    // from the registry; both results are ignored.
    (void)w.set(nullptr, INTERNET_OPTION_PROXY_SETTINGS_CHANGED, nullptr, 0);
    (void)w.set(nullptr, INTERNET_OPTION_REFRESH, nullptr, 0);
  }
};

}  // namespace

// The one instance is made on first use, and C++ guarantees that simultaneous first calls create
// it only once.
UserProxyStore& SystemUserProxyStore() {
  static RegistryProxyStore* store = new RegistryProxyStore();  // never destroyed
  return *store;
}

}  // namespace korvix::platform
