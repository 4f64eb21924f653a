#include "korvix/platform/secret_store.h"

#include <gtest/gtest.h>

namespace korvix::platform {
namespace {

TEST(DpapiSecretStoreTest, SealsForTheUserAndTheSlotOnly) {
  auto store = OpenSecretStore("com.korvixvpn.Korvix");
  ASSERT_TRUE(store->available());
  EXPECT_EQ(store->kind(), "dpapi");
  Result<std::string> sealed = store->seal("korvix.auth.session", "token-\x01-value");
  ASSERT_TRUE(sealed.ok()) << sealed.error().message();
  EXPECT_EQ(sealed->find("token"), std::string::npos);
  for (char c : *sealed) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'));

  Result<std::string> opened = store->open("korvix.auth.session", *sealed);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(*opened, "token-\x01-value");
  // Another slot (another environment's record) does not open it, nor does a damaged blob.
  EXPECT_FALSE(store->open("korvix.env.dev.korvix.auth.session", *sealed).ok());
  // The tail of the blob is its signature over the protected data.
  std::string damaged = *sealed;
  const std::size_t at = damaged.size() - 8;
  damaged[at] = damaged[at] == '0' ? '1' : '0';
  EXPECT_FALSE(store->open("korvix.auth.session", damaged).ok());
  EXPECT_FALSE(store->open("korvix.auth.session", "not hex").ok());
  EXPECT_TRUE(store->erase("korvix.auth.session").ok());
}

}  // namespace
}  // namespace korvix::platform
