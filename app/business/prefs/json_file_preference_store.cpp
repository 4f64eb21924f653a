#include "app/business/prefs/json_file_preference_store.h"

#include <cstdio>
#include <utility>

#include "korvix/platform/known_folders.h"
#include "support/json/json.h"

namespace korvix::app {

namespace {

using korvix::ErrorKind;
using korvix::platform::Folder;
using korvix::platform::SystemFolders;

// The members of a JSON object that the store keeps; none when the text is not a JSON object.
std::optional<PreferenceValues> parsePreferences(std::string_view text) {
  korvix::Result<korvix::json::Value> parsed = korvix::json::ParseValue(text);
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
  for (int n = 0; n < 100; ++n) {
    std::string name = n == 0 ? base : base + "-" + std::to_string(n);
    korvix::Error e = dir.RenameNoReplace(fileName, name);
    if (e.ok()) {
      korvix::Error synced = dir.Sync();
      (void)synced;  // the rename happened; a failed flush of the folder only risks ordering
      return name;
    }
    if (e.kind() != ErrorKind::kExists) return e;
  }
  return korvix::Error::New("move aside " + fileName + ": no free name", ErrorKind::kExists);
}

}  // namespace

std::string movedAsidePreferenceName(std::string_view fileName,
                                     std::chrono::system_clock::time_point when) {
  using namespace std::chrono;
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
    return opened.error();
  }

  if (dir) {
    korvix::Result<korvix::platform::FileStatus> info = dir->Stat(options.fileName);
    bool present = true;
    if (!info.ok()) {
      if (info.error().kind() != ErrorKind::kNotFound) return info.error();
      present = false;
    } else if (!info->regular()) {
      return korvix::Error::New(
          "open " + korvix::platform::JoinPath(folder, options.fileName) + ": not a regular file",
          ErrorKind::kInvalidArgument);
    }
    std::optional<PreferenceValues> parsed;
    if (present && info->size <= kMaxFileBytes) {
      korvix::Result<std::string> text = dir->ReadFile(options.fileName, kMaxFileBytes);
      if (!text.ok()) {
        if (text.error().kind() != ErrorKind::kNotFound) return text.error();
        present = false;
      } else {
        parsed = parsePreferences(text.value());
      }
    }
    if (parsed) {
      values = std::move(*parsed);
    } else if (present) {
      korvix::Result<std::string> name = moveAside(*dir, options.fileName, options.now());
      // The damaged file must be kept: if it cannot be moved, it must not be overwritten either.
      if (!name.ok()) return name.error();
      movedAside = std::move(name).value();
    }
  }
  return std::unique_ptr<JsonFilePreferenceStore>(
      new JsonFilePreferenceStore(std::move(folder), std::move(options.fileName), std::move(dir),
                                  std::move(values), std::move(movedAside)));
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
  return dir_->Replace(fileName_, text, 0600).ok();
}

bool JsonFilePreferenceStore::persist(const PreferenceValues& values) {
  const std::string text = serialize(values);
  if (writeOnce(text)) return true;
  // The folder may have been removed or replaced since it was opened: open it again once.
  dir_.reset();
  return writeOnce(text);
}

}  // namespace korvix::app
