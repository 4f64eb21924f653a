// The desktop user's proxy in GNOME's org.gnome.system.proxy through GIO's GSettings, loaded at
// run time (programs without a desktop still run), and the repair's backups as JSON files.
// Passwords of the proxy schemas are never read.
#include "korvix/platform/user_proxy_store.h"

#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "korvix/platform/folder.h"
#include "korvix/platform/known_folders.h"

namespace korvix::platform {
namespace {

// Only pointers to these types are used, so opaque declarations are enough and no GLib header is
// needed.
struct GSettings;
struct GSettingsSchema;
struct GSettingsSchemaSource;

// Entry points resolved by Lib. They may be called only when loaded is true, since a failed lookup
// leaves null pointers; int stands for GLib's gboolean.
struct Gio {
  GSettingsSchemaSource* (*schema_source_get_default)() = nullptr;
  GSettingsSchema* (*schema_source_lookup)(GSettingsSchemaSource*, const char*, int) = nullptr;
  void (*schema_unref)(GSettingsSchema*) = nullptr;
  GSettings* (*settings_new)(const char*) = nullptr;
  char* (*get_string)(GSettings*, const char*) = nullptr;
  int (*set_string)(GSettings*, const char*, const char*) = nullptr;
  int (*get_int)(GSettings*, const char*) = nullptr;
  int (*set_int)(GSettings*, const char*, int) = nullptr;
  void (*reset)(GSettings*, const char*) = nullptr;
  void (*sync)() = nullptr;
  void (*object_unref)(void*) = nullptr;
  void (*free)(void*) = nullptr;
  bool loaded = false;
};

const Gio& Lib() {
  // Runs once, even with several threads calling. A failure is remembered too: a missing library
  // is not tried again in this process. The handle is never closed, so the pointers stay usable.
  static Gio* lib = [] {
    auto* l = new Gio();
    void* h = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!h) return l;
    // Casts the symbol to the exact type of the field it fills. The chain below stops at the first
    // missing symbol, so loaded becomes true only if all were found.
    auto sym = [&](auto& fn, const char* name) {
      fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(::dlsym(h, name));
      return fn != nullptr;
    };
    l->loaded = sym(l->schema_source_get_default, "g_settings_schema_source_get_default") &&
                sym(l->schema_source_lookup, "g_settings_schema_source_lookup") &&
                sym(l->schema_unref, "g_settings_schema_unref") &&
                sym(l->settings_new, "g_settings_new") &&
                sym(l->get_string, "g_settings_get_string") &&
                sym(l->set_string, "g_settings_set_string") &&
                sym(l->get_int, "g_settings_get_int") && sym(l->set_int, "g_settings_set_int") &&
                sym(l->reset, "g_settings_reset") && sym(l->sync, "g_settings_sync") &&
                sym(l->object_unref, "g_object_unref") && sym(l->free, "g_free");
    return l;
  }();
  return *lib;
}

constexpr const char* kSchema = "org.gnome.system.proxy";
constexpr const char* kSchemes[] = {"http", "https", "ftp", "socks"};

// GSettings aborts the process for a schema that is not installed, so each is looked up first.
bool SchemaInstalled(const Gio& g, const std::string& id) {
  GSettingsSchemaSource* source = g.schema_source_get_default();
  if (!source) return false;
  // The 1 makes the lookup recursive, so that schemas in parent sources are found as well.
  GSettingsSchema* schema = g.schema_source_lookup(source, id.c_str(), 1);
  if (!schema) return false;
  g.schema_unref(schema);
  return true;
}

struct Unref {
  void operator()(GSettings* s) const { Lib().object_unref(s); }
};
using SettingsPtr = std::unique_ptr<GSettings, Unref>;

// Copies the value and frees GLib's string, so callers own nothing from GLib. A null result reads
// as empty.
std::string GetString(GSettings* s, const char* key) {
  char* v = Lib().get_string(s, key);
  std::string out = v ? v : "";
  Lib().free(v);
  return out;
}

Error Refused(const char* key) {
  return Error::New(std::string("proxy setting ") + key + " is not writable",
                    ErrorKind::kPermission);
}

// Translates between a single proxy string with an on/off number and GNOME's layout: mode and
// script address in the root schema, host and port in one child schema per scheme. schemes_ must
// hold an entry for each name in kSchemes, because at() throws otherwise; Open fills it that way.
class GnomeProxySettings final : public UserProxySettings {
 public:
  GnomeProxySettings(SettingsPtr root, std::map<std::string, SettingsPtr> schemes)
      : root_(std::move(root)), schemes_(std::move(schemes)) {}

