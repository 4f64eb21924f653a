// Any URL text: the cracker either refuses it with "url" or "scheme", or gives parts from which
// the request builder can never make a request line or Host header carrying a second line.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "engine_plugin/network/physical_http.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace korvix_engine::network;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parts = CrackUrl(text);
  if (!parts.ok()) {
    const std::string& e = parts.error().message();
    if (e != "url" && e != "scheme") std::abort();
    return 0;
  }
  if (parts->host.empty() || parts->target.empty() || parts->port == 0) std::abort();
  for (char c : parts->host + parts->target) {
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) std::abort();
  }
  auto request = BuildHttpRequest(*parts, "GET", {}, std::nullopt);
  if (!request.ok()) return 0;
  // Exactly the request line, Host and Connection, then the empty line.
  const std::string& r = *request;
  size_t lines = 0;
  for (size_t i = r.find("\r\n"); i != std::string::npos; i = r.find("\r\n", i + 2)) ++lines;
  if (lines != 4 || r.compare(r.size() - 4, 4, "\r\n\r\n") != 0) std::abort();
  if (r.find('\n') != r.find("\r\n") + 1) std::abort();
  return 0;
}
