// The node URL envelope key of this build, compiled from the build setting (never kept in the
// repository). Only the envelope decryption reads it.
#pragma once

#include <cstdint>
#include <span>

namespace korvix::business::detail {

std::span<const std::uint8_t, 32> nodeUrlEnvelopeKey();

}  // namespace korvix::business::detail
