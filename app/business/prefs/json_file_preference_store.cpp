/*
 * Keeps the preference map in memory and mirrors it to one JSON file. Opening looks at the file,
 * reads it and parses it strictly; when that fails, a tolerant scanner collects the leading
 * members, the file is renamed aside, and the collected values are written back as a new file.
 * Later writes arrive from the base class, which first asks `admits` and then calls `persist`, so
 * the size limit is measured on the text that is written. The folder handle may be null or dropped
 * after a failed write, and `writeOnce` opens it again when needed.
 */
#include "app/business/prefs/json_file_preference_store.h"

#include <cstdio>
#include <utility>

#include "korvix/platform/known_folders.h"
#include "support/json/json.h"

namespace korvix::business {

namespace {

using korvix::ErrorKind;
using korvix::platform::Folder;
using korvix::platform::SystemFolders;

// The members of a JSON object that the store keeps; none when the text is not a JSON object.
std::optional<PreferenceValues> parsePreferences(std::string_view text) {
  korvix::Result<korvix::json::Value> parsed = korvix::json::ParseValue(text);
  // Valid JSON that is not an object, such as `[1, 2]`, also gives none, so open treats it as
  // damaged.
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  PreferenceValues values;
  for (const korvix::json::Value::Member& m : parsed->members()) {
    const korvix::json::Value& v = m.second;
    if (v.is_string()) {
      values.insert_or_assign(m.first, PreferenceValue(v.text()));
    } else if (v.kind() == korvix::json::Value::Kind::kBool) {
      values.insert_or_assign(m.first, PreferenceValue(v.boolean()));
    } else {
      // Another type under a key (last one wins) leaves no value.
      values.erase(m.first);
    }
  }
  return values;
}

// The end of the JSON string that opens at `at` (one past its closing quote), or npos.
std::size_t stringEnd(std::string_view text, std::size_t at) {
  // The scan starts after the opening quote. For `"a\"b"` at 0 the backslash at 2 makes it skip
  // the quote at 3, and the quote at 5 gives 6. A backslash as the last character moves i past the
  // end, which gives npos.
  for (std::size_t i = at + 1; i < text.size(); ++i) {
    if (text[i] == '\\') {
      ++i;
    } else if (text[i] == '"') {
      return i + 1;
    }
  }
  return std::string_view::npos;
}

// The end of the JSON value that starts at `at` (not a string), scanned by its brackets; npos
// when the text ends first.
std::size_t valueEnd(std::string_view text, std::size_t at) {
  int depth = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      // A string is skipped as a whole so that brackets inside it do not count. stringEnd gives
      // one past the closing quote, and the loop adds one again, hence the step back.
      i = stringEnd(text, i);
      if (i == std::string_view::npos) return i;
      --i;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // A closing bracket at depth 0 belongs to the enclosing object, so it is left for the
      // caller: `5}` ends at 1.
      if (depth == 0) return i;
      // For `[1, {"x": "]"}]` the depth goes 1, 2, 1, 0; the quoted bracket is skipped and the
      // result is 15, one past the last bracket.
      if (--depth == 0) return i + 1;
    } else if (c == ',' && depth == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Returns text.size() when only space is left, so callers must check the bound before they index.
std::size_t skipSpace(std::string_view text, std::size_t i) {
  while (i < text.size() &&
         (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) {
    ++i;
  }
  return i;
}

std::optional<std::string> decodeString(std::string_view quoted) {
  korvix::Result<korvix::json::Value> v = korvix::json::ParseValue(quoted);
  if (!v.ok() || !v->is_string()) return std::nullopt;
  return v->text();
}

// admits, persist and salvagePreferences share this function, so the length they compare with the
// limit includes the escapes, quotes and commas that reach the disk.
std::string serialize(const PreferenceValues& values) {
  korvix::json::Tree tree = korvix::json::Tree::object();
  for (const auto& [key, value] : values) {
    if (const auto* s = std::get_if<std::string>(&value)) {
      tree[key] = *s;
    } else {
      tree[key] = std::get<bool>(value);
    }
  }
  // A tree of texts and booleans always marshals.
  return korvix::json::Marshal(tree).value();
}

// Renames the damaged file aside under a name that does not exist yet.
korvix::Result<std::string> moveAside(Folder& dir, const std::string& fileName,
                                      std::chrono::system_clock::time_point now) {
  const std::string base = movedAsidePreferenceName(fileName, now);
  // Tries the plain name first, then the suffixes -1 to -99, so files damaged within the same
  // second keep separate names.
  for (int n = 0; n < 100; ++n) {
    std::string name = n == 0 ? base : base + "-" + std::to_string(n);
    korvix::Error e = dir.RenameNoReplace(fileName, name);
    if (e.ok()) {
      korvix::Error synced = dir.Sync();
      (void)synced;  // the rename happened; a failed flush of the folder only risks ordering
      return name;
    }
    // Only a taken name is worth another try; any other error would not be cured by a new suffix
    // and goes back to the caller.
    if (e.kind() != ErrorKind::kExists) return e;
  }
  return korvix::Error::New("move aside " + fileName + ": no free name", ErrorKind::kExists);
}

// Shared by open, which attaches it as a cause, and by isNotRegularPreferenceFile, which looks for
// it.
const korvix::Error& notRegularFile() {
  static const korvix::Error e = korvix::Error::Sentinel("not a regular file");
  return e;
}

}  // namespace

bool isNotRegularPreferenceFile(const korvix::Error& error) { return error.Is(notRegularFile()); }

// Walks key, colon, value and comma by hand, because the strict parser gives nothing at all for a
// broken text. Any departure from that pattern ends the walk and returns what was gathered so far.
// In `{"a": "x", "n": [1], "t": "da` the text `a` is kept, `n` is stepped over, and `t` stops the
// walk because its string never closes.
PreferenceValues salvagePreferences(std::string_view text, std::size_t maxBytes) {
  PreferenceValues values;
  std::size_t i = skipSpace(text, 0);
  if (i >= text.size() || text[i] != '{') return values;
  ++i;
  while (true) {
    i = skipSpace(text, i);
    if (i >= text.size() || text[i] != '"') break;
    const std::size_t keyEnd = stringEnd(text, i);
    if (keyEnd == std::string_view::npos) break;
    std::optional<std::string> key = decodeString(text.substr(i, keyEnd - i));
    if (!key) break;
    i = skipSpace(text, keyEnd);
    if (i >= text.size() || text[i] != ':') break;
    i = skipSpace(text, i + 1);
    if (i >= text.size()) break;
    std::optional<PreferenceValue> value;
    std::size_t end;
    if (text[i] == '"') {
      end = stringEnd(text, i);
      if (end == std::string_view::npos) break;
      std::optional<std::string> decoded = decodeString(text.substr(i, end - i));
      if (!decoded) break;
      value = PreferenceValue(std::move(*decoded));
    } else if (text.substr(i, 4) == "true") {
      end = i + 4;
      value = PreferenceValue(true);
    } else if (text.substr(i, 5) == "false") {
      end = i + 5;
      value = PreferenceValue(false);
    } else {
      end = valueEnd(text, i);
      // An end equal to the start means there is no value, as with a comma or brace right after
      // the colon.
      if (end == std::string_view::npos || end == i) break;
    }
    if (value) {
      // The candidate map is built and measured before it replaces the current one. A member that
      // is too large is dropped while the walk goes on, so smaller members after it can still be
      // kept.
      PreferenceValues next = values;
      next.insert_or_assign(*key, std::move(*value));
      // A value that would make the file unreadable again is left out.
      if (serialize(next).size() <= maxBytes) values = std::move(next);
    } else {
      // Same rule as parsePreferences: a later member of another type removes an earlier text or
      // boolean under that key.
      values.erase(*key);
    }
    i = skipSpace(text, end);
    // The member is already stored here, so the last complete one counts even when the closing
    // brace is missing.
    if (i < text.size() && text[i] == ',') {
      ++i;
      continue;
    }
    break;
  }
  return values;
}

std::string movedAsidePreferenceName(std::string_view fileName,
                                     std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
  // Rounding down to the second and then to the day leaves a time within that day: 07:33:05.9
  // becomes `T073305Z`. With a four-digit year the stamp has 16 characters, which fits the buffer
  // with its terminator.
  auto secs = floor<seconds>(when);
  auto day = floor<days>(secs);
  year_month_day ymd{day};
  hh_mm_ss<seconds> hms{secs - day};
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                static_cast<int>(hms.seconds().count()));
  return std::string(fileName) + ".unreadable-" + stamp;
}

korvix::Result<std::unique_ptr<JsonFilePreferenceStore>> JsonFilePreferenceStore::open(
    std::string folder) {
  return open(std::move(folder), Options());
}

korvix::Result<std::unique_ptr<JsonFilePreferenceStore>> JsonFilePreferenceStore::open(
    std::string folder, Options options) {
  if (!korvix::platform::IsPlainFileName(options.fileName)) {
    return korvix::Error::New("preference file name is not a single name",
                              ErrorKind::kInvalidArgument);
  }
  // A folder that cannot be created now leaves the store empty; writes try again.
  korvix::Error made = SystemFolders().MakeFolders(folder, 0700);
  (void)made;

  std::unique_ptr<Folder> dir;
  PreferenceValues values;
  std::string movedAside;
  korvix::Result<std::unique_ptr<Folder>> opened = SystemFolders().Open(folder);
  if (opened.ok()) {
    dir = std::move(opened).value();
  } else if (opened.error().kind() != ErrorKind::kNotFound) {
    // Any failure other than a missing folder ends the open, since a file may be there unseen and
    // a later write would replace it.
    return opened.error();
  }

  if (dir) {
    korvix::Result<korvix::platform::FileStatus> info = dir->Stat(options.fileName);
    bool present = true;
    if (!info.ok()) {
      if (info.error().kind() != ErrorKind::kNotFound) return info.error();
      present = false;
    } else if (!info->regular()) {
      return korvix::Error::WithCause(
          "open " + korvix::platform::JoinPath(folder, options.fileName) + ": not a regular file",
          notRegularFile());
    }
    std::optional<PreferenceValues> parsed;
    std::optional<PreferenceValues> salvaged;
    if (present) {
      // A file above 64 MiB is not read. An empty text stands in for it, which neither parses nor
      // yields members, so the file is moved aside and the store starts empty.
      korvix::Result<std::string> text = info->size <= kMaxSalvageBytes
                                             ? dir->ReadFile(options.fileName, kMaxSalvageBytes)
                                             : korvix::Result<std::string>(std::string());
      if (!text.ok()) {
        // The file vanished after the status was taken, which counts as absent.
        if (text.error().kind() == ErrorKind::kNotFound) {
          present = false;
        } else if (text.error().kind() == ErrorKind::kIsLink ||
                   text.error().kind() == ErrorKind::kInvalidArgument) {
          // Replaced by something else between the look and the read.
          return korvix::Error::WithCause(text.error().message(), notRegularFile());
        } else {
          return text.error();
        }
      } else if (text->size() <= kMaxFileBytes) {
        parsed = parsePreferences(text.value());
      }
      if (present && !parsed) salvaged = salvagePreferences(text.ok() ? *text : "", kMaxFileBytes);
    }
    if (parsed) {
      values = std::move(*parsed);
    } else if (present) {
      // The rename comes before any write, because persist replaces whatever bears the file's
      // name.
      korvix::Result<std::string> name = moveAside(*dir, options.fileName, options.now());
      // The damaged file must be kept: if it cannot be moved, it must not be overwritten either.
      if (!name.ok()) return name.error();
      movedAside = std::move(name).value();
      if (salvaged) values = std::move(*salvaged);
    }
  }
  // Counted now because both the values and the name are moved into the store below.
  const std::size_t kept = movedAside.empty() ? 0 : values.size();
  std::unique_ptr<JsonFilePreferenceStore> store(
      new JsonFilePreferenceStore(std::move(folder), std::move(options.fileName), std::move(dir),
                                  std::move(values), std::move(movedAside)));
  store->keptFromDamaged_ = kept;
  // What was kept of a damaged file becomes the file again; a failure leaves it for the next
  // write.
  if (kept > 0) (void)store->persist(store->values());
  return store;
}

JsonFilePreferenceStore::JsonFilePreferenceStore(std::string folder, std::string fileName,
                                                 std::unique_ptr<Folder> dir,
                                                 PreferenceValues values, std::string movedAside)
    : PreferenceStore(std::move(values)),
      folder_(std::move(folder)),
      fileName_(std::move(fileName)),
      dir_(std::move(dir)),
      movedAside_(std::move(movedAside)) {}

bool JsonFilePreferenceStore::writeOnce(const std::string& text) {
  if (!dir_) {
    korvix::Error made = SystemFolders().MakeFolders(folder_, 0700);
    (void)made;
    korvix::Result<std::unique_ptr<Folder>> opened = SystemFolders().Open(folder_);
    if (!opened.ok()) return false;
    dir_ = std::move(opened).value();
  }
  korvix::Error e = dir_->Replace(fileName_, text, 0600);
  if (e.ok()) return true;
  // Kept for the base class, which reads it through lastFailure after persist answers false. When
  // persist tries twice, a failed second replace overwrites the kind recorded by the first.
  lastFailure_ = e.kind() == ErrorKind::kExhausted ? PreferenceWriteFailure::diskFull
                                                   : PreferenceWriteFailure::other;
  return false;
}

// The limit is inclusive, as in open: a text of exactly 8,388,608 bytes is written and is parsed
// again at the next start.
bool JsonFilePreferenceStore::admits(const PreferenceValues& values) const {
  return serialize(values).size() <= kMaxFileBytes;
}

// The first failure drops the folder handle, so the second writeOnce creates and opens the folder
// by its path. The text is built once, and the second result is final.
bool JsonFilePreferenceStore::persist(const PreferenceValues& values) {
  const std::string text = serialize(values);
  if (writeOnce(text)) return true;
  // The folder may have been removed or replaced since it was opened: open it again once.
  dir_.reset();
  return writeOnce(text);
}

}  // namespace korvix::business
