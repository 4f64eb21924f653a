/*
 * Removes what older versions left on disk and in the preferences, once per installation. The
 * entry point checks the done-flag, purges files, clears preferences and writes the flag, in that
 * order, so an interrupted run starts over and each step must cope with things already gone. File
 * removals go through Purge, which skips empty and missing paths and guards the live support
 * folder; their results are not examined.
 */
#include "app/shell/migration/legacy_migration.h"

#include <array>
#include <string_view>
#include <vector>

#include "korvix/platform/known_folders.h"
#include "support/text/text.h"

namespace korvix::migration {
namespace {

constexpr std::array<std::string_view, 4> kKeptKeys = {"korvix_device_imei", "locale", "theme_mode",
                                                       kMigrationDoneKey};

// Empty parts are skipped, so an empty base would turn "Korvix" into a relative path. Callers
// therefore check the base folder before joining.
std::string Join(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string out;
  for (std::string_view part : {a, b, c}) {
    if (part.empty()) continue;
    out = out.empty() ? std::string(part) : platform::JoinPath(out, part);
  }
  return out;
}

// "C:\Data\Korvix" gives "C:\Data". Without a separator, or with only a leading one, the result is
// empty and the caller skips the rows beside the support folder.
std::string ParentOf(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  if (cut == std::string::npos || cut == 0) return {};
  return path.substr(0, cut);
}

class Purge {
 public:
  Purge(platform::FileTree& files, const LegacyFolders& folders)
      : files_(files), support_(folders.support) {}

  // The live support folder holds the preference file: never remove it, whatever the path.
  bool IsLive(const std::string& path) const {
    return !support_.empty() && files_.SamePath(path, support_);
  }
  // The live check compares this one path, not the folders above it, so a caller must not pass a
  // parent of the support folder.
  void Tree(const std::string& path) {
    if (path.empty() || IsLive(path) || !files_.Exists(path)) return;
    files_.RemoveTree(path);
  }
  void File(const std::string& path) {
    if (path.empty() || !files_.Exists(path)) return;
    files_.RemoveFile(path);
  }
  void EmptyFolder(const std::string& path) {
    if (path.empty() || IsLive(path) || !files_.Exists(path)) return;
    files_.RemoveEmptyFolder(path);
  }

 private:
  platform::FileTree& files_;
  std::string support_;
};

}  // namespace

void purgeWindowsLegacyInstallPaths(platform::FileTree& files, const LegacyFolders& folders) {
  Purge purge(files, folders);
  if (!folders.appData.empty()) {
    for (const char* name : {"com.korvix", "com.korvixvpn"}) {
      purge.Tree(Join(folders.appData, name, "korvix"));
      // Comes after the child's removal, which may have left the folder empty; one that still
      // holds anything else stays.
      purge.EmptyFolder(Join(folders.appData, name));
    }
  }
  // A value of blanks alone counts as unknown; untrimmed, it would pass the check below and be
  // joined into a path.
  std::string program_data(text::TrimAscii(folders.programData));
  if (!program_data.empty()) {
    purge.Tree(Join(program_data, "Korvix"));
    purge.Tree(Join(program_data, "KorvixVPN"));
  }
}

void purgeDesktopLegacyArtifacts(platform::FileTree& files, const LegacyFolders& folders) {
  if (folders.support.empty()) return;  // nothing can be placed without it
  Purge purge(files, folders);
  std::string parent = ParentOf(folders.support);
  if (!parent.empty()) {
    purge.Tree(Join(parent, "korvix-runtime"));
    purge.Tree(Join(parent, "korvix-divorovovu"));
  }
  for (const char* name : {".configs", "configs", ".patched-configs", "geo-assets"}) {
    purge.Tree(Join(folders.support, name));
  }
  purge.File(Join(folders.support, "korvix_desktop_db.sqlite"));
  if (!parent.empty()) purge.File(Join(parent, "korvix_desktop_db.sqlite"));
  purgeWindowsLegacyInstallPaths(files, folders);
}

void clearDesktopPrefsForForcedRelogin(business::PreferenceStore& prefs,
                                       business::MaintenanceWrites& writes) {
  // The names are copied first, so that removing a key cannot disturb the walk over the store's
  // values.
  std::vector<std::string> keys;
  for (const auto& [key, value] : prefs.values()) keys.push_back(key);
  for (const std::string& key : keys) {
    bool kept = false;
    for (std::string_view k : kKeptKeys) kept = kept || key == k;
    // A blocked write throws out of here before the done-flag is set, so the next start tries
    // again. A removal that merely fails is passed over.
    if (!kept) writes.run([&] { return prefs.remove(key); });
  }
}

async::Task<bool> runDesktopLegacyMigrationIfNeeded(MigrationDeps deps) {
  if (deps.prefs.getBool(kMigrationDoneKey).value_or(false)) co_return false;
  purgeDesktopLegacyArtifacts(deps.files, deps.folders);
  clearDesktopPrefsForForcedRelogin(deps.prefs, deps.writes);
  // Written last: when it cannot be saved, the next start runs the whole migration again.
  deps.writes.run([&] { return deps.prefs.setBool(kMigrationDoneKey, true); });
  co_return true;
}

}  // namespace korvix::migration
