/*
 * Turns a secret into reversible text bound to its slot name, and back, keeping no copy of its
 * own. Sealing joins slot, newline and secret, XORs each byte and writes lower-case hex; opening
 * undoes this and checks the slot.
 */
#include "korvix/platform/fake/secret_store.h"
#include "support/text/text.h"

namespace korvix::platform::fake {

Result<std::string> FakeSecretStore::seal(std::string_view slot, std::string_view secret) {
  if (failSeal || !isAvailable) return Error::New("secret store: seal failed");
  ++seals;
  std::string plain(slot);
  plain += '\n';
  plain += secret;
  // Slot "a" with secret "b" gives bytes 61 0a 62, which become 3b 50 38 and are returned as
  // "3b5038".
  for (char& c : plain) c = static_cast<char>(c ^ 0x5A);
  return korvix::text::LowerHex(plain.data(), plain.size());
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
  // The newline belongs to the prefix, so text sealed for slot "ab" does not open as slot "a".
  const std::string prefix = std::string(slot) + '\n';
  if (plain.compare(0, prefix.size(), prefix) != 0) {
    return Error::New("secret store: sealed for another slot");
  }
  return plain.substr(prefix.size());
}

Error FakeSecretStore::erase(std::string_view) { return Error(); }

}  // namespace korvix::platform::fake