  Error Read(UserProxyValues* v) override {
    *v = UserProxyValues();
    const std::string mode = GetString(root_.get(), "mode");
    // GNOME always has a mode, so the switch is always reported as present, and only "manual"
    // counts as on.
    v->proxy_enable_present = true;
    v->proxy_enable = mode == "manual" ? 1 : 0;
    for (const char* scheme : kSchemes) {
      GSettings* s = schemes_.at(scheme).get();
      const std::string host = GetString(s, "host");
      // An empty host means no proxy for this scheme. With http set to h, port 8080, and socks to
      // s, port 1080, the result is "http=h:8080;socks=s:1080"; the separator is added only after
      // a first entry.
      if (host.empty()) continue;
      if (v->proxy_server_present) v->proxy_server += ";";
      v->proxy_server_present = true;
      v->proxy_server +=
          std::string(scheme) + "=" + host + ":" + std::to_string(Lib().get_int(s, "port"));
    }
    // The script address is reported only while it is in use; one left over under another mode is
    // ignored.
    if (mode == "auto") {
      v->auto_config_url_present = true;
      v->auto_config_url = GetString(root_.get(), "autoconfig-url");
    }
    return {};
  }

  Error SetProxyEnable(uint32_t value) override {
    const std::string mode = GetString(root_.get(), "mode");
    if (value != 0) return SetMode("manual");
    // Turning the proxy off changes only "manual". A mode of "auto" survives, since it belongs to
    // the script address and not to this switch.
    return mode == "manual" ? SetMode("none") : Error();
  }
  Error DeleteProxyEnable() override { return SetProxyEnable(0); }

  // Parses the whole text first, then writes every scheme, clearing those not named.
  // "a:80;ftp=b:21" gives http and https a:80 and ftp b:21, and clears https's neighbour socks. A
  // later entry for the same scheme replaces an earlier one.
  Error SetProxyServer(const std::string& text) override {
    std::map<std::string, std::pair<std::string, int>> wanted;
    size_t at = 0;
    // The last entry sets at to size + 1, which ends the loop. Empty text makes one pass with an
    // empty entry, leaves wanted empty and so clears all schemes.
    while (at <= text.size()) {
      size_t end = text.find(';', at);
      if (end == std::string::npos) end = text.size();
      const std::string entry = text.substr(at, end - at);
      at = end + 1;
      if (entry.empty()) continue;
      const size_t eq = entry.find('=');
      const std::string scheme = eq == std::string::npos ? "" : entry.substr(0, eq);
      const std::string address = eq == std::string::npos ? entry : entry.substr(eq + 1);
      // The last colon separates the port. Without a colon, or without digits after it, the port
      // is 0.
      const size_t colon = address.rfind(':');
      std::string host = address;
      int port = 0;
      if (colon != std::string::npos) {
        host = address.substr(0, colon);
        port = std::atoi(address.c_str() + colon + 1);
      }
      // An entry without a scheme applies to http and https only. Schemes GNOME has no child
      // schema for are dropped silently.
      if (scheme.empty()) {
        wanted["http"] = wanted["https"] = {host, port};
      } else if (schemes_.count(scheme)) {
        wanted[scheme] = {host, port};
      }
    }
    for (const char* scheme : kSchemes) {
      GSettings* s = schemes_.at(scheme).get();
      auto it = wanted.find(scheme);
      if (it == wanted.end()) {
        if (!GetString(s, "host").empty()) Clear(s);
        continue;
      }
      if (!Lib().set_string(s, "host", it->second.first.c_str())) return Refused("host");
      if (!Lib().set_int(s, "port", it->second.second)) return Refused("port");
    }
    return {};
  }
  Error DeleteProxyServer() override {
    for (const char* scheme : kSchemes) {
      GSettings* s = schemes_.at(scheme).get();
      if (!GetString(s, "host").empty()) Clear(s);
      // g_settings_reset reports no result, so the host is read again: if it is still set, the key
      // could not be changed.
      if (!GetString(s, "host").empty()) return Refused("host");
    }
    return {};
  }

  Error SetAutoConfigUrl(const std::string& text) override {
    // The address is stored before the mode changes, so "auto" is not switched on with the
    // previous script. A manual proxy keeps priority: the address is then saved but the mode
    // stays.
    if (!Lib().set_string(root_.get(), "autoconfig-url", text.c_str()))
      return Refused("autoconfig-url");
    return GetString(root_.get(), "mode") == "manual" ? Error() : SetMode("auto");
  }
  Error DeleteAutoConfigUrl() override {
    // Outside the mode "auto" the script address is not in use and stays as the user left it.
    if (GetString(root_.get(), "mode") != "auto") return {};
    Lib().reset(root_.get(), "autoconfig-url");
    return SetMode("none");
  }

