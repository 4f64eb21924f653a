// The names whose values are secrets, for every filter that keeps them out of logs, the
// helper's diagnostics ring and the app's diagnostics export. One table; each filter takes the
// subset of the uses it applies. Names match without regard to case.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace korvix::secrets {

enum SecretKeyUse : unsigned {
  // "name=value" or "name: value" in a line the helper stores: the rest of the line goes.
  kLogKey = 1u << 0,
  // The same in the app's diagnostics export, which also drops lines holding a quoted name.
  kExportKey = 1u << 1,
  // A member of a proxy-core configuration: its values, and everything below it, are secrets.
  kConfigMember = 1u << 2,
};

struct SecretKey {
  std::string_view name;
  unsigned uses;
};

inline constexpr unsigned kEverywhere = kLogKey | kExportKey | kConfigMember;

inline constexpr SecretKey kSecretKeys[] = {
    {"authorization", kEverywhere},
    {"k-token", kEverywhere},
    {"password", kEverywhere},
    {"passwd", kEverywhere},
    {"token", kEverywhere},
    {"secret", kEverywhere},
    {"privateKey", kEverywhere},
    {"publicKey", kEverywhere},
    {"shortId", kEverywhere},
    {"pbk", kEverywhere},
    {"sid", kEverywhere},
    {"ech", kEverywhere},
    {"echConfigList", kEverywhere},
    {"id", kEverywhere},
    {"node_url", kLogKey | kExportKey},
    {"share_url", kLogKey | kExportKey},
    {"uuid", kExportKey | kConfigMember},
    {"shortIds", kExportKey | kConfigMember},
    {"path", kConfigMember},
    {"serviceName", kConfigMember},
    {"spiderX", kConfigMember},
    {"header", kConfigMember},
    {"headers", kConfigMember},
    {"host", kConfigMember},
    {"serverName", kConfigMember},
    {"auth", kConfigMember},  // Hysteria2 authentication
    {"pass", kConfigMember},  // SOCKS passwords
};

constexpr std::size_t CountKeys(unsigned uses) {
  std::size_t n = 0;
  for (const SecretKey& k : kSecretKeys) n += (k.uses & uses) != 0;
  return n;
}

// The names that have any of `Uses`, in table order.
template <unsigned Uses>
constexpr std::array<std::string_view, CountKeys(Uses)> KeysFor() {
  std::array<std::string_view, CountKeys(Uses)> out{};
  std::size_t n = 0;
  for (const SecretKey& k : kSecretKeys) {
    if ((k.uses & Uses) != 0) out[n++] = k.name;
  }
  return out;
}

inline constexpr auto kLogKeys = KeysFor<kLogKey>();
inline constexpr auto kExportKeys = KeysFor<kExportKey>();
inline constexpr auto kConfigMemberNames = KeysFor<kConfigMember>();
// A quoted name of these, then ":", makes the app's export drop the line: every name whose
// values are secrets, in a log line or in a configuration.
inline constexpr auto kExportJsonKeys = KeysFor<kExportKey | kConfigMember>();

}  // namespace korvix::secrets
