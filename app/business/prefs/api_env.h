// The API environment the app is built for, and the preference keys that each environment keeps
// apart (the session, the signed-in flag, the compliance flag and the last node), so that
// production and test sessions never mix on one machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvix::business {

class KorvixApiEnv {
 public:
  enum Value : std::uint8_t { prod, dev, test };

  constexpr KorvixApiEnv(Value value = prod) : value_(value) {}  // NOLINT: implicit by design

  // The name trimmed and lower-cased: "dev" gives dev, "test" gives test, anything else prod.
  static KorvixApiEnv parse(std::string_view name);
  // The build's environment (the KORVIX_API_ENV build setting).
  static KorvixApiEnv parse();

  constexpr Value value() const { return value_; }
  // "prod", "dev" or "test".
  std::string_view name() const;

  friend constexpr bool operator==(KorvixApiEnv a, KorvixApiEnv b) = default;

 private:
  Value value_;
};

// The key itself in prod; "korvix.env." + environment name + "." + key otherwise. Without an
// environment, the build's.
std::string apiEnvironmentStorageKey(std::string_view key,
                                     std::optional<KorvixApiEnv> environment = std::nullopt);

}  // namespace korvix::business
