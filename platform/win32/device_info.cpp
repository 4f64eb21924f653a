/*
 * Collects the computer's name, the Windows edition and product name, and the machine id. Each
 * value is read independently and stays empty when it cannot be read, so ReadDeviceInfo itself
 * never returns an error.
 */
#include "korvix/platform/device_info.h"

#include <windows.h>

#include <string>

#include "support/text/text.h"

namespace korvix::platform {
namespace {

std::string RegistryText(const wchar_t* key, const wchar_t* value) {
  wchar_t buf[512];
  DWORD size = sizeof(buf);
  DWORD type = 0;
  // The flag selects the 64-bit view of the registry, also for a 32-bit process.
  LONG rc = RegGetValueW(HKEY_LOCAL_MACHINE, key, value, RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY,
                         &type, buf, &size);
  if (rc != ERROR_SUCCESS) return {};
  // The size is in bytes and includes the terminating null: `Pro` gives 8 bytes, so 4 characters
  // are searched and 3 are kept.
  return text::WideToUtf8(std::wstring(buf, wcsnlen(buf, size / sizeof(wchar_t))));
}

}  // namespace

Result<DeviceInfo> ReadDeviceInfo() {
  DeviceInfo info;
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD len = MAX_COMPUTERNAME_LENGTH + 1;
  if (GetComputerNameW(name, &len)) info.computer_name = text::WideToUtf8(std::wstring(name, len));
  const wchar_t* kCurrentVersion = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  info.edition_id = RegistryText(kCurrentVersion, L"EditionID");
  info.product_name = RegistryText(kCurrentVersion, L"ProductName");
  std::string id = RegistryText(L"SOFTWARE\\Microsoft\\SQMClient", L"MachineId");
  // Stored in braces: {XXXXXXXX-...}.
  if (id.size() > 2 && id.front() == '{' && id.back() == '}') id = id.substr(1, id.size() - 2);
  info.device_id = id;
  return info;
}

}  // namespace korvix::platform
