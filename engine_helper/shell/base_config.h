// The built-in base configuration of the proxy core and the build settings it is made of.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "engine_helper/shell/config_tree.h"

namespace korvix::helper_shell {

// The values the base configuration is made of.
struct BaseConfigSettings {
  std::string remote_resolver;  // DNS-over-HTTPS outside the home market, via the proxy
  std::string direct_resolver;  // DNS-over-HTTPS inside the home market, direct
  std::array<std::string, 3> service_domains;  // the service's API, web and node domains
  std::array<std::string, 2> search_domains;   // the "google-cn" server's domains
};

// The build settings (see CMakeLists.txt); each value lives only there.
const BaseConfigSettings& BuildBaseSettings();

// Accessors of the build settings.
std::string_view RemoteResolver();
std::string_view DirectResolver();
std::string_view ServiceDomain(int i);       // i = 0 (API), 1 (web), 2 (node)
std::string_view SearchEngineDomain(int i);  // i = 0, 1

// "domain:" + the search-engine domain i, as the DNS contract expects it listed.
std::string SearchEngineMatcher(const BaseConfigSettings& settings, int i);
std::string SearchEngineMatcher(int i);

// The base configuration made of `settings`.
Tree BuildBaseConfig(const BaseConfigSettings& settings);
// The base configuration of the build settings as JSON text.
const std::string& BaseConfigJson();

}  // namespace korvix::helper_shell
