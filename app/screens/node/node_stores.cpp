#include "app/screens/node/node_stores.h"

#include <utility>

#include "support/json/json.h"

namespace korvix::screens {

async::Task<void> guardedPreferenceWrite(app::MaintenanceWrites& writes,
                                         app::PreferenceStore& prefs, std::string key,
                                         std::optional<std::string> value) {
  try {
    const bool hadValue = prefs.containsKey(key);
    const app::PreferenceValue previous =
        hadValue ? prefs.values().find(key)->second : app::PreferenceValue();
    const bool saved =
        writes.run([&]() { return value ? prefs.setString(key, *value) : prefs.remove(key); });
    if (!saved) {
      if (!hadValue) {
        prefs.remove(key);
      } else if (const auto* text = std::get_if<std::string>(&previous)) {
        prefs.setString(key, *text);
      } else {
        prefs.setBool(key, std::get<bool>(previous));
      }
      throw PreferenceWriteFailed();
    }
  } catch (...) {
    return async::Task<void>::fromError(std::current_exception());
  }
  return async::Task<void>::completed();
}

LastNodeStore::LastNodeStore(app::PreferenceStore& prefs, app::MaintenanceWrites& writes,
                             app::KorvixApiEnv environment)
    : prefs_(prefs), writes_(writes), key_(app::apiEnvironmentStorageKey(kKey, environment)) {}

std::optional<app::NodeSummary> LastNodeStore::read() const {
  std::optional<std::string> text = prefs_.getString(key_);
  if (!text || text->empty()) return std::nullopt;
  auto value = korvix::json::ParseValue(*text);
  if (!value.ok() || !value->is_object()) return std::nullopt;
  app::NodeSummary node = app::NodeSummary::fromJson(*value);
  if (node.key.empty()) return std::nullopt;
  node.nodeUrl.reset();
  return node;
}

async::Task<void> LastNodeStore::write(app::NodeSummary node) {
  auto text = korvix::json::Marshal(node.toJson());
  if (!text.ok())
    return async::Task<void>::fromError(std::make_exception_ptr(PreferenceWriteFailed()));
  std::string value = std::move(*text);
  return guardedPreferenceWrite(writes_, prefs_, key_, std::move(value));
}

async::Task<void> LastNodeStore::clear() {
  return guardedPreferenceWrite(writes_, prefs_, key_, std::nullopt);
}

ProxyModeStore::ProxyModeStore(app::PreferenceStore& prefs, app::MaintenanceWrites& writes)
    : prefs_(prefs), writes_(writes) {}

ProxyModeUi ProxyModeStore::read() const {
  return prefs_.getString(kKey) == std::optional<std::string>("global") ? ProxyModeUi::global
                                                                        : ProxyModeUi::rule;
}

async::Task<void> ProxyModeStore::write(ProxyModeUi mode) {
  std::string value = mode == ProxyModeUi::global ? "global" : "rule";
  return guardedPreferenceWrite(writes_, prefs_, kKey, std::move(value));
}

}  // namespace korvix::screens
