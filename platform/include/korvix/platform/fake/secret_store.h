// An in-memory secret store for tests: seals reversibly (never as the clear text) and can be
// told to be unavailable or to fail.
#pragma once

#include <map>
#include <string>

#include "korvix/platform/secret_store.h"

namespace korvix::platform::fake {

class FakeSecretStore final : public SecretStore {
 public:
  bool isAvailable = true;
  bool failSeal = false;
  bool failOpen = false;
  int seals = 0;
  int opens = 0;

  std::string_view kind() const override { return "fake"; }
  bool available() override { return isAvailable; }
  Result<std::string> seal(std::string_view slot, std::string_view secret) override;
  Result<std::string> open(std::string_view slot, std::string_view sealed) override;
  Error erase(std::string_view slot) override;
};

}  // namespace korvix::platform::fake
