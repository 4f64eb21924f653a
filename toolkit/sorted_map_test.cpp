/*
 * Runs the sorted-array map side by side with std::map under random edits, then pins down details
 * with small literal inputs. In the random test both containers take the same edit and their full
 * contents are compared after each step, so a divergence shows at the step that caused it. The
 * last test compares encodable values with std::string's own order.
 */
#include "toolkit/sorted_map.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "toolkit/encodable_value.h"

namespace korvix::toolkit {
namespace {

using IntMap = SortedMap<int, std::string>;

std::vector<std::pair<int, std::string>> Entries(const IntMap& m) { return {m.begin(), m.end()}; }
std::vector<std::pair<int, std::string>> Entries(const std::map<int, std::string>& m) {
  return {m.begin(), m.end()};
}

// Random edits applied to both maps must leave the same entries, in the same order.
TEST(SortedMap, BehavesAsAnOrderedMapUnderRandomEdits) {
  // A fixed seed repeats the same edits on each run, so the step number in a failure can be
  // reproduced.
  std::mt19937 rng(7);
  IntMap mine;
  std::map<int, std::string> ref;
  for (int step = 0; step < 4000; ++step) {
    // Only 40 keys for 4000 steps, so edits often meet a key already present; the step number as
    // value tells a kept entry from an overwritten one.
    const int key = static_cast<int>(rng() % 40);
    const std::string value = std::to_string(step);
    switch (rng() % 7) {
      case 0:
        mine[key] = value;
        ref[key] = value;
        break;
      case 1: {
        const bool added = mine.try_emplace(key, value).second;
        EXPECT_EQ(added, ref.try_emplace(key, value).second);
        break;
      }
      case 2:  // a hint that is right about as often as it is wrong
        // In a map with entries, end() fits only a key above all others and begin() only one below
        // them; otherwise the call falls back to a search.
        mine.try_emplace(rng() % 2 ? mine.end() : mine.begin(), key, value);
        ref.try_emplace(key, value);
        break;
      case 3:
        EXPECT_EQ(mine.erase(key), ref.erase(key));
        break;
      case 4:
        mine.insert_or_assign(key, value);
        ref.insert_or_assign(key, value);
        break;
      case 5: {  // a decoder's append: a repeated key keeps its entry, which takes the new value
        auto& fresh = mine.AppendEntry();
        fresh.first = key;
        mine.SettleLast()->second = value;
        ref[key] = value;
        break;
      }
      default: {
        auto it = mine.find(key);
        auto rit = ref.find(key);
        // ASSERT ends the test on a mismatch, so rit is not dereferenced at its end.
        ASSERT_EQ(it == mine.end(), rit == ref.end());
        if (it != mine.end()) {
          EXPECT_EQ(it->second, rit->second);
        }
        EXPECT_EQ(mine.count(key), ref.count(key));
      }
    }
    ASSERT_EQ(Entries(mine), Entries(ref)) << "after step " << step;
  }
}

TEST(SortedMap, KeepsTheFirstOfRepeatedKeysWhenBuiltAndThrowsForAMissingKey) {
  // The first entry for 3 wins, so "again" is dropped.
  const IntMap m{{3, "c"}, {1, "a"}, {3, "again"}, {2, "b"}};
  EXPECT_EQ(Entries(m), (std::vector<std::pair<int, std::string>>{{1, "a"}, {2, "b"}, {3, "c"}}));
  EXPECT_EQ(m.at(2), "b");
  EXPECT_THROW(m.at(9), std::out_of_range);
  EXPECT_TRUE(m == IntMap({{1, "a"}, {2, "b"}, {3, "c"}}));
  EXPECT_TRUE(m != IntMap({{1, "a"}}));
}

// The quick path for two texts must give std::string's order, bytes compared unsigned.
TEST(EncodableValue, TextsOrderAsStdStringDoes) {
  // "\x7f" and "\x80" tell the comparisons apart: 127 is below 128 unsigned, but a signed char
  // would read the second as -128.
  const std::vector<std::string> texts = {"",
                                          "a",
                                          "ab",
                                          "b",
                                          "body",
                                          "headers",
                                          "status",
                                          std::string(16, 'x'),
                                          std::string(16, 'x') + "a",
                                          std::string(17, 'x'),
                                          std::string(15, 'x') + "\xff",
                                          "\x7f",
                                          "\x80",
                                          "\xff",
                                          std::string("a\0b", 3),
                                          std::string("a\0", 2)};
  for (const auto& a : texts) {
    for (const auto& b : texts) {
      EXPECT_EQ(EncodableValue(a) < EncodableValue(b), a < b) << '"' << a << "\" < \"" << b << '"';
    }
  }
  // Other kinds still order by kind first.
  EXPECT_TRUE(EncodableValue(1) < EncodableValue("a"));
  EXPECT_FALSE(EncodableValue("a") < EncodableValue(1));
}

}  // namespace
}  // namespace korvix::toolkit
