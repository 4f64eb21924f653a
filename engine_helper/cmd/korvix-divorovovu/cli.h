// The helper's command line: only the first argument counts.
#pragma once

#include <string>

namespace korvix::cli {

enum class Mode { kServe, kVersion, kUsage };

// `serve` and `version` select their modes; anything else (or nothing) serves when the service
// name variable is set and not empty, and prints the usage line otherwise.
inline Mode ParseMode(const char* first, const char* service_name) {
  const std::string arg = first ? first : "";
  if (arg == "serve") return Mode::kServe;
  if (arg == "version") return Mode::kVersion;
  if (service_name && *service_name) return Mode::kServe;
  return Mode::kUsage;
}

inline std::string VersionText(const std::string& marketing, const std::string& module) {
  return "xray_marketing=" + marketing + "\nxray_core_module=" + module + "\n";
}

inline std::string UsageText(const std::string& module) {
  return "korvix-divorovovu (module " + module + "); use: version|serve\n";
}

}  // namespace korvix::cli
