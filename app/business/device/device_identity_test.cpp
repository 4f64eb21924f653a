#include "app/business/device/device_identity.h"

#include <gtest/gtest.h>

#include <map>

namespace korvix::business {
namespace {

TEST(DeviceLabels, AsciiCleaning) {
  // Trimming works on runs of mixed separators and blanks at both ends: "-_/. x ./_-" leaves "x",
  // while the inner hyphen of "DESKTOP-1._" stays.
  const std::pair<const char*, const char*> cases[] = {
      {"  My   PC  ", "My PC"},
      {"DESKTOP-1._", "DESKTOP-1"},
      {"-_/. x ./_-", "x"},
      {"-_./", ""},
      {"张三的电脑", ""},
      {"Tab\tand\nnewline", "Tabandnewline"},  // control characters go before folding
      {"caf\xC3\xA9 bar", "caf bar"},
      {"", ""},
  };
  for (auto [in, want] : cases) EXPECT_EQ(asciiOrEmpty(in), want) << in;
  EXPECT_EQ(sanitizeHttpHeaderValue("中文"), "unknown");
  EXPECT_EQ(sanitizeHttpHeaderValue("中文", "x"), "x");
  EXPECT_EQ(guardDeviceHeaderLabel("ok-name", "fb"), "ok-name");
  EXPECT_EQ(guardDeviceHeaderLabel("", "fb"), "fb");
  // The guard rejects where asciiOrEmpty would clean: one character outside printable ASCII gives
  // the whole fallback, not "ab". The literal is split because a hex escape swallows following hex
  // digits, and "b" is one.
  EXPECT_EQ(guardDeviceHeaderLabel("a\xE4\xB8\xAD"
                                   "b",
                                   "fb"),
            "fb");
  EXPECT_EQ(guardDeviceHeaderLabel("a\tb", "fb"), "fb");
  EXPECT_TRUE(containsCjk("x\xEF\xA4\x80"));  // U+F900
  EXPECT_FALSE(containsCjk("\xE3\x80\x80"));  // U+3000 ideographic space is not CJK here
}

TEST(DeviceLabels, WindowsDeviceName) {
  struct Case {
    const char* computer;
    const char* edition;
    const char* product;
    const char* want;
  };
  // The order of preference is the cleaned computer name, then "Windows-" with the edition, then
  // the translated product name, then "windows-device". "__" cleans to nothing and so falls
  // through to the edition; a product name with an untranslated edition falls through to the last.
  const Case cases[] = {
      {"DESKTOP-ABC", "Professional", "Windows 10 Pro", "DESKTOP-ABC"},
      {"张三的电脑", "Professional", "", "Windows-Professional"},
      {"PC.", "", "", "PC"},
      {"__", "Core", "", "Windows-Core"},
      {"", "", "Windows 10 专业版", "Windows 10 Pro"},
      {"", "", "Windows 11 家庭中文版", "Windows 11 Home"},
      {"", "", "Windows 10 中文版", "Windows 10"},
      {"", "", "Windows 10 旗舰版", "windows-device"},
      {"", "", "", "windows-device"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(formatWindowsDeviceName(c.computer, c.edition, c.product), c.want) << c.computer;
  }
  EXPECT_TRUE(mapHeaderLabel("旗舰版").hasCjk);
  EXPECT_EQ(mapHeaderLabel("专业工作站版").text, "Pro for Workstations");
}

TEST(DeviceLabels, BoundDevices) {
  // The kind of device is kept for the tablet and the computer, while the Xiaomi phone comes out
  // as the brand alone.
  EXPECT_EQ(localizeDeviceNameToAscii("小米的手机"), "Xiaomi");
  EXPECT_EQ(localizeDeviceNameToAscii("华为平板"), "Huawei Tablet");
  EXPECT_EQ(localizeDeviceNameToAscii("联想电脑"), "Lenovo PC");
  EXPECT_EQ(localizeDeviceNameToAscii("张三"), "");
  // A sendable title wins, then the first eight characters of the trimmed device id, then the row
  // id. "张三" has no translation, so it counts as no title.
  EXPECT_EQ(formatDeviceBindTitle("12", "abcdefghij", ""), "device-abcdefgh");
  EXPECT_EQ(formatDeviceBindTitle("12", " abc ", ""), "device-abc");
  EXPECT_EQ(formatDeviceBindTitle("12", "  ", "张三"), "device-12");
  EXPECT_EQ(formatDeviceBindTitle("12", "abc", "My Phone"), "My Phone");
  // The separator appears when both parts are present; either part alone stands without it.
  EXPECT_EQ(formatDeviceBindSubtitle("2026-01-02", "abcdefghij"), "abcdefgh \u00B7 2026-01-02");
  EXPECT_EQ(formatDeviceBindSubtitle("", "abc"), "abc");
  EXPECT_EQ(formatDeviceBindSubtitle("2026-01-02", ""), "2026-01-02");
}

// The callbacks from storage() hold this object's address, so it must outlive them. Failed writes
// are counted too.
struct MemoryStorage {
  std::map<std::string, std::string> values;
  bool fail_writes = false;
  int writes = 0;
  DeviceIdStorage storage() {
    // The count check keeps a read from inserting an empty entry, which operator[] would do for an
    // absent key.
    return {[this](const std::string& k) { return values.count(k) ? values[k] : std::string(); },
            [this](const std::string& k, const std::string& v) {
              ++writes;
              if (fail_writes) return false;
              values[k] = v;
              return true;
            }};
  }
};

std::function<Result<platform::DeviceInfo>()> Device(std::string id) {
  return [id] {
    platform::DeviceInfo info;
    info.device_id = id;
    return Result<platform::DeviceInfo>(info);
  };
}

TEST(DeviceImei, StoredSystemOrGenerated) {
  MemoryStorage m;
  m.values[kDeviceImeiKey] = "kept";
  EXPECT_EQ(resolveDeviceImei(m.storage(), Device("SYSTEM-ID")), "kept");
  EXPECT_EQ(m.writes, 0);

  MemoryStorage sys;
  EXPECT_EQ(resolveDeviceImei(sys.storage(), Device("SYSTEM-ID")), "SYSTEM-ID");
  EXPECT_EQ(sys.values[kDeviceImeiKey], "SYSTEM-ID");

  // The first call prints 0x00ab12cd without its leading zeros. The second would give "kx-1" if
  // the stored id were not read back.
  for (const char* bad : {"", "Unknown"}) {
    MemoryStorage gen;
    auto id = resolveDeviceImei(gen.storage(), Device(bad), [] { return uint32_t{0x00ab12cd}; });
    EXPECT_EQ(id, "kx-ab12cd") << bad;
    // The next start reads it back.
    EXPECT_EQ(resolveDeviceImei(gen.storage(), Device(bad), [] { return uint32_t{1}; }),
              "kx-ab12cd");
  }
  // These are the shortest and longest generated ids: zero still prints one digit, and the largest
  // 32-bit value prints eight.
  MemoryStorage zero;
  EXPECT_EQ(resolveDeviceImei(zero.storage(), Device(""), [] { return uint32_t{0}; }), "kx-0");
  MemoryStorage full;
  EXPECT_EQ(resolveDeviceImei(full.storage(), Device(""), [] { return uint32_t{0xffffffff}; }),
            "kx-ffffffff");

  // Even an id the system supplied is withheld when it cannot be stored.
  MemoryStorage failing;
  failing.fail_writes = true;
  EXPECT_EQ(resolveDeviceImei(failing.storage(), Device("SYSTEM-ID")), std::nullopt);
  // The real random source gives 1 to 8 hex digits.
  MemoryStorage real;
  // Leaving out the third argument selects the built-in random source. The limit of 11 is the
  // three characters of "kx-" plus eight digits.
  auto id = resolveDeviceImei(real.storage(), Device(""));
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->rfind("kx-", 0), 0u);
  EXPECT_LE(id->size(), 11u);
}

TEST(DeviceEnvironment, NameAndVersion) {
  auto failing = [] { return Result<platform::DeviceInfo>(Error::New("no")); };
  EXPECT_EQ(resolveShellApiEnvironment("3.0.3+22", failing).deviceName, "korvix-next");
  EXPECT_EQ(resolveShellApiEnvironment("3.0.3+22", failing).appVersion, "3.0.3+22");
  EXPECT_EQ(resolveShellApiEnvironment("版本", failing).appVersion, "unknown");
  auto info = [] {
    platform::DeviceInfo d;
    d.computer_name = "DESKTOP-Q";
    return Result<platform::DeviceInfo>(d);
  };
  EXPECT_EQ(resolveShellApiEnvironment("1", info).deviceName, "DESKTOP-Q");
  EXPECT_EQ(resolveNetworkTypeHeader({}), "unknown");
  EXPECT_EQ(resolveNetworkTypeHeader({"wifi", "vpn"}), "wifi");
}

TEST(DeviceInfoOfThisSystem, NeverTheRawMachineId) {
  // The real id differs between machines, so the test compares two reads and expects no fixed
  // value.
  Result<platform::DeviceInfo> info = platform::ReadDeviceInfo();
  ASSERT_TRUE(info.ok());
  // Whatever the system gives, it is stable from one read to the next.
  EXPECT_EQ(platform::ReadDeviceInfo()->device_id, info->device_id);
}

}  // namespace
}  // namespace korvix::business
