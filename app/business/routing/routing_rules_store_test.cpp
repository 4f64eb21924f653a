/*
 * Runs the store and its controller against a fake preference file whose saved text the tests
 * inspect directly. The cases cover the exact stored text, reading of damaged text, the carrying
 * along of unreadable elements, the undoing of failed writes and the choice of new ids. The fake
 * finishes its writes at once, so the tests look at a returned task without waiting for it.
 */
#include "app/business/routing/routing_rules_store.h"

#include <gtest/gtest.h>

#include "app/business/prefs/fake_preference_store.h"

namespace korvix::business {
namespace {

// Leaves name, mode and outbound at the defaults of RoutingRule, which the expected texts and
// comparisons below rely on.
RoutingRule rule(std::string id, std::string target, bool enabled = true) {
  RoutingRule r;
  r.id = std::move(id);
  r.target = std::move(target);
  r.enabled = enabled;
  return r;
}

// The member order matters: `prefs` is opened on `file`, and `store` keeps references to `*prefs`
// and `writes`, so each must be built before its user and destroyed after it.
class RulesStoreTest : public ::testing::Test {
 protected:
  RulesStoreTest() : prefs(FakePreferenceStore::open(file).value()) {}
  std::string stored() const {
    return std::get<std::string>(file.values.at(RoutingRulesStore::kKey));
  }
  FakePreferenceFile file;
  std::unique_ptr<FakePreferenceStore> prefs;
  MaintenanceWrites writes;
  RoutingRulesStore store{*prefs, writes};
};

TEST_F(RulesStoreTest, StoredFormKeepsKeyOrderAndOmitsAMissingName) {
  RoutingRule named = rule("1", "a.com");
  named.name = "Work";
  named.mode = RuleMode::domainSuffix;
  named.outbound = RuleOutbound::direct;
  auto w = store.write({named, rule("2", "b.com", false)});
  ASSERT_TRUE(w.done() && !w.failed());
  EXPECT_EQ(stored(),
            R"([{"id":"1","name":"Work","enabled":true,"mode":"domainSuffix","target":"a.com",)"
            R"("outbound":"direct"},{"id":"2","enabled":false,"mode":"domainExact",)"
            R"("target":"b.com","outbound":"proxy"}])");
  StoredRoutingRules back = store.read();
  EXPECT_FALSE(back.damaged);
  EXPECT_EQ(back.rules, (std::vector<RoutingRule>{named, rule("2", "b.com", false)}));
}

TEST_F(RulesStoreTest, ReadingTable) {
  // Columns: the stored text, the rules read, the elements kept and the damaged flag. The last row
  // is no JSON at all, so it counts as damaged with nothing kept, while the object in the row
  // before it is valid JSON and is kept whole.
  const struct {
    const char* text;
    std::size_t rules;
    std::size_t unreadable;
    bool damaged;
  } cases[] = {
      {"", 0, 0, false},
      {R"([{"id":"only"}])", 1, 0, false},
      {R"([{"id":"a"},{"id":"b","mode":"DomainExact"}])", 1, 1, true},
      {R"([{"id":"a"},7,{"id":"b"}])", 2, 1, true},
      {R"({"id":"a"})", 0, 1, true},
      {"[{", 0, 0, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    prefs->setString(RoutingRulesStore::kKey, c.text);
    StoredRoutingRules s = store.read();
    EXPECT_EQ(s.rules.size(), c.rules);
    EXPECT_EQ(s.unreadable.size(), c.unreadable);
    EXPECT_EQ(s.damaged, c.damaged);
  }
  prefs->setString(RoutingRulesStore::kKey, R"([{"id":"only"}])");
  RoutingRule only = store.read().rules.at(0);
  EXPECT_EQ(only, rule("only", ""));
  EXPECT_EQ(only.toFieldRuleJson(), std::nullopt);
}

TEST_F(RulesStoreTest, AnUnreadableElementIsWrittenBackAsItWasAndTheUserToldOnce) {
  prefs->setString(RoutingRulesStore::kKey,
                   R"([{"id":"a","target":"a.com"}, {"id":"b","mode":"Regex","target":"x"}])");
  // The constructor does the reading, so the damaged text must be in place before this line.
  RoutingRulesController controller(store, [] { return 0x1234u; });
  EXPECT_EQ(controller.rules().size(), 1u);
  EXPECT_TRUE(controller.takeDamagedNotice());
  EXPECT_FALSE(controller.takeDamagedNotice());
  auto add = controller.add(rule("c", "c.com"));
  ASSERT_TRUE(add.done() && !add.failed());
  const std::string text = stored();
  // The element was already compact in the stored text, so it can be searched for character by
  // character.
  EXPECT_NE(text.find(R"({"id":"b","mode":"Regex","target":"x"})"), std::string::npos) << text;
  // The new rule "c" comes before the kept "b", because kept elements follow all the rules.
  EXPECT_LT(text.find(R"("id":"c")"), text.find(R"("id":"b")"));
}

TEST_F(RulesStoreTest, ControllerEditsAndRollsBackAFailedWrite) {
  RoutingRulesController controller(store);
  auto a = controller.add(rule("1", "a.com"));
  auto b = controller.add(rule("2", "b.com"));
  auto t1 = controller.toggleEnabled("1");
  auto t2 = controller.toggleEnabled("1");
  // Two toggles cancel out, which also shows that each edit starts from the list the one before it
  // left.
  EXPECT_TRUE(controller.rules()[0].enabled);
  auto u = controller.update(rule("2", "B.com"));
  EXPECT_EQ(controller.rules()[1].target, "B.com");
  auto unknown = controller.remove("zzz");
  EXPECT_EQ(controller.rules().size(), 2u);
  // Removing an id that is not in the list is no error.
  EXPECT_TRUE(unknown.done() && !unknown.failed());
  EXPECT_EQ(controller.toEngineJson().size(), 2u);

  // Must be a copy: rules() returns a reference to the live list, which would always equal itself.
  const auto before = controller.rules();
  file.failWrites = true;
  auto failed = controller.remove("1");
  EXPECT_TRUE(failed.failed());
  EXPECT_EQ(controller.rules(), before);
  file.failWrites = false;
  auto block = writes.block();
  auto blocked = controller.add(rule("3", "c.com"));
  // The refusal arrives through the task's result, not as an exception from add itself, and the
  // list is rolled back as after a failed save.
  EXPECT_THROW(blocked.result(), MaintenanceWriteBlocked);
  EXPECT_EQ(controller.rules(), before);
}

TEST_F(RulesStoreTest, NewIdsAreUniqueInTheList) {
  // The first id takes draw 1. The second call draws 1 again, finds it in the list and goes on to
  // 2, so three draws are used; a fourth would throw from at().
  std::vector<std::uint64_t> draws{1, 1, 2};
  std::size_t next = 0;
  RoutingRulesController controller(store, [&] { return draws.at(next++); });
  std::string first = controller.newRuleId();
  // Without this the second call would accept the repeated 1, as only ids in the list count as
  // taken.
  auto a = controller.add(rule(first, "a.com"));
  std::string second = controller.newRuleId();
  EXPECT_NE(first, second);
  EXPECT_EQ(next, 3u);  // the repeated draw was refused
}

}  // namespace
}  // namespace korvix::business
