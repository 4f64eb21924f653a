// Any bytes and start: no crash; a decoded name is lower case, within the name limit, and its
// end position lies inside the message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>

#include "engine_plugin/network/dns_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::span<const std::uint8_t> message(data + 1, size - 1);
  std::size_t pos = data[0];
  const std::size_t start = pos;
  std::string name;
  if (!korvix_engine::network::DecodeDnsName(message, pos, name)) {
    if (pos != start) std::abort();
    return 0;
  }
  if (pos <= start || pos > message.size() || name.size() > 254) std::abort();
  for (char c : name) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.';
    if (!ok) std::abort();
  }
  return 0;
}
