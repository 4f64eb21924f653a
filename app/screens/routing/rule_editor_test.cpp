/*
 * Pins down which targets the rule editor accepts and what it stores. A table runs one model per
 * mode and target through `canSave`, direct calls to `normalizedTarget` probe the length limits
 * and the ASCII form of domains, and the last test takes a model from `forRule` through edits to
 * `save`. No window or Qt loop is involved.
 */
#include "app/screens/routing/rule_editor.h"

#include <gtest/gtest.h>

namespace korvix::screens {
namespace {

TEST(RuleEditorTest, CanSaveTable) {
  const struct {
    RuleMode mode;
    const char* target;
    bool ok;
  } cases[] = {
      {RuleMode::domainExact, "", false},          {RuleMode::domainExact, "   ", false},
      {RuleMode::domainExact, "a.b", true},        {RuleMode::domainExact, " example.com ", true},
      {RuleMode::domainExact, "a.b/c", false},     {RuleMode::domainExact, "https://a.com", false},
      {RuleMode::domainExact, "a.com:443", false}, {RuleMode::domainExact, "a .com", false},
      {RuleMode::domainExact, ".a.com", false},    {RuleMode::domainSuffix, "a.com.", false},
      {RuleMode::domainSuffix, "a..com", false},   {RuleMode::domainSuffix, "-a.com", false},
      {RuleMode::domainSuffix, "a_b.com", false},  {RuleMode::domainSuffix, "bücher.de", true},
      {RuleMode::domainSuffix, "例子.测试", true}, {RuleMode::domainSuffix, "a\x01.com", false},
      {RuleMode::ipCidr, "10.0.0.1", true},        {RuleMode::ipCidr, "10.0.0.0/0", true},
      {RuleMode::ipCidr, "10.0.0.0/32", true},     {RuleMode::ipCidr, "10.0.0.0/33", false},
      {RuleMode::ipCidr, "2001:db8::/128", true},  {RuleMode::ipCidr, "2001:db8::/129", false},
      {RuleMode::ipCidr, "10.0.0.0/", false},      {RuleMode::ipCidr, "10.0.0.0/8/8", false},
      {RuleMode::ipCidr, "10.0.0.0/+8", false},    {RuleMode::ipCidr, "fe80::1%eth0", false},
      {RuleMode::ipCidr, "example.com", false},    {RuleMode::ipCidr, "010.0.0.1", false},
      {RuleMode::processName, "chrome.exe", true}, {RuleMode::processName, "微信.exe", true},
      {RuleMode::processName, "bad\tname", false}, {RuleMode::processName, "bad\x7fname", false},
  };
  // `canSave` only asks whether `normalizedTarget` yields a value, so the table covers trimming
  // and validation together. The rows share one expectation, so the mode and target are printed to
  // tell which one failed.
  for (const auto& c : cases) {
    RuleEditorModel m;
    m.mode = c.mode;
    m.target = c.target;
    EXPECT_EQ(m.canSave(), c.ok) << business::ruleModeName(c.mode) << " " << c.target;
  }
  // The last accepted and first refused length around `kMaxProcessNameLength`; with ASCII letters,
  // bytes and characters count the same.
  EXPECT_TRUE(normalizedTarget(RuleMode::processName, std::string(260, 'a')));
  EXPECT_FALSE(normalizedTarget(RuleMode::processName, std::string(261, 'a')));
  // The whole name has 68 characters, well under 253, so it is the 64-character label, one over
  // its limit, that is refused.
  EXPECT_FALSE(normalizedTarget(RuleMode::domainExact, std::string(64, 'a') + ".com"));
}

TEST(RuleEditorTest, InternationalNamesAreStoredInTheirAsciiForm) {
  // Only the label with a non-ASCII letter is lower-cased and encoded: "Bücher" becomes "bücher"
  // and then "xn--bcher-kva", while "de" is kept.
  EXPECT_EQ(normalizedTarget(RuleMode::domainSuffix, "Bücher.de"), "xn--bcher-kva.de");
  EXPECT_EQ(normalizedTarget(RuleMode::domainExact, "例子.测试"), "xn--fsqu00a.xn--0zwm56d");
  // Labels that are already ASCII keep their capitals.
  EXPECT_EQ(normalizedTarget(RuleMode::domainExact, "Example.COM"), "Example.COM");
}

TEST(RuleEditorTest, SaveKeepsTheIdOfAnEditedRuleAndDropsABlankName) {
  RuleEditorModel fresh = RuleEditorModel::forRule(std::nullopt);
  EXPECT_EQ(fresh.mode, RuleMode::domainExact);
  EXPECT_TRUE(fresh.enabled);
  fresh.name = "   ";
  fresh.target = " a.com ";
  auto saved = fresh.save("new-id");
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->id, "new-id");
  EXPECT_EQ(saved->name, std::nullopt);
  EXPECT_EQ(saved->target, "a.com");

  RoutingRule existing;
  existing.id = "keep";
  existing.name = "Mine";
  existing.mode = RuleMode::ipCidr;
  existing.target = "10.0.0.0/8";
  existing.outbound = RuleOutbound::block;
  RuleEditorModel edit = RuleEditorModel::forRule(existing);
  EXPECT_EQ(edit.name, "Mine");
  // A mode change neither clears nor converts the target. The old prefix also passes as a process
  // name, so the save below succeeds.
  edit.mode = RuleMode::processName;  // the target text stays
  EXPECT_EQ(edit.target, "10.0.0.0/8");
  auto edited = edit.save("ignored");
  ASSERT_TRUE(edited);
  EXPECT_EQ(edited->id, "keep");
  EXPECT_EQ(edited->outbound, RuleOutbound::block);
  // The target is checked for edited rules too: having an existing id does not make an empty
  // target savable.
  edit.target = "";
  EXPECT_EQ(edit.save("x"), std::nullopt);
}

}  // namespace
}  // namespace korvix::screens
