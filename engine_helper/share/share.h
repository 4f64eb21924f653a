// Share-link conversion: turns share text into the outbound list of the proxy core's JSON
// configuration, {"outbounds": [...]}.
//
// Accepted forms: share links one per line (vless, vmess, socks, ss, trojan, hysteria2/hy2),
// a JSON object with an "outbounds" array, Base64 of either (standard or URL-safe, padded or
// not), and an age-armored text holding any of these (decrypted with the given age key).
// Every candidate must build in the proxy core (CoreChecks), is reduced to a fixed set of
// members (projection.h) and must still build after that.
//
// Errors are always one of the fixed texts below (never the input, never a link or a key):
//   "missing age secret key", "invalid or unsupported age secret key",
//   "unable to decrypt age subscription", "malformed age armor",
//   "decrypted subscription exceeds the 16 MiB size limit",
//   "decrypted subscription is unsupported", "invalid share JSON outbounds",
//   "unsupported share format", "no valid outbound found", and "outbound checks timed out"
//   when the core's checks together ran past their budget.
//
// Stateless; safe to call from several threads at once (provided `core` is).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>

#include "engine_helper/share/core_checks.h"
#include "support/error/error.h"

namespace korvix::share {

// The plaintext bound of an age-encrypted subscription (16 MiB).
inline constexpr std::size_t kMaxDecryptedBytes = 16u * 1024u * 1024u;

// How much of the core one conversion may use. Every core check is a run of the core, so a
// caller inside a deadline bounds them.
struct ConvertOptions {
  // Conversion ends after this many outbounds; those after them are never checked. The engine
  // keeps only the first one.
  std::size_t max_outbounds = std::numeric_limits<std::size_t>::max();
  // How long the core checks of this conversion may take together (unbounded when empty).
  // Running out fails the conversion with "outbound checks timed out".
  std::optional<std::chrono::milliseconds> checks_budget;
  // The clock the budget runs on (the steady clock when empty).
  std::function<std::chrono::steady_clock::time_point()> now;
};

// Converts share text (UTF-8) into the JSON document {"outbounds": [...]} (compact, members
// sorted, Go's escaping). The first element is the first convertible link of the text.
// `age_key` is only used for age-armored text; pass "" otherwise. The core checks each distinct
// outbound text once: a candidate, then its projection when that reads differently; candidates
// the projection refuses are not checked at all.
Result<std::string> ConvertShareLinksToXrayJson(std::string_view text, std::string_view age_key,
                                                const CoreChecks& core,
                                                const ConvertOptions& options = {});

// Every CR LF pair replaced by LF.
std::string FixWindowsReturn(std::string_view text);

}  // namespace korvix::share
