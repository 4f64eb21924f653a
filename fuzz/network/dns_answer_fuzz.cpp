// The answer section of a response to our own query: the header and the question come from
// BuildDnsQuery (turned into a response with the input's answer count), so that every input
// reaches the record loop. No crash, and what comes back is a whole number of A records.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "engine_plugin/network/dns_message.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  constexpr std::uint16_t kId = 0x4b58;
  std::vector<std::uint8_t> message = korvix_engine::network::BuildDnsQuery("a.example", kId);
  const std::size_t question_end = message.size();
  // A response (QR set, recursion as asked) with 1..64 answers, most of them sensible.
  message[2] |= 0x80;
  message[3] = static_cast<std::uint8_t>(data[0] & 0x80);  // RA, else no error
  message[6] = 0;
  message[7] = static_cast<std::uint8_t>(1 + (data[1] % 64));
  message.insert(message.end(), data + 2, data + size);
  const auto addresses = korvix_engine::network::ParseDnsAnswer(message, kId, "A.example.");
  // Every address costs at least 15 bytes of the answer section: a name of at least one byte,
  // the fixed fields and four bytes of data.
  if (addresses.size() > 64 || addresses.size() * 15 > message.size() - question_end) std::abort();
  return 0;
}
