// Substrings of adapter names and descriptions that mark a virtual, tunnel or foreign-VPN
// adapter, which must not carry physical traffic: lower-case, matched against the lower-cased
// (ASCII) name or description. The plug-in uses the table as it is; the engine helper adds the
// loopback adapters.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace korvix::platform {

struct AdapterToken {
  std::string_view name;
  std::string_view description;
};

// Tunnel adapters first (the own one last among them), then foreign VPNs, virtualisation,
// radio and transition adapters, remote desktops and proxy tools.
inline constexpr std::array<AdapterToken, 27> kVirtualAdapterTokens = {{
    {"wintun", "wintun"},
    {"tap-windows", "tap-windows"},
    {"tap-win", "tap-win"},
    {"wireguard", "wireguard"},
    {"openvpn", "openvpn"},
    {"softether", "softether"},
    {"zerotier", "zerotier"},
    {"tailscale", "tailscale"},
    {"cloudflare warp", "cloudflare warp"},
    {"korvix", "korvix"},
    {"vpn", "vpn"},
    {"vethernet", "vethernet"},
    {"hyper-v", "hyper-v virtual ethernet"},
    {"vmware", "vmware virtual ethernet"},
    {"virtualbox", "virtualbox host-only"},
    {"wsl", "wsl"},
    {"docker", "docker"},
    {"bluetooth", "bluetooth"},
    {"isatap", "isatap"},
    {"teredo", "teredo"},
    {"microsoft wi-fi direct", "microsoft wi-fi direct"},
    {"wuying", "wuying"},
    {"\xE6\x97\xA0\xE5\xBD\xB1" /* 无影 */, "\xE6\x97\xA0\xE5\xBD\xB1"},
    {"clash", "clash"},
    {"v2ray", "v2ray"},
    {"sing-box", "sing-box"},
    {"tun2socks", "tun2socks"},
}};

// The helper's addition: it also keeps the proxy core off loopback adapters by name, where the
// plug-in goes by the interface type.
inline constexpr AdapterToken kLoopbackAdapterToken = {"loopback", "loopback"};

// The helper's table: the shared one and the loopback token.
inline constexpr std::array<AdapterToken, 28> kHelperExcludedAdapterTokens = [] {
  std::array<AdapterToken, 28> out{};
  for (std::size_t i = 0; i < kVirtualAdapterTokens.size(); ++i) out[i] = kVirtualAdapterTokens[i];
  out.back() = kLoopbackAdapterToken;
  return out;
}();

template <std::size_t N>
constexpr std::array<std::string_view, N> AdapterNames(const std::array<AdapterToken, N>& t) {
  std::array<std::string_view, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = t[i].name;
  return out;
}

template <std::size_t N>
constexpr std::array<std::string_view, N> AdapterDescriptions(
    const std::array<AdapterToken, N>& t) {
  std::array<std::string_view, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = t[i].description;
  return out;
}

}  // namespace korvix::platform
