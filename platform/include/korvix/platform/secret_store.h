// Protection of small secrets (the session token) at rest, for the current user only.
//
// Windows: DPAPI (CryptProtectData for the current user); the sealed text carries the protected
// blob itself. Linux: the Secret Service (through libsecret, loaded at run time) when a session
// bus offers one; the secret then lives in the user's keyring and the sealed text only names it.
// Where neither exists, OpenSecretStore gives a store whose available() is false and callers keep
// the secret in their own 0600 file.
//
// A slot names one secret of the caller (the preference key it belongs to); a sealed text opens
// only for the slot it was sealed for. Error texts never contain a secret.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "support/error/error.h"

namespace korvix::platform {

class SecretStore {
 public:
  virtual ~SecretStore() = default;

  // "dpapi", "secret-service" or "none"; part of every sealed text, so a text sealed by one
  // kind of store is never handed to another.
  virtual std::string_view kind() const = 0;
  // Whether seal() can be used now.
  virtual bool available() = 0;
  // Protects `secret` for `slot`; gives printable ASCII text to keep in its place.
  virtual Result<std::string> seal(std::string_view slot, std::string_view secret) = 0;
  // The secret of a text that seal() gave for `slot`.
  virtual Result<std::string> open(std::string_view slot, std::string_view sealed) = 0;
  // Forgets what the store itself keeps for `slot` (nothing for DPAPI).
  virtual Error erase(std::string_view slot) = 0;
};

// The platform's store. `application` names the caller in the keyring ("com.korvixvpn.Korvix").
std::unique_ptr<SecretStore> OpenSecretStore(std::string application);

}  // namespace korvix::platform
