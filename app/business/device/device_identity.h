// The installation's device id and the device name sent to the service, the rules that keep
// header values printable ASCII, and the labels of the account screens' device list.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "korvix/platform/device_info.h"

namespace korvix::business {

inline constexpr char kDeviceImeiKey[] = "korvix_device_imei";

struct ShellApiEnvironment {
  std::string appVersion;
  std::string deviceName;
};

struct MappedHeaderLabel {
  std::string text;
  bool hasCjk = false;
};

// Where the device id is kept: the preference store, written through the maintenance gate.
struct DeviceIdStorage {
  std::function<std::string(const std::string& key)> read;                      // "" when absent
  std::function<bool(const std::string& key, const std::string& value)> write;  // false: failed
};

// The stored id, else the system's (unless empty or "Unknown"), else "kx-" and a random 32-bit
// number in lower-case hex; a new id is stored. nullopt when storing a new id failed.
std::optional<std::string> resolveDeviceImei(
    const DeviceIdStorage& storage,
    const std::function<Result<platform::DeviceInfo>()>& read_device = platform::ReadDeviceInfo,
    const std::function<std::optional<uint32_t>()>& random32 = {});

// The app version (cleaned, "unknown" when nothing is left) and the device name ("korvix-next"
// when the device information cannot be read or gives nothing sendable).
ShellApiEnvironment resolveShellApiEnvironment(
    std::string_view app_version,
    const std::function<Result<platform::DeviceInfo>()>& read_device = platform::ReadDeviceInfo);

// The first connection kind's name, cleaned; "unknown" when there is none.
std::string resolveNetworkTypeHeader(const std::vector<std::string>& connection_kinds);

// Drops characters outside U+0020..U+007E, folds runs of white space to one blank, drops
// leading and trailing runs of "-", "_", "/", "." and white space, and trims. May be empty.
std::string asciiOrEmpty(std::string_view text);
std::string sanitizeHttpHeaderValue(std::string_view text, std::string_view fallback = "unknown");
std::string guardDeviceHeaderLabel(std::string_view label, std::string_view fallback);
bool containsCjk(std::string_view text);
MappedHeaderLabel mapHeaderLabel(std::string_view product_name);
std::string formatWindowsDeviceName(std::string_view computer_name, std::string_view edition_id,
                                    std::string_view product_name);
std::string localizeDeviceNameToAscii(std::string_view device_name);
std::string formatDeviceBindTitle(std::string_view row_id, std::string_view device_id,
                                  std::string_view device_title);
std::string formatDeviceBindSubtitle(std::string_view create_time, std::string_view device_id);

}  // namespace korvix::business
