// GNOME's proxy settings through the store, in GSettings' in-memory backend of this process.
#include "korvix/platform/user_proxy_store.h"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "korvix/platform/folder.h"
#include "korvix/platform/known_folders.h"

namespace korvix::platform {
namespace {

// Stored as the proxy's authentication password, so that the tests can look for it in the values
// read and check that it survives a clear.
constexpr char kSecret[] = "s3cret-pw";

// A backup's bytes, read through its folder.
Result<std::string> ReadBackupFile(const std::string& path) {
  // The folder interface opens a directory and reads a file in it by name, so the path is split in
  // two. A folder that does not open gives its error in place of the bytes.
  const std::filesystem::path p(path);
  auto folder = SystemFolders().Open(p.parent_path().string());
  if (!folder.ok()) return folder.error();
  return (*folder)->ReadFile(p.filename().string(), 4096);
}

class GnomeProxyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* backend = std::getenv("GSETTINGS_BACKEND");
    // Checked before any GSettings object exists, so that a run with another backend leaves the
    // user's own proxy settings alone.
    if (!backend || std::string(backend) != "memory")
      GTEST_SKIP() << "needs GSETTINGS_BACKEND=memory";
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    // g_settings_new ends the whole process when a schema is missing, so the schema is looked up
    // first and its absence only skips the test.
    GSettingsSchema* schema =
        source ? g_settings_schema_source_lookup(source, "org.gnome.system.proxy.http", TRUE)
               : nullptr;
    if (!schema) GTEST_SKIP() << "the org.gnome.system.proxy schemas are not installed";
    g_settings_schema_unref(schema);
    root_ = g_settings_new("org.gnome.system.proxy");
    http_ = g_settings_new("org.gnome.system.proxy.http");
    https_ = g_settings_new("org.gnome.system.proxy.https");
    // The memory backend lives as long as the process, so values set by one test would otherwise
    // be seen by the next.
    for (const char* key : {"mode", "autoconfig-url"}) g_settings_reset(root_, key);
    for (GSettings* s : {http_, https_}) {
      g_settings_reset(s, "host");
      g_settings_reset(s, "port");
    }
    // CreateBackup refuses a name that exists, so a file left by an earlier run would fail the
    // backup test.
    std::filesystem::remove_all(BackupDir());
  }
  void TearDown() override {
    for (GSettings* s : {root_, http_, https_}) {
      // TearDown also runs after a skipped SetUp, when these pointers are still null.
      if (s) g_object_unref(s);
    }
  }
  static std::string BackupDir() {
    return SystemKnownFolders().RoamingAppData() + "/Korvix/InstallRepair/ProxyBackups";
  }
  UserProxyValues Read() {
    auto settings = SystemUserProxyStore().Open(false);
    EXPECT_TRUE(settings.ok());
    UserProxyValues v;
    if (settings.ok()) {
      EXPECT_TRUE((*settings)->Read(&v).ok());
    }
    return v;
  }
  // Writes through GSettings rather than the store, so that reading is tested apart from the
  // store's own writing. The two ports differ so that swapped entries would show.
  void ManualWithPassword() {
    g_settings_set_string(root_, "mode", "manual");
    g_settings_set_string(http_, "host", "proxy.lan");
    g_settings_set_int(http_, "port", 3128);
    g_settings_set_boolean(http_, "use-authentication", TRUE);
    g_settings_set_string(http_, "authentication-user", "alice");
    g_settings_set_string(http_, "authentication-password", kSecret);
    g_settings_set_string(https_, "host", "proxy.lan");
    g_settings_set_int(https_, "port", 3129);
  }

  GSettings* root_ = nullptr;
  GSettings* http_ = nullptr;
  GSettings* https_ = nullptr;
};

TEST_F(GnomeProxyStoreTest, ReadsManualProxyAsTheThreeValuesWithoutItsPassword) {
  // After the reset the enable value is 0, and the server and script address are both marked
  // absent by the false before their empty text.
  EXPECT_EQ(Read(), (UserProxyValues{true, 0, false, "", false, ""}));
  ManualWithPassword();
  const UserProxyValues v = Read();
  EXPECT_EQ(
      v, (UserProxyValues{true, 1, true, "http=proxy.lan:3128;https=proxy.lan:3129", false, ""}));
  EXPECT_EQ(v.proxy_server.find(kSecret), std::string::npos);
}

