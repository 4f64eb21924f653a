#include "app/screens/node/shared_rows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

namespace korvix::screens {
namespace {

using Rows = SharedRows<int>;
constexpr int kBlock = static_cast<int>(Rows::kBlock);

Rows counting(int n) {
  std::vector<int> v(static_cast<std::size_t>(n));
  std::iota(v.begin(), v.end(), 0);
  return Rows(std::move(v));
}

bool isCounting(const Rows& rows, int n) {
  if (static_cast<int>(rows.size()) != n) return false;
  for (int i = 0; i < n; ++i) {
    if (rows[static_cast<std::size_t>(i)] != i) return false;
  }
  return true;
}

// Copies taken at every size around a block's end keep what they saw while the newest copy
// grows, and an older copy that grows on its own never shows through in the others.
TEST(SharedRowsTest, CopiesKeepTheirRowsWhileOthersGrow) {
  for (int start : {0, 1, kBlock - 1, kBlock, kBlock + 1, 3 * kBlock - 1}) {
    SCOPED_TRACE(start);
    Rows grown = counting(start);
    const Rows before = grown;
    for (int i = start; i < start + 2 * kBlock + 3; ++i) grown.push_back(i);
    EXPECT_TRUE(isCounting(before, start));
    EXPECT_TRUE(isCounting(grown, start + 2 * kBlock + 3));
    EXPECT_TRUE(grown.extends(before));
    EXPECT_FALSE(before.extends(grown));

    Rows older = before;
    older.push_back(-1);
    EXPECT_EQ(older.back(), -1);
    EXPECT_TRUE(isCounting(grown, start + 2 * kBlock + 3));
    EXPECT_FALSE(grown.extends(older));
  }
}

TEST(SharedRowsTest, ReplaceCopiesOnlyWhatIsShared) {
  Rows rows = counting(2 * kBlock + 5);
  const Rows kept = rows;
  rows.replace(kBlock + 2, -7);      // a full block
  rows.replace(2 * kBlock + 4, -9);  // the partial last block
  EXPECT_TRUE(isCounting(kept, 2 * kBlock + 5));
  EXPECT_EQ(rows[kBlock + 2], -7);
  EXPECT_EQ(rows.back(), -9);
  EXPECT_EQ(rows.size(), kept.size());
  EXPECT_FALSE(rows == kept);
  rows.push_back(1000);  // the copied last block still grows
  EXPECT_EQ(rows.back(), 1000);
  EXPECT_EQ(kept.size(), static_cast<std::size_t>(2 * kBlock + 5));
}

TEST(SharedRowsTest, ComparesAndIteratesAsAVector) {
  const Rows a = counting(kBlock + 10);
  Rows b = counting(kBlock + 10);  // the same rows in blocks of its own
  EXPECT_TRUE(a == b);
  EXPECT_TRUE(a == a.toVector());
  b.replace(kBlock + 9, 0);
  EXPECT_FALSE(a == b);
  EXPECT_EQ(std::accumulate(a.begin(), a.end(), 0), (kBlock + 10) * (kBlock + 9) / 2);
  EXPECT_EQ(a.end() - a.begin(), kBlock + 10);
  EXPECT_EQ(*std::find(a.begin(), a.end(), kBlock), kBlock);
  EXPECT_THROW((void)a.at(a.size()), std::out_of_range);
  EXPECT_TRUE(Rows().empty());
  EXPECT_TRUE(a.extends(Rows()));
}

}  // namespace
}  // namespace korvix::screens
