// The registry proxy store against the HKCU of the test's own Wine prefix (or test machine).
#include "korvix/platform/user_proxy_store.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace korvix::platform {
namespace {

// The store's own constants are local to its source file, so both paths are spelled out again here
// and have to change together with them.
constexpr wchar_t kSettings[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";
constexpr wchar_t kBackups[] = L"Software\\Korvix\\InstallRepair\\ProxyBackups";

// Works on the real settings of the current user: SetUp() puts the three values aside and removes
// them, and TearDown() puts them back, so each test starts with none of them present.
class RegistryProxyStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Creates the key if need be, because the store's Open() fails on a missing one.
    ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kSettings, 0, nullptr, 0,
                                KEY_QUERY_VALUE | KEY_SET_VALUE, nullptr, &key_, nullptr),
              ERROR_SUCCESS);
    for (const wchar_t* name : {L"ProxyEnable", L"ProxyServer", L"AutoConfigURL"}) {
      DWORD type = 0, size = 0;
      if (::RegQueryValueExW(key_, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
        // The name pointer refers to a string literal, so it stays valid until TearDown().
        Saved s{name, type, std::vector<BYTE>(size)};
        ::RegQueryValueExW(key_, name, nullptr, &type, s.data.data(), &size);
        saved_.push_back(s);
      }
      ::RegDeleteValueW(key_, name);
    }
  }
  void TearDown() override {
    // All three are deleted before the restore, so a value that was absent before the test is
    // absent again afterwards.
    for (const wchar_t* name : {L"ProxyEnable", L"ProxyServer", L"AutoConfigURL"})
      ::RegDeleteValueW(key_, name);
    for (const Saved& s : saved_)
      ::RegSetValueExW(key_, s.name, 0, s.type, s.data.data(), static_cast<DWORD>(s.data.size()));
    ::RegCloseKey(key_);
    ::RegDeleteTreeW(HKEY_CURRENT_USER, kBackups);
  }
  // Opens the store anew each time, so it sees what is in the registry and not what a writer
  // object remembers. It uses EXPECT because the ASSERT macros return without a value and cannot
  // stand in a function that returns one.
  UserProxyValues Read() {
    auto settings = SystemUserProxyStore().Open(false);
    EXPECT_TRUE(settings.ok());
    UserProxyValues v;
    if (settings.ok()) {
      EXPECT_TRUE((*settings)->Read(&v).ok());
    }
    return v;
  }

  // Type and raw bytes are kept as found, so even a value of an unexpected type is restored
  // exactly.
  struct Saved {
    const wchar_t* name;
    DWORD type;
    std::vector<BYTE> data;
  };
  HKEY key_ = nullptr;
  std::vector<Saved> saved_;
};

TEST_F(RegistryProxyStoreTest, ReadsWritesAndDeletesTheThreeValues) {
  EXPECT_EQ(Read(), UserProxyValues());
  auto opened = SystemUserProxyStore().Open(true);
  ASSERT_TRUE(opened.ok());
  UserProxySettings& s = **opened;
  ASSERT_TRUE(s.SetProxyEnable(1).ok());
  // The two escaped bytes are one non-ASCII letter in UTF-8, which makes the conversion in both
  // directions part of the test.
  ASSERT_TRUE(s.SetProxyServer("pr\xC3\xB6xy.lan:8080").ok());
  ASSERT_TRUE(s.SetAutoConfigUrl("http://wpad/p.pac").ok());
  EXPECT_EQ(Read(),
            (UserProxyValues{true, 1, true, "pr\xC3\xB6xy.lan:8080", true, "http://wpad/p.pac"}));
  // Read directly through the Win32 call, since a matching error in the store's writer and reader
  // would cancel out in Read().
  wchar_t text[64] = {};
  DWORD size = sizeof text, type = 0;
  ASSERT_EQ(::RegQueryValueExW(key_, L"ProxyServer", nullptr, &type, reinterpret_cast<BYTE*>(text),
                               &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // The text has 14 UTF-16 characters, and the zero makes 15, so 30 bytes. Its UTF-8 form is one
  // byte longer than its character count, so a length taken from the UTF-8 text would fail here.
  EXPECT_EQ(size, 15 * sizeof(wchar_t));  // with its terminating zero
  ASSERT_TRUE(s.DeleteProxyServer().ok());
  ASSERT_TRUE(s.DeleteProxyServer().ok());  // already absent
  ASSERT_TRUE(s.DeleteAutoConfigUrl().ok());
  ASSERT_TRUE(s.DeleteProxyEnable().ok());
  EXPECT_EQ(Read(), UserProxyValues());
}

TEST_F(RegistryProxyStoreTest, ValuesOfTheWrongTypeFailTheRead) {
  // With its zero this string takes 4 bytes, the same as a DWORD, so the size check passes and
  // only the type check can refuse it.
  const wchar_t one[] = L"1";
  ASSERT_EQ(::RegSetValueExW(key_, L"ProxyEnable", 0, REG_SZ, reinterpret_cast<const BYTE*>(one),
                             sizeof one),
            ERROR_SUCCESS);
  auto settings = SystemUserProxyStore().Open(false);
  ASSERT_TRUE(settings.ok());
  UserProxyValues v;
  EXPECT_FALSE((*settings)->Read(&v).ok());
  ::RegDeleteValueW(key_, L"ProxyEnable");
  // ProxyEnable is deleted first: the read stops at the first bad value and would otherwise never
  // reach ProxyServer.
  const DWORD n = 5;
  ASSERT_EQ(::RegSetValueExW(key_, L"ProxyServer", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&n),
                             sizeof n),
            ERROR_SUCCESS);
  EXPECT_FALSE((*settings)->Read(&v).ok());
}

TEST_F(RegistryProxyStoreTest, BackupKeysAreCreatedExclusively) {
  UserProxyStore& store = SystemUserProxyStore();
  EXPECT_EQ(store.BackupPath("1-2"), "Software\\Korvix\\InstallRepair\\ProxyBackups\\1-2");
  auto backup = store.CreateBackup("1-2");
  ASSERT_TRUE(backup.ok()) << backup.error().message();
  ASSERT_TRUE((*backup)->WriteNumber("ProxyEnablePresent", 1).ok());
  ASSERT_TRUE((*backup)->WriteText("ProxyServer", "a:1").ok());
  // Closes the first handle, so the refusal below comes from the key's existence and not from its
  // being open.
  backup->reset();
  auto again = store.CreateBackup("1-2");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().kind(), ErrorKind::kExists);

  // A separate handle with query access, because the backup's own handle can only write.
  HKEY key = nullptr;
  ASSERT_EQ(
      ::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Korvix\\InstallRepair\\ProxyBackups\\1-2", 0,
                      KEY_QUERY_VALUE, &key),
      ERROR_SUCCESS);
  DWORD value = 0, size = sizeof value, type = 0;
  EXPECT_EQ(::RegQueryValueExW(key, L"ProxyEnablePresent", nullptr, &type,
                               reinterpret_cast<BYTE*>(&value), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(value, 1u);
  wchar_t text[16] = {};
  // The size is both input and output and still holds 4 from the DWORD; "a:1" needs 8 bytes, so
  // without the reset the query would fail.
  size = sizeof text;
  EXPECT_EQ(
      ::RegQueryValueExW(key, L"ProxyServer", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
      ERROR_SUCCESS);
  EXPECT_STREQ(text, L"a:1");
  ::RegCloseKey(key);
}

}  // namespace
}  // namespace korvix::platform
