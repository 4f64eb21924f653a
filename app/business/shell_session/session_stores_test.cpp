/*
 * These tests check what the node and contact stores leave behind, both through their own reads
 * and in the raw stored values. Most run on a fake store whose backing file can be inspected and
 * told to fail; one uses the real JSON file store in a temporary folder, since it concerns the
 * room left in the file. Between them they cover separation by environment, unreadable values,
 * refused and failed writes, and the bounds on stored texts.
 */
#include "app/business/shell_session/session_stores.h"

#include <gtest/gtest.h>

#include "app/business/prefs/fake_preference_store.h"
#include "app/business/prefs/json_file_preference_store.h"
#include "app/business/prefs/stored_bounds.h"
#include "tests/support/temp_folder.h"

namespace korvix::business {
namespace {

// `file` is declared before `prefs` because members are built in that order and the store is
// opened on the file. Tests keep hold of `file` to look at raw values and to switch failures on.
class LastNodeStoreTest : public ::testing::Test {
 protected:
  LastNodeStoreTest() : prefs(FakePreferenceStore::open(file).value()) {}
  static NodeSummary hongKong() {
    NodeSummary n;
    n.key = "hk1";
    n.title = "Hong Kong";
    n.nation = "HK";
    n.city = "HK";
    // A recognisable text, so that a leak of the envelope can be found by searching the stored
    // value for part of it.
    n.nodeUrl = "secret-envelope";
    n.type = 1;
    n.nationIcon = "https://x/flag.png";
    n.rate = 2;
    return n;
  }
  FakePreferenceFile file;
  std::unique_ptr<FakePreferenceStore> prefs;
  MaintenanceWrites writes;
};

TEST_F(LastNodeStoreTest, DropsItsNodeUrlAndLivesPerEnvironment) {
  LastNodeStore dev(*prefs, writes, KorvixApiEnv::dev);
  LastNodeStore prod(*prefs, writes, KorvixApiEnv::prod);
  EXPECT_EQ(dev.key(), "korvix.env.dev.last_node_summary");
  NodeSummary n = hongKong();
  auto w = dev.write(n);
  ASSERT_TRUE(w.done() && !w.failed());
  // Looks at the raw text on purpose: `read` resets the node URL itself, so a check through it
  // would pass even if the envelope had been stored.
  EXPECT_EQ(std::get<std::string>(file.values.at(dev.key())).find("secret"), std::string::npos);
  auto back = dev.read();
  ASSERT_TRUE(back);
  n.nodeUrl.reset();
  EXPECT_EQ(*back, n);
  // The node was written under the dev key alone, so the prod store still finds nothing.
  EXPECT_EQ(prod.read(), std::nullopt);
  auto c = dev.clear();
  EXPECT_TRUE(c.done() && !c.failed());
  EXPECT_EQ(dev.read(), std::nullopt);
}

TEST_F(LastNodeStoreTest, UnreadableValueReadsAsNoneAndStays) {
  LastNodeStore store(*prefs, writes, KorvixApiEnv::prod);
  // In turn: an empty text, no JSON, an array, an object whose key is empty, and a JSON string.
  // Each leaves `readFrom` or `readObject` by a different condition.
  for (const char* stored : {"", "not json", "[1]", R"({"key":"","title":"x"})", R"("text")"}) {
    // The bare name serves as the key here because the store is a prod one; the dev key in the
    // test above has a prefix.
    prefs->setString(kLastNodeKey, stored);
    EXPECT_EQ(store.read(), std::nullopt) << stored;
    EXPECT_TRUE(prefs->containsKey(kLastNodeKey));  // left as it is
  }
}

// A refused or unsaved write fails, and the earlier node (or none) is what reads back.
TEST_F(LastNodeStoreTest, FailedWritesFailAndLeaveThePreviousNode) {
  LastNodeStore store(*prefs, writes, KorvixApiEnv::prod);
  NodeSummary first = hongKong();
  ASSERT_FALSE(store.write(first).failed());
  NodeSummary second = first;
  second.key = "jp1";
  {
    // The block lasts as long as this object, so the closing brace lets writes through again.
    auto block = writes.block();
    auto w = store.write(second);
    EXPECT_THROW(w.result(), MaintenanceWriteBlocked);
    EXPECT_THROW(store.clear().result(), MaintenanceWriteBlocked);
  }
  EXPECT_EQ(store.read()->key, "hk1");
  // From here the guard agrees but the store cannot save, which must surface as the other
  // exception type.
  file.failWrites = true;
  EXPECT_THROW(store.write(second).result(), PreferenceWriteFailed);
  EXPECT_EQ(store.read()->key, "hk1");
  EXPECT_THROW(store.clear().result(), PreferenceWriteFailed);
  EXPECT_EQ(store.read()->key, "hk1");
  file.failWrites = false;
  // Empties the store first, so that the next failed write has no earlier node to fall back on and
  // must read back as none.
  ASSERT_FALSE(store.clear().failed());
  file.failWrites = true;
  EXPECT_THROW(store.write(second).result(), PreferenceWriteFailed);
  EXPECT_EQ(store.read(), std::nullopt);
}

// A node title of the service's that escapes to nearly the whole file limit is stored cut to its
// bound, so that the user's next write (a routing rule) still fits the file.
TEST(LastNodeStoreBounds, HugeServiceTitleLeavesRoomForTheUsersWrites) {
  test_support::TempFolder folder("korvix-last-node-");
  auto opened = JsonFilePreferenceStore::open(folder.path());
  ASSERT_TRUE(opened.ok());
  JsonFilePreferenceStore& prefs = **opened;
  MaintenanceWrites writes;
  LastNodeStore store(prefs, writes, KorvixApiEnv::prod);
  NodeSummary node;
  node.key = "n1";
  node.title = std::string(1'398'000, '<');
  auto w = store.write(node);
  ASSERT_TRUE(w.done() && !w.failed());
  // `<` takes one byte in UTF-8, so the cut title has exactly as many characters as the bound has
  // bytes.
  EXPECT_EQ(store.read()->title, std::string(stored_bounds::kNodeTitleBytes, '<'));
  const std::string rule =
      R"([{"id":"r1","enabled":true,"mode":"domainSuffix","target":"example.com",)"
      R"("outbound":"direct"}])";
  EXPECT_TRUE(prefs.setString("user_routing_rules", rule));
  // A second store opened on the same folder shows that the rule reached the disk and not just the
  // first store's memory.
  auto reopened = JsonFilePreferenceStore::open(folder.path());
  ASSERT_TRUE(reopened.ok());
  EXPECT_EQ((*reopened)->getString("user_routing_rules"), rule);
}

// Every text of a stored node has its bound; a cut never splits a character; a key or a flag
// address too long to be right is not kept.
TEST(LastNodeStoreBounds, EachStoredTextHasItsBound) {
  FakePreferenceFile file;
  auto prefs = FakePreferenceStore::open(file).value();
  MaintenanceWrites writes;
  LastNodeStore store(*prefs, writes, KorvixApiEnv::prod);
  NodeSummary node;
  node.key = "n1";
  node.title = "x";
  for (int i = 0; i < 200; ++i) node.title += "\xe4\xb8\xad";  // 600 bytes of U+4E2D
  node.nation = std::string(500, 'N');
  node.city = std::string(500, 'C');
  // 15 bytes of prefix and 3000 more make 3015, over the bound, so the address is expected to
  // vanish and not to come back shortened.
  node.nationIcon = "https://x.test/" + std::string(3000, 'i');
  ASSERT_FALSE(store.write(node).failed());
  NodeSummary back = *store.read();
  EXPECT_EQ(back.title.size(), 1 + 3 * 85u);  // 256 bytes hold 'x' and 85 whole characters
  EXPECT_EQ(back.nation.size(), stored_bounds::kNodePlaceBytes);
  EXPECT_EQ(back.city.size(), stored_bounds::kNodePlaceBytes);
  EXPECT_EQ(back.nationIcon, std::nullopt);

  NodeSummary longKey = node;
  // One byte over the bound is enough for a refusal, and the node stored before must survive it.
  longKey.key = std::string(stored_bounds::kNodeKeyBytes + 1, 'k');
  EXPECT_THROW(store.write(longKey).result(), PreferenceWriteFailed);
  EXPECT_EQ(store.read()->key, "n1");

  DeviceContactStore contacts(*prefs, writes, KorvixApiEnv::prod);
  // The two contact texts are cut separately, so a long e-mail address takes no room from the
  // other.
  ASSERT_FALSE(contacts.write({std::string(5000, 'e'), std::string(5000, 't')}).failed());
  EXPECT_EQ(contacts.read()->email.size(), stored_bounds::kContactBytes);
  EXPECT_EQ(contacts.read()->telegram.size(), stored_bounds::kContactBytes);
}

}  // namespace
}  // namespace korvix::business
