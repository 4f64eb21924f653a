// The Secret Service through libsecret, loaded at run time so that processes which never keep a
// secret (the helper) do not load it, and so that a machine without it still runs.
#include "korvix/platform/secret_store.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "support/crypto/crypto.h"
#include "support/text/text.h"

namespace korvix::platform {

namespace {

// The ABI of libsecret's schema and of GLib's error, as the library defines them.
struct SchemaAttribute {
  const char* name;
  int type;  // SECRET_SCHEMA_ATTRIBUTE_STRING = 0
};
struct Schema {
  const char* name;
  int flags;  // SECRET_SCHEMA_NONE = 0
  SchemaAttribute attributes[32];
  int reserved;
  void* reserved1;
  void* reserved2;
  void* reserved3;
  void* reserved4;
  void* reserved5;
  void* reserved6;
  void* reserved7;
};
struct GError {
  unsigned int domain;
  int code;
  char* message;
};

using StoreFn = int (*)(const Schema*, const char*, const char*, const char*, void*, GError**, ...);
using LookupFn = char* (*)(const Schema*, void*, GError**, ...);
using ClearFn = int (*)(const Schema*, void*, GError**, ...);
using FreeFn = void (*)(char*);
using ErrorFreeFn = void (*)(GError*);

// A session bus must be there already: without one, GLib would try to launch a bus of its own.
bool sessionBusPresent() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  if (address != nullptr && *address != '\0') return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0') return false;
  struct stat st {};
  const std::string bus = std::string(runtime) + "/bus";
  return ::stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

std::string randomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (!crypto::RandomBytes(
           std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(raw.data()), raw.size()))
           .ok()) {
    return "";
  }
  return korvix::text::LowerHex(raw.data(), raw.size());
}

class SecretServiceStore final : public SecretStore {
 public:
  explicit SecretServiceStore(std::string application) : application_(std::move(application)) {
    schema_.name = "com.korvixvpn.Korvix.Secret";
    schema_.flags = 0;
    schema_.attributes[0] = {"application", 0};
    schema_.attributes[1] = {"slot", 0};
    schema_.attributes[2] = {nullptr, 0};
  }
  ~SecretServiceStore() override {
    // The library stays loaded: GLib keeps threads and types alive for the process.
  }

  std::string_view kind() const override { return "secret-service"; }

  bool available() override {
    if (probed_) return usable_;
    probed_ = true;
    if (!sessionBusPresent()) return false;
    handle_ = ::dlopen("libsecret-1.so.0", RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) return false;
    store_ = reinterpret_cast<StoreFn>(::dlsym(handle_, "secret_password_store_sync"));
    lookup_ = reinterpret_cast<LookupFn>(::dlsym(handle_, "secret_password_lookup_sync"));
    clear_ = reinterpret_cast<ClearFn>(::dlsym(handle_, "secret_password_clear_sync"));
    free_ = reinterpret_cast<FreeFn>(::dlsym(handle_, "secret_password_free"));
    errorFree_ = reinterpret_cast<ErrorFreeFn>(::dlsym(handle_, "g_error_free"));
    if (store_ == nullptr || lookup_ == nullptr || clear_ == nullptr || free_ == nullptr ||
        errorFree_ == nullptr) {
      return false;
    }
    // One lookup tells whether a service answers on the bus.
    GError* error = nullptr;
    char* found = lookup_(&schema_, nullptr, &error, "application", application_.c_str(), "slot",
                          "probe", static_cast<char*>(nullptr));
    if (found != nullptr) free_(found);
    if (error != nullptr) {
      errorFree_(error);
      return false;
    }
    usable_ = true;
    return true;
  }

  Result<std::string> seal(std::string_view slot, std::string_view secret) override {
    if (!available()) return Error::New("secret service: not available");
    const std::string nonce = randomHex(16);
    if (nonce.empty()) return Error::New("secret service: no random source");
    // The nonce is kept with the secret and in the caller's record: a record that names an
    // older secret (a write that failed half-way) never opens a newer one.
    std::string value = nonce + ":" + std::string(secret);
    const std::string s(slot);
    GError* error = nullptr;
    const int ok =
        store_(&schema_, nullptr, "Korvix session", value.c_str(), nullptr, &error, "application",
               application_.c_str(), "slot", s.c_str(), static_cast<char*>(nullptr));
    crypto::SecureZero(value.data(), value.size());
    if (error != nullptr) errorFree_(error);
    if (ok == 0) return Error::New("secret service: store failed");
    return nonce;
  }

  Result<std::string> open(std::string_view slot, std::string_view sealed) override {
    if (!available()) return Error::New("secret service: not available");
    const std::string s(slot);
    GError* error = nullptr;
    char* found = lookup_(&schema_, nullptr, &error, "application", application_.c_str(), "slot",
                          s.c_str(), static_cast<char*>(nullptr));
    if (error != nullptr) {
      errorFree_(error);
      if (found != nullptr) free_(found);
      return Error::New("secret service: lookup failed");
    }
    if (found == nullptr) return Error::New("secret service: no secret", ErrorKind::kNotFound);
    std::string value(found);
    free_(found);
    Result<std::string> out = Error::New("secret service: secret replaced");
    const std::size_t colon = value.find(':');
    if (colon != std::string::npos && std::string_view(value).substr(0, colon) == sealed) {
      out = value.substr(colon + 1);
    }
    crypto::SecureZero(value.data(), value.size());
    return out;
  }

  Error erase(std::string_view slot) override {
    if (!available()) return Error();
    const std::string s(slot);
    GError* error = nullptr;
    clear_(&schema_, nullptr, &error, "application", application_.c_str(), "slot", s.c_str(),
           static_cast<char*>(nullptr));
    if (error != nullptr) {
      errorFree_(error);
      return Error::New("secret service: clear failed");
    }
    return Error();
  }

 private:
  std::string application_;
  Schema schema_{};
  bool probed_ = false;
  bool usable_ = false;
  void* handle_ = nullptr;
  StoreFn store_ = nullptr;
  LookupFn lookup_ = nullptr;
  ClearFn clear_ = nullptr;
  FreeFn free_ = nullptr;
  ErrorFreeFn errorFree_ = nullptr;
};

}  // namespace

std::unique_ptr<SecretStore> OpenSecretStore(std::string application) {
  return std::make_unique<SecretServiceStore>(std::move(application));
}

}  // namespace korvix::platform