TEST_F(GnomeProxyStoreTest, ClearThenRollBackRestoresEverything) {
  ManualWithPassword();
  const UserProxyValues before = Read();
  auto opened = SystemUserProxyStore().Open(true);
  ASSERT_TRUE(opened.ok());
  // The reference points into the opened result, which must stay in scope for as long as s is
  // used.
  UserProxySettings& s = **opened;
  ASSERT_TRUE(s.SetProxyEnable(0).ok());
  ASSERT_TRUE(s.DeleteProxyServer().ok());
  SystemUserProxyStore().PublishCleared();
  EXPECT_EQ(Read(), (UserProxyValues{true, 0, false, "", false, ""}));
  // The credentials are none of the repair's business.
  gchar* password = g_settings_get_string(http_, "authentication-password");
  EXPECT_STREQ(password, kSecret);
  g_free(password);

  // The roll back uses the values read before the change. There was no script address then, so
  // that one is deleted rather than set.
  ASSERT_TRUE(s.SetProxyEnable(before.proxy_enable).ok());
  ASSERT_TRUE(s.SetProxyServer(before.proxy_server).ok());
  ASSERT_TRUE(s.DeleteAutoConfigUrl().ok());
  EXPECT_EQ(Read(), before);
}

TEST_F(GnomeProxyStoreTest, AutomaticModeIsTheConfigurationScript) {
  g_settings_set_string(root_, "mode", "auto");
  g_settings_set_string(root_, "autoconfig-url", "http://wpad.lan/proxy.pac");
  const UserProxyValues before = Read();
  // The automatic mode reads as enable 0 with a script address present, since no manual proxy is
  // in use.
  EXPECT_EQ(before, (UserProxyValues{true, 0, false, "", true, "http://wpad.lan/proxy.pac"}));
  auto opened = SystemUserProxyStore().Open(true);
  ASSERT_TRUE(opened.ok());
  UserProxySettings& s = **opened;
  ASSERT_TRUE(s.SetProxyEnable(0).ok());  // not in the manual mode: nothing to change
  ASSERT_TRUE(s.DeleteAutoConfigUrl().ok());
  EXPECT_EQ(Read(), (UserProxyValues{true, 0, false, "", false, ""}));
  // The same order of calls as a full roll back: the first two have nothing to restore here, and
  // setting the script address must bring the automatic mode back for the values to match.
  ASSERT_TRUE(s.SetProxyEnable(0).ok());
  ASSERT_TRUE(s.DeleteProxyServer().ok());
  ASSERT_TRUE(s.SetAutoConfigUrl(before.auto_config_url).ok());
  EXPECT_EQ(Read(), before);

  // In the manual mode the script address is not in use and is kept.
  g_settings_set_string(root_, "mode", "manual");
  ASSERT_TRUE(s.DeleteAutoConfigUrl().ok());
  gchar* url = g_settings_get_string(root_, "autoconfig-url");
  EXPECT_STREQ(url, "http://wpad.lan/proxy.pac");
  g_free(url);
}

TEST_F(GnomeProxyStoreTest, BackupsAreExclusivePrivateJsonFiles) {
  UserProxyStore& store = SystemUserProxyStore();
  auto backup = store.CreateBackup("133500000000000000-77");
  ASSERT_TRUE(backup.ok()) << backup.error().message();
  ASSERT_TRUE((*backup)->WriteNumber("ProxyEnablePresent", 1).ok());
  ASSERT_TRUE((*backup)->WriteText("ProxyServer", "http=a:1;\"q\"\\").ok());
  // The writer is destroyed before the file is read, because the text expected below is the
  // finished object with its closing brace and newline.
  backup->reset();
  const std::string path = store.BackupPath("133500000000000000-77");
  EXPECT_EQ(path, BackupDir() + "/133500000000000000-77.json");
  auto content = ReadBackupFile(path);
  ASSERT_TRUE(content.ok());
  EXPECT_EQ(*content, "{\"ProxyEnablePresent\":1,\"ProxyServer\":\"http=a:1;\\\"q\\\"\\\\\"}\n");
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second backup of the same name must fail and leave the first one's bytes as they were.
  auto again = store.CreateBackup("133500000000000000-77");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), ErrorKind::kExists);
  auto content_after = ReadBackupFile(path);
  EXPECT_EQ(*content_after, *content);
}

}  // namespace
}  // namespace korvix::platform
