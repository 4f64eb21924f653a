/*
 * Collects the host name, the distribution's names and an app-specific device id into one
 * DeviceInfo. ReadDeviceInfo passes small system files through the helpers above it; text that is
 * missing or malformed becomes an empty field rather than an error.
 */
#include "korvix/platform/device_info.h"

#include <unistd.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <sstream>

#include "support/crypto/crypto.h"
#include "support/text/text.h"

namespace korvix::platform {
namespace {

// Reads at most 4096 bytes; gcount gives the true length, as a shorter file ends the read early.
std::string ReadSmallFile(const char* path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string out(4096, '\0');
  in.read(out.data(), static_cast<std::streamsize>(out.size()));
  out.resize(static_cast<size_t>(in.gcount()));
  return out;
}

// One value of an os-release file: KEY=value, KEY="value" or KEY='value'.
std::string OsReleaseValue(const std::string& content, const std::string& key) {
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    // Comparing the key together with "=" keeps VARIANT from matching a VARIANT_ID line. The first
    // match wins.
    if (line.compare(0, key.size() + 1, key + "=") != 0) continue;
    std::string v = line.substr(key.size() + 1);
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
      v = v.substr(1, v.size() - 2);
    }
    return v;
  }
  return {};
}

// The machine id keyed for this app (HMAC-SHA256 with the machine id as key and the app's
// 128-bit id as message), written as 32 hexadecimal digits.
std::string AppSpecificId(const std::string& machine_id_text) {
  std::string hex;
  for (char c : machine_id_text) {
    if (text::HexValue(c) >= 0) hex.push_back(c);
  }
  // Non-digits such as the final newline are already dropped; exactly 32 digits must remain to
  // form the 16 key bytes.
  if (hex.size() != 32) return {};
  crypto::Bytes key;
  for (size_t i = 0; i < 32; i += 2) {
    // Two digits make one byte: "a3" gives 10 * 16 + 3 = 163.
    key.push_back(static_cast<uint8_t>(text::HexValue(hex[i]) * 16 + text::HexValue(hex[i + 1])));
  }
  static constexpr std::array<uint8_t, 16> kAppId = {0x6b, 0x6f, 0x72, 0x76, 0x69, 0x78,
                                                     0x2d, 0x64, 0x65, 0x76, 0x69, 0x63,
                                                     0x65, 0x2d, 0x69, 0x64};  // "korvix-device-id"
  Result<crypto::Digest32> mac = crypto::HmacSha256(crypto::ByteView(key.data(), key.size()),
                                                    crypto::ByteView(kAppId.data(), kAppId.size()));
  if (!mac.ok()) return {};
  // The first 16 of the 32 MAC bytes give the 32 digits.
  return text::LowerHex(mac->data(), 16);
}

}  // namespace

Result<DeviceInfo> ReadDeviceInfo() {
  DeviceInfo info;
  char host[256] = {};
  // The last byte stays zero, so even a name that was cut is terminated.
  if (::gethostname(host, sizeof(host) - 1) == 0) info.computer_name = host;
  std::string os = ReadSmallFile("/etc/os-release");
  if (os.empty()) os = ReadSmallFile("/usr/lib/os-release");
  info.edition_id = OsReleaseValue(os, "VARIANT_ID");
  info.product_name = OsReleaseValue(os, "PRETTY_NAME");
  info.device_id = AppSpecificId(ReadSmallFile("/etc/machine-id"));
  return info;
}

}  // namespace korvix::platform
