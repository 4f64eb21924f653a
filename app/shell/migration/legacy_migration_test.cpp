/*
 * Runs the migration against a fake file tree and a fake preference store, and once the file
 * removals alone against a real temporary folder. Rig holds the fakes and Windows-style folders; a
 * test fills the preference file, opens the store again and calls Run. The cases cover a migration
 * already done, a full run, blank folder names, blocked writes and links inside a purged folder.
 */
#include "app/shell/migration/legacy_migration.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/async/testing.h"
#include "app/business/prefs/fake_preference_store.h"
#include "korvix/platform/fake/file_tree.h"
#include "tests/support/temp_folder.h"

namespace korvix::migration {
namespace {

using Kind = platform::fake::FakeFileTree::Kind;

// The support folder differs from the old com.korvixvpn\korvix only by the case of its last part,
// which is what puts the live-folder guard to the test. The file is declared before the store
// opened on it, so it is destroyed after it.
struct Rig {
  async::VirtualExecutor loop;
  business::FakePreferenceFile file;
  std::unique_ptr<business::FakePreferenceStore> prefs;
  business::MaintenanceWrites writes;
  platform::fake::FakeFileTree files;
  LegacyFolders folders{"C:\\Users\\u\\AppData\\Roaming\\com.korvixvpn\\Korvix",
                        "C:\\Users\\u\\AppData\\Roaming", "C:\\ProgramData"};
  Rig() { prefs = std::move(business::FakePreferenceStore::open(file).value()); }
  bool Run() {
    return async::runToCompletion(
        loop, runDesktopLegacyMigrationIfNeeded({*prefs, writes, files, folders}));
  }
};

TEST(LegacyMigration, DoneFlagMeansNothingHappens) {
  Rig r;
  r.file.values[kMigrationDoneKey] = true;
  r.file.values["last_node_summary"] = std::string("x");
  // The constructor opened the store on an empty file; opening it again makes the store see the
  // values just set.
  r.prefs = std::move(business::FakePreferenceStore::open(r.file).value());
  EXPECT_FALSE(r.Run());
  // The flag is checked before anything else, so not a single call reaches the file tree.
  EXPECT_EQ(r.files.calls, 0);
  EXPECT_TRUE(r.prefs->containsKey("last_node_summary"));
}

TEST(LegacyMigration, KeepsFourKeysAndRemovesTheRows) {
  Rig r;
  // Makes the old name "korvix" and the live "Korvix" the same folder, so only the guard keeps the
  // live one from being purged.
  r.files.case_insensitive = true;
  r.file.values = {{"korvix.auth.session", std::string("s")},
                   {"last_node_summary", std::string("n")},
                   {"proxy_mode_ui", std::string("global")},
                   {"locale", std::string("zhCn")},
                   {"korvix_device_imei", std::string("kx-1")}};
  r.prefs = std::move(business::FakePreferenceStore::open(r.file).value());
  const std::string roaming = "C:\\Users\\u\\AppData\\Roaming";
  const std::string vpn = roaming + "\\com.korvixvpn";
  r.files.Add(vpn, Kind::kFolder);
  r.files.Add(r.folders.support, Kind::kFolder);
  r.files.Add(r.folders.support + "\\preferences.json", Kind::kFile);
  r.files.Add(r.folders.support + "\\geo-assets", Kind::kFolder);
  r.files.Add(r.folders.support + "\\geo-assets\\geoip.dat", Kind::kFile);
  r.files.Add(r.folders.support + "\\korvix_desktop_db.sqlite", Kind::kFile);
  // The old runtime lay beside the support folder, so it is looked for under the support folder's
  // parent, com.korvixvpn.
  r.files.Add(vpn + "\\korvix-runtime", Kind::kFolder);
  r.files.Add(roaming + "\\com.korvix", Kind::kFolder);
  r.files.Add(roaming + "\\com.korvix\\korvix", Kind::kFolder);
  // This file keeps com.korvix from being empty, so only its korvix child may go.
  r.files.Add(roaming + "\\com.korvix\\other", Kind::kFile);
  r.files.Add("C:\\ProgramData\\KorvixVPN", Kind::kFolder);

  EXPECT_TRUE(r.Run());
  const business::PreferenceValues want = {{"locale", std::string("zhCn")},
                                           {"korvix_device_imei", std::string("kx-1")},
                                           {kMigrationDoneKey, true}};
  // The store's view and the file behind it are both compared, so a removal that never reached the
  // file would fail the second check.
  EXPECT_EQ(r.prefs->values(), want);
  EXPECT_EQ(r.file.values, want);
  // The live support folder (the old name of row 11 on a case-insensitive system) and the
  // preference file stay; the other rows go; a non-empty com.korvix stays.
  EXPECT_TRUE(r.files.Exists(r.folders.support + "\\preferences.json"));
  EXPECT_FALSE(r.files.Exists(r.folders.support + "\\geo-assets"));
  EXPECT_FALSE(r.files.Exists(r.folders.support + "\\korvix_desktop_db.sqlite"));
  EXPECT_FALSE(r.files.Exists(vpn + "\\korvix-runtime"));
  EXPECT_FALSE(r.files.Exists(roaming + "\\com.korvix\\korvix"));
  EXPECT_TRUE(r.files.Exists(roaming + "\\com.korvix\\other"));
  EXPECT_FALSE(r.files.Exists("C:\\ProgramData\\KorvixVPN"));
  // The first run saved the flag, so this one returns false.
  EXPECT_FALSE(r.Run());  // once only
}

TEST(LegacyMigration, BlankProgramDataSkipsItsRows) {
  platform::fake::FakeFileTree files;
  // The path that joining the untrimmed blanks with "Korvix" would give; nothing removed means the
  // blanks were taken as no folder at all.
  files.Add("   \\Korvix", Kind::kFolder);
  purgeWindowsLegacyInstallPaths(files, {"", "", "   "});
  EXPECT_TRUE(files.removed.empty());
}

TEST(LegacyMigration, BlockedWritesFailTheStage) {
  Rig r;
  // One key outside the kept four is enough for the clearing step to attempt a write.
  r.file.values["proxy_mode_ui"] = std::string("global");
  r.prefs = std::move(business::FakePreferenceStore::open(r.file).value());
  auto block = r.writes.block();
  EXPECT_THROW(r.Run(), business::MaintenanceWriteBlocked);
}

// On a real file system: a link inside a purged folder is removed as a link; its target stays.
TEST(LegacyMigration, LinksInsidePurgedFoldersAreNotFollowed) {
  namespace stdfs = std::filesystem;
  test_support::TempFolder temp("korvix-migrate-");
  ASSERT_TRUE(temp.made().ok()) << temp.made().message();
  const stdfs::path root = temp.fs_path();
  // app/Korvix plays the live support folder and configs one of the old folders inside it; outside
  // is what the link will point to.
  stdfs::create_directories(root / "app" / "Korvix" / "configs");
  stdfs::create_directories(root / "outside");
  std::ofstream(root / "outside" / "keep") << "x";
  std::ofstream(root / "app" / "Korvix" / "prefs.json") << "{}";
  std::error_code ec;
  // The overload with an error code does not throw, so a system that refuses to make links leads
  // to a skip and not a failure.
  stdfs::create_directory_symlink(root / "outside", root / "app" / "Korvix" / "configs" / "l", ec);
  if (!ec) {
    // The other two folders are empty, which keeps the real file tree away from the machine's own
    // application data.
    purgeDesktopLegacyArtifacts(platform::SystemFileTree(),
                                {(root / "app" / "Korvix").string(), "", ""});
    EXPECT_FALSE(stdfs::exists(root / "app" / "Korvix" / "configs"));
    // Had the removal gone through the link, this file would be gone.
    EXPECT_TRUE(stdfs::exists(root / "outside" / "keep"));
    EXPECT_TRUE(stdfs::exists(root / "app" / "Korvix" / "prefs.json"));
  }
  if (ec) GTEST_SKIP() << "this system cannot make folder links here";
}

}  // namespace
}  // namespace korvix::migration
