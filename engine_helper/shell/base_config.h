// The built-in base configuration of the proxy core and the build settings it is made of.
#pragma once

#include <string>
#include <string_view>

namespace korvix::shell {

// Build settings (see CMakeLists.txt); each value lives only here.
std::string_view RemoteResolver();      // DNS-over-HTTPS outside the home market, via the proxy
std::string_view DirectResolver();      // DNS-over-HTTPS inside the home market, direct
std::string_view ServiceDomain(int i);  // i = 0 (API), 1 (web), 2 (node)
std::string_view SearchEngineDomain(int i);  // i = 0, 1: the "google-cn" server's domains

// "domain:" + the search-engine domain i, as the DNS contract expects it listed.
std::string SearchEngineMatcher(int i);

// The base configuration as JSON text.
const std::string& BaseConfigJson();

}  // namespace korvix::shell
