#include "korvix/platform/fake/secret_store.h"

namespace korvix::platform::fake {

Result<std::string> FakeSecretStore::seal(std::string_view slot, std::string_view secret) {
  if (failSeal || !isAvailable) return Error::New("secret store: seal failed");
  ++seals;
  std::string plain(slot);
  plain += '\n';
  plain += secret;
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  for (char c : plain) {
    const auto u = static_cast<unsigned char>(c ^ 0x5A);
    out += kHex[u >> 4];
    out += kHex[u & 15];
  }
  return out;
}

Result<std::string> FakeSecretStore::open(std::string_view slot, std::string_view sealed) {
  if (failOpen || !isAvailable) return Error::New("secret store: open failed");
  ++opens;
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  if (sealed.size() % 2 != 0) return Error::New("secret store: not sealed here");
  std::string plain;
  for (std::size_t i = 0; i < sealed.size(); i += 2) {
    const int hi = nibble(sealed[i]);
    const int lo = nibble(sealed[i + 1]);
    if (hi < 0 || lo < 0) return Error::New("secret store: not sealed here");
    plain += static_cast<char>((hi << 4 | lo) ^ 0x5A);
  }
  const std::string prefix = std::string(slot) + '\n';
  if (plain.compare(0, prefix.size(), prefix) != 0) {
    return Error::New("secret store: sealed for another slot");
  }
  return plain.substr(prefix.size());
}

Error FakeSecretStore::erase(std::string_view) { return Error(); }

}  // namespace korvix::platform::fake
