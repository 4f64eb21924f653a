#include "app/business/shell_session/session_stores.h"

#include <string>

#include "app/business/models/service_json.h"

namespace korvix::business {

using async::Task;

namespace {

std::optional<JsonValue> readObject(const PreferenceStore& preferences, const std::string& key) {
  std::optional<std::string> text = preferences.getString(key);
  if (!text || text->empty()) return std::nullopt;
  Result<JsonValue> parsed = json::ParseValue(*text);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  return *parsed;
}

}  // namespace

LastNodeStore::LastNodeStore(PreferenceStore& preferences, MaintenanceWrites& writes,
                             KorvixApiEnv environment)
    : preferences_(preferences),
      writes_(writes),
      environment_(environment),
      key_(apiEnvironmentStorageKey(kLastNodeKey, environment)) {}

std::optional<NodeSummary> LastNodeStore::readFrom(const PreferenceStore& preferences,
                                                   KorvixApiEnv environment) {
  std::optional<JsonValue> object =
      readObject(preferences, apiEnvironmentStorageKey(kLastNodeKey, environment));
  if (!object) return std::nullopt;
  try {
    NodeSummary node = NodeSummary::fromJson(*object);
    if (node.key.empty()) return std::nullopt;
    node.nodeUrl.reset();
    return node;
  } catch (...) {
    return std::nullopt;
  }
}

Task<void> LastNodeStore::write(NodeSummary node) {
  node.nodeUrl.reset();
  const std::string text = node.toJson().dump();
  try {
    guardedPreferenceWrite(writes_, preferences_, key_, text);
  } catch (...) {
    return Task<void>::fromError(std::current_exception());
  }
  return Task<void>::completed();
}

Task<void> LastNodeStore::clear() {
  try {
    guardedPreferenceWrite(writes_, preferences_, key_, std::nullopt);
  } catch (...) {
    return Task<void>::fromError(std::current_exception());
  }
  return Task<void>::completed();
}

IsGrStore::IsGrStore(PreferenceStore& preferences, KorvixApiEnv environment)
    : preferences_(preferences), key_(apiEnvironmentStorageKey(kIsGrKey, environment)) {}

std::optional<bool> IsGrStore::readStored() const { return preferences_.getBool(key_); }

Task<void> IsGrStore::write(bool flag) {
  preferences_.setBool(key_, flag);
  co_return;
}

DeviceContactStore::DeviceContactStore(PreferenceStore& preferences, MaintenanceWrites& writes,
                                       KorvixApiEnv environment)
    : preferences_(preferences),
      writes_(writes),
      key_(apiEnvironmentStorageKey(kDeviceContactKey, environment)) {}

std::optional<ContactInfo> DeviceContactStore::read() const {
  std::optional<JsonValue> object = readObject(preferences_, key_);
  if (!object) return std::nullopt;
  return ContactInfo::fromJson(*object);
}

Task<void> DeviceContactStore::write(ContactInfo contact) {
  json::Record record = json::Record::object();
  record["email"] = contact.email;
  record["telegram"] = contact.telegram;
  const std::string text = record.dump();
  writes_.run([&] { return preferences_.setString(key_, text); });
  co_return;
}

}  // namespace korvix::business
