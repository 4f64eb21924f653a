#include "app/business/prefs/api_env.h"

#include <cstdlib>

#include "support/text/text.h"

#ifndef KORVIX_API_ENV_NAME
#error "KORVIX_API_ENV_NAME must be set by the build"
#endif

namespace korvix::business {

KorvixApiEnv KorvixApiEnv::parse(std::string_view name) {
  std::string n = korvix::text::ToLower(korvix::text::TrimSpace(name));
  if (n == "dev") return dev;
  if (n == "test") return test;
  return prod;
}

KorvixApiEnv KorvixApiEnv::parse() {
#ifndef KORVIX_RELEASE_BUILD
  // Builds that are not for users take the environment at run time as well, so that one build
  // tree serves the tests, the demo against the stand-in service and a developer's session.
  if (const char* chosen = std::getenv("KORVIX_API_ENV"); chosen && *chosen) return parse(chosen);
#endif
  return parse(KORVIX_API_ENV_NAME);
}

std::string_view KorvixApiEnv::name() const {
  switch (value_) {
    case dev:
      return "dev";
    case test:
      return "test";
    case prod:
      break;
  }
  return "prod";
}

std::string apiEnvironmentStorageKey(std::string_view key,
                                     std::optional<KorvixApiEnv> environment) {
  KorvixApiEnv env = environment.value_or(KorvixApiEnv::parse());
  if (env == KorvixApiEnv::prod) return std::string(key);
  std::string out = "korvix.env.";
  out += env.name();
  out += '.';
  out += key;
  return out;
}

}  // namespace korvix::business
