/*
 * Tests the JSON file store on a real temporary folder, then the fake store, the
 * environment-scoped keys and the maintenance funnel. The file tests share a pattern: put bytes on
 * disk or write through a store, open another store on the same folder, and compare values,
 * moved-aside name and raw bytes. A fixed clock makes the moved-aside names predictable. The
 * remaining tests use no files of their own and work through the fake's backing struct or plain
 * calls.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/business/prefs/api_env.h"
#include "app/business/prefs/fake_preference_store.h"
#include "app/business/prefs/json_file_preference_store.h"
#include "app/business/prefs/maintenance_writes.h"
#include "korvix/platform/known_folders.h"
#include "tests/support/temp_folder.h"

namespace korvix::business {
namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::system_clock;

// 2026-12-19 07:33:05 UTC.
const Clock::time_point kWhen = Clock::time_point(std::chrono::seconds(1797665585));

class JsonFilePreferenceStoreTest : public korvix::test_support::TempFolderTest {
 protected:
  JsonFilePreferenceStoreTest() : TempFolderTest("korvix-prefs-") {}

  std::string folder() const { return P("Korvix"); }
  std::string file() const { return korvix::platform::JoinPath(folder(), "preferences.json"); }

  // Gives null after recording the failure, so callers assert on the pointer before using it. A
  // test that expects open to fail calls the static function instead.
  std::unique_ptr<JsonFilePreferenceStore> open() {
    JsonFilePreferenceStore::Options options;
    options.now = [] { return kWhen; };
    auto store = JsonFilePreferenceStore::open(folder(), options);
    EXPECT_TRUE(store.ok()) << store.error().message();
    return store.ok() ? std::move(store).value() : nullptr;
  }

  // Binary mode keeps the bytes as given, which matters for the later comparison with the moved
  // file. The stream is a temporary, so it is closed before the store opens the file.
  void writeRaw(const std::string& path, const std::string& text) {
    stdfs::create_directories(stdfs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
  }
  std::string readRaw(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
};

TEST_F(JsonFilePreferenceStoreTest, ValuesSurviveReopening) {
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->values().empty());
  EXPECT_TRUE(store->setString("locale", "zhCn"));
  EXPECT_TRUE(store->setBool("korvix.auth.logged_in", true));
  EXPECT_TRUE(store->setString("last_node_summary", R"({"key":"a\"b"})"));
  EXPECT_TRUE(store->setString("gone", "x"));
  EXPECT_TRUE(store->remove("gone"));
  // Removing an absent key still writes the file and answers true.
  EXPECT_TRUE(store->remove("never-there"));

  auto reopened = open();
  ASSERT_TRUE(reopened);
  // The first store is still alive here; the maps agree because a successful write has reached the
  // file before it returns.
  EXPECT_EQ(reopened->values(), store->values());
  EXPECT_EQ(reopened->getString("locale"), "zhCn");
  EXPECT_EQ(reopened->getBool("korvix.auth.logged_in"), true);
  EXPECT_EQ(reopened->getString("last_node_summary"), R"({"key":"a\"b"})");
  EXPECT_FALSE(reopened->containsKey("gone"));
  // The other type reads as absent.
  EXPECT_EQ(reopened->getBool("locale"), std::nullopt);
  EXPECT_EQ(reopened->getString("korvix.auth.logged_in"), std::nullopt);
  EXPECT_EQ(reopened->movedAsideName(), "");
  // No temporary file is left behind.
  EXPECT_EQ(std::distance(stdfs::directory_iterator(folder()), stdfs::directory_iterator()), 1);
}

// Covers the order in commit: memory takes the value first, then persist fails both of its tries
// because a folder sits at the file's name.
TEST_F(JsonFilePreferenceStoreTest, FailedWriteAnswersFalseAndKeepsTheValueInMemory) {
  auto store = open();
  ASSERT_TRUE(store);
  ASSERT_TRUE(store->setString("a", "1"));
  // Something that is not a file takes the file's place: it can be neither replaced nor read.
  stdfs::remove(file());
  stdfs::create_directory(file());
  EXPECT_FALSE(store->setString("a", "2"));
  EXPECT_FALSE(store->setBool("b", true));
  EXPECT_EQ(store->getString("a"), "2");
  EXPECT_EQ(store->getBool("b"), true);

  auto reopened = JsonFilePreferenceStore::open(folder());
  EXPECT_FALSE(reopened.ok());
  // It is not mistaken for a damaged file and moved aside.
  EXPECT_TRUE(stdfs::is_directory(file()));
}

TEST_F(JsonFilePreferenceStoreTest, MissingFolderAndFileAreCreatedOnWrite) {
  auto store = open();
  ASSERT_TRUE(store);
  // The store still holds a handle to the removed folder. The write below has to get past it by
  // dropping the handle and creating the folder again.
  stdfs::remove_all(folder());
  EXPECT_TRUE(store->setString("theme_mode", "dark"));
  EXPECT_EQ(open()->getString("theme_mode"), "dark");
}

TEST_F(JsonFilePreferenceStoreTest, DamagedFileIsMovedAsideAndKept) {
  // An array and a bare string are valid JSON but not objects; the others are an empty file, a
  // byte order mark before the brace, and a missing colon. In all five the salvage walk ends
  // before it has a complete member.
  for (const char* text : {"[1, 2]", "", "\"text\"", "\xEF\xBB\xBF{}", "{\"locale\" \"en\"}"}) {
    SCOPED_TRACE(text);
    stdfs::remove_all(folder());
    writeRaw(file(), text);
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_TRUE(store->values().empty());
    EXPECT_EQ(store->keptFromDamaged(), 0u);
    EXPECT_EQ(store->movedAsideName(), "preferences.json.unreadable-20261219T073305Z");
    EXPECT_EQ(readRaw(korvix::platform::JoinPath(folder(), store->movedAsideName())), text);
    // Nothing was kept, so open wrote no new file after the rename.
    EXPECT_FALSE(stdfs::exists(file()));
    EXPECT_TRUE(store->setString("locale", "en"));
    EXPECT_EQ(open()->getString("locale"), "en");
  }
  // A second damaged file in the same second does not replace the first one kept.
  writeRaw(file(), "again");
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->movedAsideName(), "preferences.json.unreadable-20261219T073305Z-1");
  EXPECT_EQ(readRaw(korvix::platform::JoinPath(folder(), store->movedAsideName())), "again");
  EXPECT_EQ(
      readRaw(korvix::platform::JoinPath(folder(), "preferences.json.unreadable-20261219T073305Z")),
      "{\"locale\" \"en\"}");
}

// A damaged file loses only what cannot be read: the members before the damage (and, for a file
// over the limit, every member that fits) stay, and become the file again.
TEST_F(JsonFilePreferenceStoreTest, WhatCanBeReadOfADamagedFileIsKept) {
  // The text alone fills the limit, so its quotes and key push the file above 8 MiB while it stays
  // below the 64 MiB that open will read.
  const std::string huge(JsonFilePreferenceStore::kMaxFileBytes, 'x');
  struct Case {
    std::string text;
    PreferenceValues kept;
  };
  // The first text breaks off inside a string, after an array whose quoted bracket must not end
  // it. The second repeats a key written with an escaped quote, where `w` replaces `v<`, and keeps
  // `z` although the closing brace is missing. The third is well formed but too large: its middle
  // member is left out and the one after it is kept.
  const Case cases[] = {
      {R"({"locale": "en", "b": true, "n": [1, {"x": "]"}], "theme_mode": "da)",
       {{"locale", "en"}, {"b", true}}},
      {R"({"a\"k": "v\u003c", "a\"k": "w", "o": {"p": 1}, "z": false)",
       {{"a\"k", "w"}, {"z", false}}},
      {R"({"korvix.auth.session": "{\"token\":\"t\",\"loggedIn\":true}", "last_node_summary": ")" +
           huge + R"(", "user_routing_rules": "[]"})",
       {{"korvix.auth.session", R"({"token":"t","loggedIn":true})"}, {"user_routing_rules", "[]"}}},
  };
  for (const Case& c : cases) {
    // Shortened because one of the texts is over 8 MiB.
    SCOPED_TRACE(c.text.substr(0, 60));
    stdfs::remove_all(folder());
    writeRaw(file(), c.text);
    auto store = open();
    ASSERT_TRUE(store);
    EXPECT_EQ(store->values(), c.kept);
    EXPECT_EQ(store->keptFromDamaged(), c.kept.size());
    EXPECT_EQ(readRaw(korvix::platform::JoinPath(folder(), store->movedAsideName())), c.text);
    // Opening again shows that the kept values were written back as a file that parses whole.
    auto reopened = open();
    ASSERT_TRUE(reopened);
    EXPECT_EQ(reopened->values(), c.kept);
    EXPECT_EQ(reopened->movedAsideName(), "");
  }
}

// A node title of 1.45 MB of "<" from the service grows sixfold when escaped: the write that
// would make the file unreadable is refused, and the rest of the user's data survives a restart.
TEST_F(JsonFilePreferenceStoreTest, WriteThatWouldMakeTheFileUnreadableIsRefused) {
  auto store = open();
  ASSERT_TRUE(store);
  std::vector<PreferenceWriteFailure> failures;
  store->setWriteFailureListener([&](PreferenceWriteFailure f) { failures.push_back(f); });
  ASSERT_TRUE(store->setString("korvix.auth.session", R"({"token":"t","loggedIn":true})"));
  ASSERT_TRUE(store->setString("user_routing_rules", R"([{"id":"r1"}])"));
  ASSERT_TRUE(store->setString("last_node_summary", R"({"key":"k1","title":"Tokyo"})"));
  const std::string hostile = R"({"key":"k2","title":")" + std::string(1'450'000, '<') + R"("})";
  EXPECT_FALSE(store->setString("last_node_summary", hostile));
  EXPECT_EQ(failures, std::vector<PreferenceWriteFailure>{PreferenceWriteFailure::refused});
  // A refused write leaves the old value, unlike a failed one, because commit returns before it
  // touches the map.
  EXPECT_EQ(store->getString("last_node_summary"), R"({"key":"k1","title":"Tokyo"})");
  EXPECT_LE(stdfs::file_size(file()), JsonFilePreferenceStore::kMaxFileBytes);
  // Later writes still go through.
  EXPECT_TRUE(store->setString("locale", "en"));

  auto reopened = open();
  ASSERT_TRUE(reopened);
  EXPECT_EQ(reopened->movedAsideName(), "");
  EXPECT_EQ(reopened->values(), store->values());
}

TEST_F(JsonFilePreferenceStoreTest, MembersOfOtherTypesAreIgnored) {
  // The text is a valid object, so it takes the strict parser and not the salvage walk. The second
  // `d` is null and removes the text stored for the first.
  writeRaw(file(), R"({"a": "x", "n": 5, "b": false, "o": {}, "d": "1", "d": null})");
  auto store = open();
  ASSERT_TRUE(store);
  EXPECT_EQ(store->values(), (PreferenceValues{{"a", "x"}, {"b", false}}));
  EXPECT_EQ(store->movedAsideName(), "");
}

TEST(FakePreferenceStoreTest, FailsReadsAndWritesOnRequest) {
  FakePreferenceFile file;
  file.values = {{"k", "v"}};
  auto store = FakePreferenceStore::open(file);
  ASSERT_TRUE(store.ok());
  EXPECT_EQ((*store)->getString("k"), "v");
  file.failWrites = true;
  EXPECT_FALSE((*store)->setString("k", "w"));
  // The store and its backing struct now differ: memory has `w`, the file still `v`.
  EXPECT_EQ((*store)->getString("k"), "w");
  EXPECT_EQ(std::get<std::string>(file.values.at("k")), "v");
  file.failWrites = false;
  EXPECT_TRUE((*store)->remove("k"));
  // The successful removal writes the whole map, so the `v` left by the failed write goes too.
  // That failed write is not in the count below.
  EXPECT_TRUE(file.values.empty());
  EXPECT_EQ(file.writes, 1);
  file.failReads = true;
  EXPECT_FALSE(FakePreferenceStore::open(file).ok());
}

TEST(ApiEnvTest, ParseAndScopedKeys) {
  struct Case {
    const char* name;
    KorvixApiEnv env;
    const char* key;
  };
  // Case and surrounding space do not matter, and a name that is neither dev nor test falls back
  // to prod, even `develop`, which merely begins like a known one. Keys for prod carry no prefix.
  const Case cases[] = {
      {"dev", KorvixApiEnv::dev, "korvix.env.dev.korvix.auth.session"},
      {"  DEV\n", KorvixApiEnv::dev, "korvix.env.dev.korvix.auth.session"},
      {"test", KorvixApiEnv::test, "korvix.env.test.korvix.auth.session"},
      {"Test", KorvixApiEnv::test, "korvix.env.test.korvix.auth.session"},
      {"prod", KorvixApiEnv::prod, "korvix.auth.session"},
      {"release", KorvixApiEnv::prod, "korvix.auth.session"},
      {"", KorvixApiEnv::prod, "korvix.auth.session"},
      {"develop", KorvixApiEnv::prod, "korvix.auth.session"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(KorvixApiEnv::parse(c.name), c.env);
    EXPECT_EQ(apiEnvironmentStorageKey("korvix.auth.session", KorvixApiEnv::parse(c.name)), c.key);
  }
  // Leaving out the environment must give the same key as parsing with no argument.
  EXPECT_EQ(apiEnvironmentStorageKey("last_node_summary"),
            apiEnvironmentStorageKey("last_node_summary", KorvixApiEnv::parse()));
}

TEST(MaintenanceWritesTest, RefusesWritesWhileBlocked) {
  FakePreferenceFile file;
  auto store = std::move(FakePreferenceStore::open(file)).value();
  MaintenanceWrites writes;
  EXPECT_TRUE(writes.run([&] {
    // The count is raised before the write runs, so the write sees itself as pending.
    EXPECT_EQ(writes.pendingWrites(), 1u);
    return store->setString("locale", "en");
  }));
  EXPECT_EQ(writes.pendingWrites(), 0u);

  int ran = 0;
  {
    // Blocks are counted, so releasing the second one leaves writes refused until the first goes
    // too.
    MaintenanceWrites::Block block = writes.block();
    MaintenanceWrites::Block second = writes.block();
    // The counter is raised before the store is touched, so a count of 0 at the end proves that
    // neither refused write was entered.
    EXPECT_THROW(writes.run([&] { return ++ran, store->setString("locale", "zhCn"); }),
                 MaintenanceWriteBlocked);
    // The early release clears the block's owner, so its destructor does not lower the count a
    // second time.
    second.release();
    EXPECT_THROW(writes.run([&] { return ++ran, store->remove("locale"); }),
                 MaintenanceWriteBlocked);
    EXPECT_TRUE(writes.blocked());
  }
  EXPECT_EQ(ran, 0);
  EXPECT_EQ(store->getString("locale"), "en");
  EXPECT_FALSE(writes.blocked());
  EXPECT_STREQ(MaintenanceWriteBlocked().what(), "maintenance_write_blocked");

  // A write that throws fails the caller and is no longer pending.
  EXPECT_THROW(writes.run([]() -> bool { throw std::runtime_error("disk"); }), std::runtime_error);
  // The count is lowered by a local object's destructor, which also runs while the exception
  // unwinds.
  EXPECT_EQ(writes.pendingWrites(), 0u);
  EXPECT_TRUE(writes.run([&] { return store->setBool("desktop_core_migration_v1", true); }));
}

}  // namespace
}  // namespace korvix::business
