// The share-link validator and the envelope decryption on arbitrary bytes: they must never crash
// or throw anything but NodeUrlException, and every link they accept must satisfy the acceptance
// rules, checked here by a separate, plain reading of the link.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "app/business/errors/errors.h"
#include "app/business/node_url/node_url.h"
#include "app/business/node_url/testing/service_envelope.h"
#include "support/crypto/crypto.h"
#include "support/text/text.h"
#include "support/uri/uri.h"

namespace {

using korvix::business::NodeUrlDeobfuscator;
using korvix::business::NodeUrlException;
using korvix::business::ShareEndpoint;
using korvix::business::ShareUrlValidator;

constexpr std::size_t kMaxLink = 1024;
const std::string kKey = "fuzz-key-0123456789abcdefghijklm";

void check(bool ok) {
  if (!ok) std::abort();
}

bool isHex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// An accepted link, read without the validator's own helpers.
void checkAccepted(std::string_view input, const std::string& link) {
  check(link == korvix::text::TrimSpace(input));
  check(korvix::text::Utf8ToUtf16(korvix::text::ToValidUtf8(link)).size() <= kMaxLink);
  check(korvix::text::AsciiToLower(link.substr(0, 8)) == "vless://");

  std::string_view rest(link);
  rest.remove_prefix(8);
  rest = rest.substr(0, rest.find('#'));
  std::string_view query;
  if (std::size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
  }
  std::string_view authority = rest.substr(0, rest.find('/'));
  std::size_t at = authority.rfind('@');
  check(at != std::string_view::npos);
  std::string_view user = authority.substr(0, at);
  check(user.size() == 36);
  for (std::size_t i = 0; i < user.size(); ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    check(dash ? user[i] == '-' : isHex(user[i]));
  }
  std::string_view hostPort = authority.substr(at + 1);
  std::string_view port;
  if (!hostPort.empty() && hostPort[0] == '[') {
    std::size_t close = hostPort.find(']');
    check(close != std::string_view::npos && close > 1);
    if (close + 1 < hostPort.size()) {
      check(hostPort[close + 1] == ':');
      port = hostPort.substr(close + 2);
    }
  } else {
    std::size_t colon = hostPort.rfind(':');
    check(colon != 0 && !hostPort.empty());
    if (colon != std::string_view::npos) port = hostPort.substr(colon + 1);
  }
  long portValue = 443;
  if (!port.empty()) {
    portValue = 0;
    for (char c : port) {
      check(c >= '0' && c <= '9');
      portValue = portValue * 10 + (c - '0');
      check(portValue <= 65535);
    }
  }
  check(portValue >= 1);

  std::set<std::string> keys;
  std::size_t start = 0;
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    std::string_view part = query.substr(start, end - start);
    start = end + 1;
    if (part.empty()) continue;
    auto key = korvix::uri::QueryUnescape(part.substr(0, part.find('=')));
    check(key.ok());
    if (!key->empty()) check(keys.insert(key.value()).second);
  }

  std::optional<ShareEndpoint> endpoint = ShareEndpoint::tryParse(link);
  check(endpoint.has_value() && endpoint->port == portValue && !endpoint->host.empty());
  check(ShareUrlValidator(kMaxLink).validate(link) == link);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  ShareUrlValidator validator(kMaxLink);
  NodeUrlDeobfuscator deobfuscator(validator, 2048, korvix::crypto::AsBytes(kKey));
  try {
    // Links that start well reach the host, port and query checks that random bytes rarely do.
    const std::string prefixed = "vless://123e4567-e89b-12d3-a456-426614174000@" + std::string(in);
    switch (data[0] % 4) {
      case 0:  // a share link
        checkAccepted(in, validator.validate(in));
        break;
      case 1: {  // an envelope as the service might send it
        std::string link = deobfuscator.deobfuscate(in);
        checkAccepted(link, link);
        break;
      }
      case 2:  // the rest of a link after a valid scheme and user
        checkAccepted(prefixed, validator.validate(prefixed));
        break;
      default: {  // such a link inside a well-formed envelope
        std::string envelope =
            korvix::business::testing::shareEnvelope(kKey, prefixed, std::string(16, '\x01'));
        if (envelope.size() > 2048) return 0;
        std::string link = deobfuscator.deobfuscate(envelope);
        // The JSON writer turns invalid UTF-8 into U+FFFD, so compare with the text it carried.
        checkAccepted(korvix::text::ToValidUtf8(prefixed), link);
        break;
      }
    }
  } catch (const NodeUrlException&) {
  }
  return 0;
}
