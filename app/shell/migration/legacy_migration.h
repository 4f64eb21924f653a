// The one-time clean-up of what earlier desktop versions left behind: their runtime, configuration
// folders, geo assets and database, and every preference but the device id, the language, the
// theme and the done-flag. The user then signs in again on a clean state.
#pragma once

#include <string>

#include "app/async/task.h"
#include "app/business/prefs/maintenance_writes.h"
#include "app/business/prefs/preference_store.h"
#include "korvix/platform/file_tree.h"

namespace korvix::migration {

inline constexpr char kMigrationDoneKey[] = "desktop_core_migration_v1";

struct LegacyFolders {
  std::string support;      // this version's application-support folder; "" when unknown
  std::string appData;      // the user's roaming application-data folder; "" when unknown
  std::string programData;  // the machine-wide data folder; "" when unknown
};

struct MigrationDeps {
  business::PreferenceStore& prefs;
  business::MaintenanceWrites& writes;
  platform::FileTree& files;
  LegacyFolders folders;
};

// True when the migration ran now; false when it had already run. Fails only when preference
// writes are blocked.
async::Task<bool> runDesktopLegacyMigrationIfNeeded(MigrationDeps deps);

// The removals alone; never fails. The live support folder (and with it the preference file) is
// never removed, whatever name an old version gave it.
void purgeDesktopLegacyArtifacts(platform::FileTree& files, const LegacyFolders& folders);
void purgeWindowsLegacyInstallPaths(platform::FileTree& files, const LegacyFolders& folders);
// Removes every preference but the four kept ones.
void clearDesktopPrefsForForcedRelogin(business::PreferenceStore& prefs,
                                       business::MaintenanceWrites& writes);

}  // namespace korvix::migration
