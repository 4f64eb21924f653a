// Bounds of the service's values that the app keeps in its preferences. Each has a cap of its
// own, far below the preference file's limit, so that no answer of the service (broken or
// hostile) can fill the file and leave the user's own settings unsaved.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace korvix::business::stored_bounds {

// The last node: its key (a longer one is not stored: a cut key names another node), title,
// place names and flag address (a longer address is dropped, since a cut one is wrong).
inline constexpr std::size_t kNodeKeyBytes = 256;
inline constexpr std::size_t kNodeTitleBytes = 256;
inline constexpr std::size_t kNodePlaceBytes = 128;
inline constexpr std::size_t kNodeIconBytes = 2048;
// The support contact of the last guest session.
inline constexpr std::size_t kContactBytes = 320;
// The session token: a longer one is not stored.
inline constexpr std::size_t kTokenBytes = 8192;
// The signed-in user kept for the next start: each text of it.
inline constexpr std::size_t kUserTextBytes = 256;

// `text` cut to at most `maxBytes` bytes, at a UTF-8 character boundary.
std::string cutUtf8(std::string_view text, std::size_t maxBytes);

}  // namespace korvix::business::stored_bounds
