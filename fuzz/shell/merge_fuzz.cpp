// Any converted share text and user rules: the assembly steps fail cleanly or produce a
// configuration with the proxy outbound first, the DNS contract intact and the TUN settings set.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "engine_helper/shell/assembly.h"

using namespace korvix::helper_shell;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const bool global = data[0] & 1;
  const std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  // First line: the converter's output when it starts with "{", else the proxy server's address
  // in a VLESS outbound; every further line: one user rule.
  std::vector<std::string> parts;
  std::size_t start = 0;
  // A handful of rules is enough to reach every insertion case and keeps each run short.
  while (start <= input.size() && parts.size() < 9) {
    std::size_t nl = input.find('\n', start);
    if (nl == std::string_view::npos) nl = input.size();
    parts.emplace_back(input.substr(start, nl - start));
    start = nl + 1;
  }
  const std::string converted =
      !parts[0].empty() && parts[0][0] == '{'
          ? parts[0]
          : R"({"outbounds":[{"protocol":"vless","settings":{"address":)" +
                korvix::json::Quote(parts[0]) + "}}]}";
  auto proxy = ForceProxyOutbound(converted);
  if (!parts[0].empty() && parts[0][0] != '{' && !proxy.ok()) std::abort();
  if (!proxy.ok()) return 0;
  const std::vector<std::string> rules(parts.begin() + 1, parts.end());
  auto merged = MergeWithRouting(*proxy, rules, global);
  if (!merged.ok()) return 0;
  auto tree = DecodeTree(*merged);
  if (!tree.ok() || (*tree)["outbounds"][0]["tag"] != "proxy") std::abort();
  if (!assertDNSContract(*tree).ok()) std::abort();
  auto dns = ApplyWindowsTunDNS(*merged);
  if (!dns.ok()) std::abort();  // the base configuration's TUN inbound always qualifies
  auto out = ApplyWindowsOutboundInterface(*dns, "eth0");
  if (!out.ok()) std::abort();
  auto final_tree = DecodeTree(*out);
  if (!final_tree.ok() ||
      (*final_tree)["inbounds"][0]["settings"]["dns"] != korvix::json::Tree::array({"10.0.0.2"}))
    std::abort();
  return 0;
}
