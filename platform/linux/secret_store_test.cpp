/*
 * Tests the secret store through its public interface, once with the environment stripped of a
 * session bus and once against a live service. The value that seal returns is the key to open, so
 * the second test follows one slot through replacement and erasure.
 */
#include "korvix/platform/secret_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace korvix::platform {
namespace {

// Without a session bus the store says so at once, and nothing is launched to make one.
TEST(SecretServiceStoreTest, UnavailableWithoutASessionBus) {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  // Copied because the pointers from getenv may not survive the changes to the environment below.
  const std::string savedAddress = address ? address : "";
  const std::string savedRuntime = runtime ? runtime : "";
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::setenv("XDG_RUNTIME_DIR", "/nonexistent-korvix-runtime", 1);
  auto store = OpenSecretStore("com.korvixvpn.Korvix.test");
  EXPECT_EQ(store->kind(), "secret-service");
  EXPECT_FALSE(store->available());
  EXPECT_FALSE(store->seal("slot", "secret").ok());
  EXPECT_FALSE(store->open("slot", "nonce").ok());
  // Erasing counts as done when there is no service, unlike seal and open, which report an error.
  EXPECT_TRUE(store->erase("slot").ok());
  if (address) ::setenv("DBUS_SESSION_BUS_ADDRESS", savedAddress.c_str(), 1);
  if (runtime) {
    ::setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
  } else {
    ::unsetenv("XDG_RUNTIME_DIR");
  }
}

// Against a Secret Service of the session, when the machine has one.
TEST(SecretServiceStoreTest, RoundTripWhenAServiceAnswers) {
  auto store = OpenSecretStore("com.korvixvpn.Korvix.test");
  if (!store->available()) GTEST_SKIP() << "no Secret Service on this session bus";
  Result<std::string> sealed = store->seal("korvix.test.slot", "token-value");
  ASSERT_TRUE(sealed.ok());
  // What seal returns is a random nonce and must not reveal the secret itself.
  EXPECT_EQ(sealed->find("token"), std::string::npos);
  EXPECT_EQ(*store->open("korvix.test.slot", *sealed), "token-value");
  Result<std::string> newer = store->seal("korvix.test.slot", "newer");
  ASSERT_TRUE(newer.ok());
  EXPECT_FALSE(store->open("korvix.test.slot", *sealed).ok());  // replaced
  EXPECT_TRUE(store->erase("korvix.test.slot").ok());
  // Even the current nonce opens nothing once the slot is erased.
  EXPECT_FALSE(store->open("korvix.test.slot", *newer).ok());
}

}  // namespace
}  // namespace korvix::platform
