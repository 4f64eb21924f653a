/*
 * Redacts log lines, keeps the recent ones in memory and joins them into one text on request.
 * Secrets come in first, from configurations and share links; Write then passes a line through
 * SanitizeLocked, cuts it into pieces and appends them, dropping the oldest entries above the byte
 * limit. Stored entries are not sanitised again, so a secret must be registered before a line that
 * holds it is written. One mutex guards the mode, the label, the entries and the registry, and the
 * free functions at the end forward to a single process-wide ring.
 */
#include "engine_helper/diagnostics/diagnostics.h"

#include <algorithm>
#include <array>

#include "engine_helper/diagnostics/links.h"
#include "engine_helper/diagnostics/scan.h"
#include "support/base64/base64.h"
#include "support/text/text.h"
#include "support/time/time.h"

namespace korvix::diagnostics {
namespace {

constexpr std::string_view kRefusal =
    "engine-diagnostics mode=sanitized\n"
    "previous full-debug window omitted; reconnect to collect sanitized diagnostics";

// The label is put at the end of a snapshot without escaping, so blanks, line breaks and non-ASCII
// bytes are refused to keep that last line a single token.
bool ValidLabel(std::string_view label) {
  if (label.empty() || label.size() > 128) return false;
  for (char c : label) {
    bool ok = text::IsAsciiAlnum(c) || c == '.' || c == '_' || c == ':' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// URLs are cut down to what tells a reader where a connection went: host and port.
std::string UrlReplacement(std::string_view url) { return links::Summary(url); }

// Encoded text shorter than this is too short to carry a link or a key.
constexpr std::size_t kBase64MinRun = 24;

bool IsSecretJsonMember(std::string_view name) {
  return links::IsSecretMemberName(name) || scan::IsSecretKey(name);
}

}  // namespace

Ring::Ring(WallClock clock) : clock_(std::move(clock)) {
  if (!clock_) clock_ = [] { return std::chrono::system_clock::now(); };
}

void Ring::Begin(bool full_debug) {
  std::lock_guard lock(mu_);
  full_debug_ = full_debug;
  label_ = "unknown";
  // Lines that a full-debug window kept whole must not show up in a sanitized window opened after
  // it, so the entries go whenever the mode is set.
  entries_.clear();
  used_ = 0;
}

void Ring::SetOwner(std::string_view label) {
  std::lock_guard lock(mu_);
  label_ = ValidLabel(label) ? std::string(label) : "unknown";
}

void Ring::RegisterConfig(std::string_view config_json) {
  // Parsing runs before the lock is taken, so a large configuration does not hold up threads that
  // write lines.
  std::vector<std::string> found = links::JsonSecrets(config_json);
  std::lock_guard lock(mu_);
  AddSecretsLocked(found);
}

std::string Ring::RegisterShareLink(std::string_view link) {
  std::vector<std::string> found = links::SecretsOf(link);
  std::string trimmed(link);
  // Only the tail is trimmed. A link with a leading blank fails Split, whose scheme must start
  // with a letter, and is then summarised as "[redacted]".
  while (!trimmed.empty() && (trimmed.back() == ' ' || trimmed.back() == '\r' ||
                              trimmed.back() == '\t' || trimmed.back() == '\n')) {
    trimmed.pop_back();
  }
  const bool is_link = links::Split(trimmed).has_value();
  std::string summary = is_link ? links::Summary(trimmed) : "[redacted]";
  std::lock_guard lock(mu_);
  if (AddSecretsLocked(found) && is_link) {
    // A line that repeats the link shows what the start line showed, whatever it holds.
    for (const std::string& s : found) {
      if (s.find("://") == std::string::npos) continue;
      bool known = false;
      for (const auto& [text, shown] : link_summaries_) known = known || text == s;
      if (!known) link_summaries_.emplace_back(s, links::Summary(s));
    }
    // Order matters when one link is the beginning of another: replacing the shorter one first
    // would leave the tail of the longer one in the line.
    std::stable_sort(link_summaries_.begin(), link_summaries_.end(),
                     [](const auto& a, const auto& b) { return a.first.size() > b.first.size(); });
  }
  return summary;
}

bool Ring::AddSecretsLocked(const std::vector<std::string>& found) {
  bool added = false;
  bool all = true;
  for (const std::string& text : found) {
    // A text that is already known is skipped without counting as a failure, so registering the
    // same link twice still returns true.
    if (text.empty() || secrets_.count(text) != 0) continue;
    // Both limits are tested before the insert, so neither is exceeded: the 1,025th distinct text
    // fails, and so does a 1-byte text once 65,536 bytes are held. The loop goes on, because a
    // shorter text may still fit.
    if (secrets_.size() >= kMaxSecrets || secret_bytes_ + text.size() > kMaxSecretBytes) {
      overflow_ = true;
      all = false;
      continue;
    }
    secrets_.insert(text);
    secret_bytes_ += text.size();
    added = true;
  }
  if (added) {
    // The index is rebuilt from the whole set, which keeps each list sorted by length. Reading
    // s[0] is valid because empty texts never enter the set.
    by_first_byte_.clear();
    for (const std::string& s : secrets_) by_first_byte_[uint8_t(s[0])].push_back(s);
    for (auto& [first, list] : by_first_byte_) {
      std::stable_sort(list.begin(), list.end(), [](const std::string& a, const std::string& b) {
        return a.size() > b.size();
      });
    }
  }
  return all;
}

// Needs mu_ held. The whole-line rules come first and return a fixed text; otherwise the
// replacements run one after another, each on the output of the one before.
std::string Ring::SanitizeLocked(std::string_view text, bool whole_line_rules) const {
  if (whole_line_rules && overflow_) return "[redacted-secret-capacity]";
  // Texts this long are never run through the scanners, in any mode.
  if (text.size() > kOversizeBytes) return "[redacted-oversize-log]";
  if (whole_line_rules && text.find_first_of("{}") != std::string_view::npos) {
    return "[redacted-structured-log]";
  }
  // A registered link is taken whole, whatever characters it holds, before the URL rule could
  // stop inside it at a quote or a blank.
  std::string out(text);
  for (const auto& [link, shown] : link_summaries_) {
    // The search resumes behind the inserted text, so a replacement is not scanned again for the
    // same link.
    for (std::size_t at = out.find(link); at != std::string::npos;
         at = out.find(link, at + shown.size())) {
      out.replace(at, link.size(), shown);
    }
  }
  // URLs go before single secrets, so that a link is cut to its host while its user part is still
  // intact. JSON members go before UUIDs, which is why an "id" member shows "[redacted]" and not
  // "[redacted-id]".
  out = scan::ReplaceUrls(out, UrlReplacement);
  out = scan::ReplaceSecrets(out, by_first_byte_, "[redacted]");
  out = scan::ReplaceJsonSecretMembers(out, IsSecretJsonMember, "[redacted]");
  out = scan::ReplaceUuids(out, "[redacted-id]");
  out = scan::ReplaceBase64Runs(out, kBase64MinRun, "[redacted-base64]");
  out = scan::ReplaceKeyValues(out, "[redacted-secret]");
  return out;
}

std::string Ring::Sanitize(std::string_view text) const {
  std::lock_guard lock(mu_);
  // Tested here because passing false for the whole-line rules also turns off the overflow test in
  // SanitizeLocked.
  if (overflow_) return "[redacted-secret-capacity]";
  return SanitizeLocked(text, /*whole_line_rules=*/false);
}

void Ring::Write(std::string_view source, std::string_view text) {
  std::lock_guard lock(mu_);
  // A full-debug window keeps lines whole, but still never keeps a share link, a UUID, a token
  // or a registered secret.
  std::string clean = SanitizeLocked(text, /*whole_line_rules=*/!full_debug_);
  // Escaping can lengthen the text, as a CR LF pair grows from 2 bytes to 4, so the size limit
  // below is applied afterwards.
  clean = scan::EscapeLineBreaks(scan::ToValidUtf8(clean, "?"));
  if (clean.size() > kRingBytes) {
    clean = "[earlier content omitted]" + clean.substr(clean.size() - kRingBytes);
  }
  std::string_view rest = clean;
  while (rest.size() > kPieceBytes) {
    // Bytes of the form 10xxxxxx continue a UTF-8 character. If a 2-byte character covers offsets
    // 4095 and 4096, the cut moves back to 4095 and the character opens the next piece.
    std::size_t i = kPieceBytes;
    while (i > 0 && (uint8_t(rest[i]) & 0xC0) == 0x80) --i;
    if (i == 0) i = kPieceBytes;  // no character start in reach: cut anyway, never loop
    AppendLocked(source, rest.substr(0, i));
    rest.remove_prefix(i);
  }
  AppendLocked(source, rest);
}

void Ring::AppendLocked(std::string_view source, std::string_view text) {
  std::string entry = timefmt::FormatRfc3339Nano(clock_());
  entry += ' ';
  entry += source;
  entry += ' ';
  entry += text;
  // The extra byte stands for the line break that joins entries in a snapshot, so the limit covers
  // the joined text. The same amount is subtracted when an entry is dropped.
  used_ += entry.size() + 1;
  entries_.push_back(std::move(entry));
  while (used_ > kRingBytes && !entries_.empty()) {
    used_ -= entries_.front().size() + 1;
    entries_.pop_front();
  }
}

std::string Ring::SnapshotFor(bool full_debug) const {
  std::lock_guard lock(mu_);
  // A sanitized request gets no line of a full-debug window, since those entries were stored under
  // looser rules and are not redacted again on reading.
  if (full_debug_ && !full_debug) return std::string(kRefusal);
  std::string_view mode = (full_debug && full_debug_) ? "full-debug" : "sanitized";
  std::string joined;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    if (i > 0) joined += '\n';
    joined += entries_[i];
  }
  if (joined.size() > kRingBytes) joined.erase(0, joined.size() - kRingBytes);
  std::string out = "engine-diagnostics mode=";
  out += mode;
  out += '\n';
  out += scan::ToValidUtf8(joined, "?");
  out += "\nengine-session=";
  out += label_;
  return out;
}

std::string Ring::SnapshotBase64For(bool full_debug) const {
  return base64::Std().Encode(SnapshotFor(full_debug));
}

std::vector<std::string> Ring::Entries() const {
  std::lock_guard lock(mu_);
  return {entries_.begin(), entries_.end()};
}

std::size_t Ring::UsedBytes() const {
  std::lock_guard lock(mu_);
  return used_;
}

bool Ring::SecretOverflow() const {
  std::lock_guard lock(mu_);
  return overflow_;
}

std::string Ring::SessionLabel() const {
  std::lock_guard lock(mu_);
  return label_;
}

Ring& Default() {
  // Initialisation of a function-local static is thread-safe, so threads that make the first call
  // together get the same ring.
  static Ring* ring = new Ring();
  return *ring;
}

void Begin(bool full_debug) { Default().Begin(full_debug); }
void SetOwner(std::string_view label) { Default().SetOwner(label); }
void RegisterConfig(std::string_view config_json) { Default().RegisterConfig(config_json); }
std::string RegisterShareLink(std::string_view link) { return Default().RegisterShareLink(link); }
void Write(std::string_view source, std::string_view text) { Default().Write(source, text); }
std::string SnapshotFor(bool full_debug) { return Default().SnapshotFor(full_debug); }
std::string SnapshotBase64For(bool full_debug) { return Default().SnapshotBase64For(full_debug); }

}  // namespace korvix::diagnostics
