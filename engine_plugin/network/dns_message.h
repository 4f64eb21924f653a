// DNS message codec of the physical resolver: the one query it sends (a recursive A query for
// one host name) and a strict reader of the answer. Nothing here throws; a refused answer is an
// empty address list and the resolver moves on to its next server.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvix_engine::network {

// The query bytes for `host` (labels copied as given; one trailing "." adds no empty label).
// Callers pass names already limited to letters, digits, "-" and "." with labels of 1..63 bytes.
std::vector<std::uint8_t> BuildDnsQuery(std::string_view host, std::uint16_t id);

// IPv4 addresses (host byte order, message order, duplicates kept) of the answer section of a
// response to the query for `host` with `expected_id`. Empty when the answer is unusable in any
// way, or when it holds no record of type A and class IN.
std::vector<std::uint32_t> ParseDnsAnswer(std::span<const std::uint8_t> message,
                                          std::uint16_t expected_id, std::string_view host);

// Reads the (possibly compressed) name starting at `pos`. On success `out` holds it in lower
// case with "." between labels and `pos` is just past the name as stored at the start position.
// On failure `pos` is unchanged and `out` holds no meaningful text.
bool DecodeDnsName(std::span<const std::uint8_t> message, std::size_t& pos, std::string& out);

// `text` without its trailing "." characters.
std::string TrimTrailingDots(std::string_view text);

}  // namespace korvix_engine::network
