// The helper's recent log lines, kept in memory in a ring of at most 24,576 bytes so that the app
// can fetch them with the status command. Lines are sanitised before they are stored: URLs are
// cut down to host and port, UUIDs, key-value secrets, Base64 runs, JSON members named as
// secrets and every secret of the share links and proxy-core configurations seen so far are
// replaced, and structured, oversized or over-secreted lines are replaced whole. A full-debug
// window keeps structured and over-secreted lines whole, but share links, UUIDs, tokens, secret
// JSON members and registered secrets are redacted in every mode, and oversized lines are never
// scanned. Nothing is written to a file.
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvix::diagnostics {

inline constexpr std::size_t kRingBytes = 24576;
inline constexpr std::size_t kPieceBytes = 4096;
inline constexpr std::size_t kOversizeBytes = 65536;
inline constexpr std::size_t kMaxSecrets = 1024;
inline constexpr std::size_t kMaxSecretBytes = 65536;

using WallClock = std::function<std::chrono::system_clock::time_point()>;

class Ring {
 public:
  // `clock` gives the time stamp of each entry (the system clock when empty).
  explicit Ring(WallClock clock = {});
  Ring(const Ring&) = delete;
  Ring& operator=(const Ring&) = delete;

  // Opens a new window: sets the mode, sets the session label to "unknown" and empties the ring.
  // The secret registry and its overflow state are kept.
  void Begin(bool full_debug);
  // Names the session: `label` when it is 1 to 128 characters of A-Z a-z 0-9 . _ : -, else
  // "unknown".
  void SetOwner(std::string_view label);
  // Adds the secret values of a proxy-core JSON configuration to the registry. A text that does
  // not decode registers nothing.
  void RegisterConfig(std::string_view config_json);
  // Registers the secrets of a share link (or of whatever text came in its place: a Base64
  // subscription, a link of another scheme) before any line about it is written, and returns
  // what a line may say of it: "host:port" of a link whose authority is plain, else a fixed
  // redaction. Later lines that repeat the link show that same text.
  std::string RegisterShareLink(std::string_view link);
  // Sanitises (see above), normalises and appends one or more entries "time source text".
  void Write(std::string_view source, std::string_view text);
  // The snapshot text for the status command.
  std::string SnapshotFor(bool full_debug) const;
  // The snapshot in standard padded Base64, as the status reply carries it.
  std::string SnapshotBase64For(bool full_debug) const;

  // The sanitiser for texts that leave the helper by other ways than the ring (error texts of
  // the proxy core passed on to the app), whatever the window's mode: every rule except the
  // whole-line replacement of structured text, which would leave an error saying nothing.
  std::string Sanitize(std::string_view text) const;

  // For tests and benchmarks: the stored entries, oldest first, and the sum of (length + 1).
  std::vector<std::string> Entries() const;
  std::size_t UsedBytes() const;
  bool SecretOverflow() const;
  std::string SessionLabel() const;

 private:
  std::string SanitizeLocked(std::string_view text, bool whole_line_rules) const;
  void AppendLocked(std::string_view source, std::string_view text);
  // False when a text could not be registered (the overflow flag is then set).
  bool AddSecretsLocked(const std::vector<std::string>& found);

  WallClock clock_;
  mutable std::mutex mu_;
  bool full_debug_ = false;
  std::string label_;
  std::deque<std::string> entries_;  // oldest first
  std::size_t used_ = 0;             // sum of (entry length + 1)
  std::set<std::string> secrets_;
  std::size_t secret_bytes_ = 0;
  // Registered secrets by their first byte, longest first, so that a scan tries the longest
  // secret that starts at each position.
  std::unordered_map<unsigned char, std::vector<std::string>> by_first_byte_;
  bool overflow_ = false;
  // Registered share links and what a line shows in their place, longest first.
  std::vector<std::pair<std::string, std::string>> link_summaries_;
};

// The one ring of the process (never destroyed, so that late writers at exit stay safe).
Ring& Default();

// The package's operations on the process-wide ring.
void Begin(bool full_debug);
void SetOwner(std::string_view label);
void RegisterConfig(std::string_view config_json);
std::string RegisterShareLink(std::string_view link);
void Write(std::string_view source, std::string_view text);
std::string SnapshotFor(bool full_debug);
std::string SnapshotBase64For(bool full_debug);

}  // namespace korvix::diagnostics
