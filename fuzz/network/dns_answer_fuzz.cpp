// Any bytes: no crash, and what comes back is a whole number of A records of the message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "engine_plugin/network/dns_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::span<const std::uint8_t> message(data, size);
  const auto id = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
  const auto addresses = korvix_engine::network::ParseDnsAnswer(message, id, "a.example");
  // Every address costs at least 14 bytes (pointer, fixed fields, data) after a 12-byte header.
  if (addresses.size() > 64 || (!addresses.empty() && size < 12 + 5 + addresses.size() * 14))
    std::abort();
  return 0;
}
