// Share-link conversion on arbitrary text: it must never crash, must answer with one of its
// fixed texts, and a success must be a document with at least one outbound.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>

#include "engine_helper/share/share.h"

namespace {

// Builds everything that names a protocol, and refuses one protocol picked by the input, so
// that both verdicts are exercised.
class FuzzCore : public korvix::share::CoreChecks {
 public:
  explicit FuzzCore(std::string refused) : refused_(std::move(refused)) {}
  korvix::Error BuildOutbound(std::string_view outbound_json,
                              std::chrono::milliseconds) const override {
    const auto tree = nlohmann::json::parse(outbound_json, nullptr, false);
    if (tree.is_discarded() || !tree.is_object()) std::abort();  // we must hand the core JSON
    const auto p = tree.find("protocol");
    if (p == tree.end() || !p->is_string() || p->get<std::string>().empty() ||
        p->get<std::string>() == refused_) {
      return korvix::Error::New("refused");
    }
    return korvix::Error();
  }

 private:
  std::string refused_;
};

const std::set<std::string>& Texts() {
  static const std::set<std::string> kTexts = {
      "missing age secret key",
      "invalid or unsupported age secret key",
      "unable to decrypt age subscription",
      "malformed age armor",
      "decrypted subscription exceeds the 16 MiB size limit",
      "decrypted subscription is unsupported",
      "invalid share JSON outbounds",
      "unsupported share format",
      "no valid outbound found",
  };
  return kTexts;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static const char* const kRefused[] = {"", "vless", "trojan", "hysteria"};
  const FuzzCore core(kRefused[data[0] & 3]);
  // Bit 2 of the first byte: an age key is given (it only matters for armored text).
  const std::string_view key =
      (data[0] & 4) != 0
          ? "AGE-SECRET-KEY-1EGTZVFFV20835NWYV6270LXYVK2VKNX2MMDKWYKLMGR48UAWX40Q2P2LM0"
          : "";
  // Bits 3..5 put a known start in front, so that every form is reached without a corpus.
  static const char* const kStarts[] = {
      "",      "vless://", "hysteria2://",     "trojan://",
      "ss://", "socks://", "{\"outbounds\":[", "-----BEGIN AGE ENCRYPTED FILE-----\n"};
  std::string text = kStarts[(data[0] >> 3) & 7];
  text.append(reinterpret_cast<const char*>(data + 1), size - 1);
  auto result = korvix::share::ConvertShareLinksToXrayJson(text, key, core);
  if (!result.ok()) {
    if (Texts().count(result.error().message()) == 0) std::abort();
    return 0;
  }
  const auto doc = nlohmann::json::parse(result.value(), nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || doc.size() != 1 || !doc.contains("outbounds") ||
      !doc["outbounds"].is_array() || doc["outbounds"].empty()) {
    std::abort();
  }
  return 0;
}
