/*
 * Device names, ids and connection kinds are reduced here to text fit for request headers and
 * device lists. Most paths end in asciiOrEmpty, which drops whatever is not printable ASCII; known
 * Chinese words are therefore replaced from the tables first, while they can still be recognised.
 * Each formatter then falls back step by step until it has a usable text. Only resolveDeviceImei
 * keeps state, through the storage it is given.
 */
#include "app/business/device/device_identity.h"

#include <array>
#include <cstdio>
#include <utility>

#include "support/crypto/crypto.h"
#include "support/text/text.h"

namespace korvix::business {
namespace {

// Kana, Hangul and ideographs above 0xFFFF lie outside these ranges; asciiOrEmpty drops them
// without their counting as CJK.
bool IsCjk(char32_t r) { return (r >= 0x3400 && r <= 0x9FFF) || (r >= 0xF900 && r <= 0xFAFF); }

bool IsEdgeSeparator(char32_t r) {
  return r == '-' || r == '_' || r == '/' || r == '.' || text::IsSpace(r);
}

std::u32string TrimSpace(std::u32string s) {
  size_t b = 0, e = s.size();
  while (b < e && text::IsSpace(s[b])) ++b;
  while (e > b && text::IsSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

std::string ReplaceAll(std::string s, std::string_view from, std::string_view to) {
  // An empty search text matches at every position, so the loop below would not end.
  if (from.empty()) return s;
  size_t pos = 0;
  while ((pos = s.find(from, pos)) != std::string::npos) {
    s.replace(pos, from.size(), to);
    // Continues behind the inserted text, so a replacement that contains the search text is not
    // replaced again.
    pos += to.size();
  }
  return s;
}

using Word = std::pair<std::string_view, std::string_view>;

// Entries apply in table order, each to the result of the one before, so the order within a table
// matters.
template <size_t N>
std::string ApplyWords(std::string s, const Word (&table)[N]) {
  for (const auto& [from, to] : table) s = ReplaceAll(std::move(s), from, to);
  return s;
}

// A longer word must stand before a shorter one it contains. With 企业版 ahead of 物联网企业版, the
// characters 物联网 would be left over and mapHeaderLabel would give up on the name.
constexpr Word kEditionWords[] = {
    {"专业工作站版", "Pro for Workstations"},
    {"家庭单语言版", "Home Single Language"},
    {"家庭中文版", "Home"},
    {"物联网企业版", "IoT Enterprise"},
    {"专业版", "Pro"},
    {"企业版", "Enterprise"},
    {"教育版", "Education"},
    {"家庭版", "Home"},
    {"移动版", "Mobile"},
    {"中文版", ""},
};

constexpr Word kBrandWords[] = {
    {"摩托罗拉", "Motorola"}, {"黑鲨", "BlackShark"}, {"一加", "OnePlus"}, {"真我", "realme"},
    {"红米", "Redmi"},        {"小米", "Xiaomi"},     {"华为", "Huawei"},  {"荣耀", "Honor"},
    {"三星", "Samsung"},      {"魅族", "Meizu"},      {"联想", "Lenovo"},  {"努比亚", "Nubia"},
    {"锤子", "Smartisan"},    {"坚果", "Smartisan"},  {"苹果", "Apple"},   {"索尼", "Sony"},
    {"谷歌", "Google"},       {"中兴", "ZTE"},        {"酷派", "Coolpad"}, {"金立", "Gionee"},
    {"柔宇", "Royole"},       {"美图", "Meitu"},
};

// The replacements start with a blank so that words do not run together: "小米的平板" is "Xiaomi的平板"
// after the brand table, then "Xiaomi", two blanks and "Tablet", and asciiOrEmpty folds the blanks
// into one.
constexpr Word kDeviceWords[] = {
    {"的手机", " "},     {"移动电话", " "}, {"智能手机", " "}, {"手机", " "},
    {"平板", " Tablet"}, {"电脑", " PC"},   {"的", " "},
};

// The first `n` characters of the trimmed text.
std::string ShortId(std::string_view device_id, size_t n) {
  std::u32string id = TrimSpace(text::Utf8ToRunes(device_id));
  return text::RunesToUtf8(id.substr(0, n));
}

}  // namespace

std::string asciiOrEmpty(std::string_view input) {
  std::u32string kept;
  for (char32_t r : text::Utf8ToRunes(input)) {
    // Tabs and line breaks are dropped here too, not turned into blanks: "A", tab, "B" becomes
    // "AB".
    if (r >= 0x20 && r <= 0x7E) kept.push_back(r);
  }
  // Runs of white space become one blank. Only ASCII is left, whose white space is the blank.
  std::u32string folded;
  for (char32_t r : kept) {
    if (text::IsSpace(r)) {
      if (folded.empty() || folded.back() != U' ') folded.push_back(U' ');
    } else {
      folded.push_back(r);
    }
  }
  // Separators go from the ends only, in any mixture: "- PC-01 /" becomes "PC-01". A text made of
  // nothing else becomes empty, which callers take as no value.
  size_t b = 0, e = folded.size();
  while (b < e && IsEdgeSeparator(folded[b])) ++b;
  while (e > b && IsEdgeSeparator(folded[e - 1])) --e;
  return text::RunesToUtf8(TrimSpace(folded.substr(b, e - b)));
}

std::string sanitizeHttpHeaderValue(std::string_view text, std::string_view fallback) {
  std::string cleaned = asciiOrEmpty(text);
  return cleaned.empty() ? std::string(fallback) : cleaned;
}

bool containsCjk(std::string_view input) {
  for (char32_t r : text::Utf8ToRunes(input)) {
    if (IsCjk(r)) return true;
  }
  return false;
}

// Unlike sanitizeHttpHeaderValue, this repairs nothing: a single character outside printable ASCII
// discards the whole label for the fallback.
std::string guardDeviceHeaderLabel(std::string_view label, std::string_view fallback) {
  if (label.empty()) return std::string(fallback);
  for (char32_t r : text::Utf8ToRunes(label)) {
    if (r < 0x20 || r > 0x7E) return std::string(fallback);  // CJK included
  }
  return std::string(label);
}

MappedHeaderLabel mapHeaderLabel(std::string_view product_name) {
  std::string mapped = ApplyWords(std::string(product_name), kEditionWords);
  // A partly translated name is rejected as a whole, since dropping the rest would leave a
  // misleading fragment. "Windows 11 专业版" passes as "Windows 11 Pro".
  if (containsCjk(mapped)) return {"", true};
  return {asciiOrEmpty(mapped), false};
}

std::string formatWindowsDeviceName(std::string_view computer_name, std::string_view edition_id,
                                    std::string_view product_name) {
  // The computer name wins if any of it survives cleaning: "书房-PC" gives "PC", while "书房" alone
  // gives nothing and the edition is tried, then the product name.
  std::string name = asciiOrEmpty(computer_name);
  if (name.empty()) {
    std::string edition = asciiOrEmpty(edition_id);
    if (!edition.empty()) {
      name = "Windows-" + edition;
    } else {
      MappedHeaderLabel product = mapHeaderLabel(product_name);
      if (product.hasCjk || product.text.empty()) return "windows-device";
      name = product.text;
    }
  }
  return guardDeviceHeaderLabel(name, "windows-device");
}

std::string localizeDeviceNameToAscii(std::string_view device_name) {
  std::string s = ApplyWords(std::string(device_name), kBrandWords);
  s = ApplyWords(std::move(s), kDeviceWords);
  std::u32string runes = text::Utf8ToRunes(s);
  for (char32_t& r : runes) {
    // A blank instead of nothing keeps the neighbours apart: "A书B" becomes "A B", where
    // asciiOrEmpty alone would give "AB".
    if (IsCjk(r)) r = U' ';
  }
  return asciiOrEmpty(text::RunesToUtf8(runes));
}

std::string formatDeviceBindTitle(std::string_view row_id, std::string_view device_id,
                                  std::string_view device_title) {
  std::string title = localizeDeviceNameToAscii(device_title);
  if (!title.empty()) return title;
  // Used when the title has no ASCII left: id "abcdef123456" gives "device-abcdef12". The row id
  // is the last resort.
  std::string id = ShortId(device_id, 8);
  if (!id.empty()) return "device-" + id;
  return "device-" + std::string(row_id);
}

std::string formatDeviceBindSubtitle(std::string_view create_time, std::string_view device_id) {
  std::string id = ShortId(device_id, 8);
  if (id.empty()) return std::string(create_time);
  if (create_time.empty()) return id;
  // The middle dot is not ASCII, so this text is for display and would not pass
  // guardDeviceHeaderLabel.
  return id + " \u00B7 " + std::string(create_time);
}

std::optional<std::string> resolveDeviceImei(
    const DeviceIdStorage& storage,
    const std::function<Result<platform::DeviceInfo>()>& read_device,
    const std::function<std::optional<uint32_t>()>& random32) {
  // A stored id wins over everything else, so the id stays the same even if the device information
  // later changes.
  std::string stored = storage.read(kDeviceImeiKey);
  if (!stored.empty()) return stored;
  std::string id;
  if (read_device) {
    Result<platform::DeviceInfo> info = read_device();
    if (info.ok()) id = info->device_id;
  }
  // "Unknown" counts as no id; stored as it is, it would be shared by all machines that report it.
  if (id.empty() || id == "Unknown") {
    std::optional<uint32_t> r;
    if (random32) {
      r = random32();
    } else {
      std::array<uint8_t, 4> b{};
      if (crypto::RandomBytes(b).ok()) {
        // The bytes are widened to unsigned before shifting; promoted to int, a first byte of 0x80
        // or more would overflow into the sign bit.
        r = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
      }
    }
    if (!r) return std::nullopt;  // no secure randomness: no id rather than a guessable one
    char hex[16];
    // No zero padding: 0x000001AF gives "kx-1af", so the id has 4 to 11 characters.
    std::snprintf(hex, sizeof(hex), "%x", static_cast<unsigned>(*r));
    id = std::string("kx-") + hex;
  }
  // An id that could not be stored is not handed out, because the next call might produce a
  // different one.
  if (!storage.write(kDeviceImeiKey, id)) return std::nullopt;
  return id;
}

ShellApiEnvironment resolveShellApiEnvironment(
    std::string_view app_version,
    const std::function<Result<platform::DeviceInfo>()>& read_device) {
  ShellApiEnvironment env;
  env.appVersion = sanitizeHttpHeaderValue(app_version);
  // Stays in place when there is no reader or the read fails. A successful read without any usable
  // name gives "windows-device" instead.
  std::string name = "korvix-next";
  if (read_device) {
    Result<platform::DeviceInfo> info = read_device();
    if (info.ok()) {
      name = formatWindowsDeviceName(info->computer_name, info->edition_id, info->product_name);
    }
  }
  env.deviceName = guardDeviceHeaderLabel(name, "korvix-next");
  return env;
}

std::string resolveNetworkTypeHeader(const std::vector<std::string>& connection_kinds) {
  if (connection_kinds.empty()) return "unknown";
  // Only the first kind counts: {"wifi", "vpn"} gives "wifi".
  return sanitizeHttpHeaderValue(connection_kinds.front());
}

}  // namespace korvix::business