 private:
  Error SetMode(const char* mode) {
    // GSettings returns false when the key is not writable, for example when an administrator has
    // locked it.
    if (!Lib().set_string(root_.get(), "mode", mode)) return Refused("mode");
    return {};
  }
  // Resetting drops the user's value and brings back the schema's default, rather than storing an
  // empty one.
  static void Clear(GSettings* s) {
    Lib().reset(s, "host");
    Lib().reset(s, "port");
  }
  SettingsPtr root_;
  std::map<std::string, SettingsPtr> schemes_;
};

void AppendJsonString(std::string& out, const std::string& s) {
  static const char kHex[] = "0123456789abcdef";
  out += '"';
  // Must be unsigned: as a signed char, bytes from 0x80 up would be negative and fall into the
  // control character branch.
  for (unsigned char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20) {
      out += "\\u00";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
}

// One JSON object, rewritten whole after each value, so that a failed write leaves the values
// before it.
class JsonBackup final : public UserProxyBackup {
 public:
  // Takes over the descriptor; the destructor closes it.
  explicit JsonBackup(int fd) : fd_(fd) {}
  ~JsonBackup() override { ::close(fd_); }
  Error WriteNumber(const std::string& name, uint32_t value) override {
    return Append(name, std::to_string(value));
  }
  Error WriteText(const std::string& name, const std::string& text) override {
    std::string quoted;
    AppendJsonString(quoted, text);
    return Append(name, quoted);
  }

 private:
  // json_value must already be valid JSON. members_ holds the stored members without the braces:
  // after a=1, adding b="x" writes {"a":1,"b":"x"} from the start of the file.
  Error Append(const std::string& name, const std::string& json_value) {
    std::string member;
    if (!members_.empty()) member += ",";
    AppendJsonString(member, name);
    member += ":" + json_value;
    const std::string content = "{" + members_ + member + "}\n";
    size_t done = 0;
    while (done < content.size()) {
      // Explicit offsets place each rewrite at the start of the file whatever was written before,
      // and a short write continues at done.
      const ssize_t n =
          ::pwrite(fd_, content.data() + done, content.size() - done, static_cast<off_t>(done));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return Error::System("write proxy backup", errno, std::strerror(errno));
      done += static_cast<size_t>(n);
    }
    // Cuts off any tail that a longer, failed attempt left behind, then waits for the data to
    // reach the disk before success is reported.
    if (::ftruncate(fd_, static_cast<off_t>(content.size())) != 0 || ::fsync(fd_) != 0)
      return Error::System("write proxy backup", errno, std::strerror(errno));
    // Joined only after the flush, so a value that failed is not carried into the next rewrite.
    members_ += member;
    return {};
  }
  int fd_;
  std::string members_;
};

class GnomeProxyStore final : public UserProxyStore {
 public:
  // Checks every schema before creating its settings object. No GSettings or no root schema gives
  // kNotFound, so callers can tell a system without GNOME's proxy settings from an incomplete
  // installation.
  Result<std::unique_ptr<UserProxySettings>> Open(bool) override {
    const Gio& g = Lib();
    if (!g.loaded) return Error::New("GSettings unavailable", ErrorKind::kNotFound);
    std::lock_guard<std::mutex> lock(mu_);
    if (!SchemaInstalled(g, kSchema))
      return Error::New("no proxy settings schema", ErrorKind::kNotFound);
    std::map<std::string, SettingsPtr> schemes;
    for (const char* scheme : kSchemes) {
      const std::string id = std::string(kSchema) + "." + scheme;
      if (!SchemaInstalled(g, id)) return Error::New("incomplete proxy settings schema");
      schemes.emplace(scheme, SettingsPtr(g.settings_new(id.c_str())));
    }
    return std::unique_ptr<UserProxySettings>(
        new GnomeProxySettings(SettingsPtr(g.settings_new(kSchema)), std::move(schemes)));
  }

  Result<std::unique_ptr<UserProxyBackup>> CreateBackup(const std::string& name) override {
    const std::string dir = BackupDir();
    if (dir.empty()) return Error::New("no configuration folder for proxy backups");
    if (Error e = SystemFolders().MakeFolders(dir, 0700); !e.ok()) return e;
    const std::string path = BackupPath(name);
    // O_EXCL keeps an earlier backup from being overwritten; the caller sees kExists and can
    // choose another name. Mode 0600 limits the file to its owner.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      const int code = errno;
      return Error::System("create proxy backup", code, std::strerror(code),
                           code == EEXIST ? ErrorKind::kExists : ErrorKind::kOther);
    }
    return std::unique_ptr<UserProxyBackup>(new JsonBackup(fd));
  }

  std::string BackupPath(const std::string& name) const override {
    const std::string dir = BackupDir();
    return dir.empty() ? std::string() : JoinPath(dir, name + ".json");
  }

  void PublishCleared() override {
    // GSettings may write in the background; the sync waits until pending changes are stored, so
    // they are not lost if the process exits right after.
    if (Lib().loaded) Lib().sync();
  }

 private:
  // Empty when there is no configuration folder: CreateBackup then fails and BackupPath returns an
  // empty string instead of a relative path.
  static std::string BackupDir() {
    const std::string config = SystemKnownFolders().RoamingAppData();
    if (config.empty()) return {};
    return JoinPath(JoinPath(JoinPath(config, "Korvix"), "InstallRepair"), "ProxyBackups");
  }
  std::mutex mu_;
};

}  // namespace

UserProxyStore& SystemUserProxyStore() {
  static GnomeProxyStore* store = new GnomeProxyStore();  // never destroyed
  return *store;
}

}  // namespace korvix::platform
