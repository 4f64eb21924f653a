/*
 * These stores keep a few values of the session in the preference store as JSON texts or a flag,
 * each under a key built from a base name and the API environment. Reads go through `readObject`
 * or a plain flag lookup and turn an absent value into none. Writes of nodes, contacts and users
 * cut long texts first and then pass the maintenance guard. The node store hands a refused write
 * back as a failed task, while the user store drops it silently.
 */
#include "app/business/shell_session/session_stores.h"

#include <string>

#include "app/business/models/service_json.h"
#include "app/business/prefs/stored_bounds.h"

namespace korvix::business {

using async::Task;

namespace {

// Folds four cases into none: no value, an empty text, a text that does not parse, and valid JSON
// of another kind. `[1]`, for example, parses but is no object. Callers therefore have a single
// case to handle before they look at fields.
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
  // Parsing a well-formed object can still throw, for instance on a field of the wrong type. A
  // start must not fail over that, so it reads as no node.
  try {
    NodeSummary node = NodeSummary::fromJson(*object);
    if (node.key.empty()) return std::nullopt;
    // Dropped on reading too, so a stored text that does carry an envelope cannot bring it back.
    node.nodeUrl.reset();
    return node;
  } catch (...) {
    return std::nullopt;
  }
}

// The key is not cut here, because a shortened key would name a different node; `write` refuses a
// long one before calling this.
NodeSummary LastNodeStore::bounded(NodeSummary node) {
  namespace b = stored_bounds;
  node.nodeUrl.reset();
  node.title = b::cutUtf8(node.title, b::kNodeTitleBytes);
  node.nation = b::cutUtf8(node.nation, b::kNodePlaceBytes);
  node.city = b::cutUtf8(node.city, b::kNodePlaceBytes);
  // An address cut short would point elsewhere, so one over the bound is dropped whole where the
  // texts above are shortened.
  if (node.nationIcon && node.nationIcon->size() > b::kNodeIconBytes) node.nationIcon.reset();
  return node;
}

Task<void> LastNodeStore::write(NodeSummary node) {
  // A key that long is no node's: the stored one stays.
  if (node.key.size() > stored_bounds::kNodeKeyBytes) {
    return Task<void>::fromError(std::make_exception_ptr(PreferenceWriteFailed()));
  }
  const std::string text = bounded(std::move(node)).toJson().dump();
  try {
    // The guard reports failure by throwing. This method is no coroutine, so the exception has to
    // be turned into a failed task by hand, or it would escape at the call itself.
    guardedPreferenceWrite(writes_, preferences_, key_, text);
  } catch (...) {
    return Task<void>::fromError(std::current_exception());
  }
  return Task<void>::completed();
}

Task<void> LastNodeStore::clear() {
  try {
    // Passing no text asks for removal of the key instead of storing an empty value.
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
  record["email"] = stored_bounds::cutUtf8(contact.email, stored_bounds::kContactBytes);
  record["telegram"] = stored_bounds::cutUtf8(contact.telegram, stored_bounds::kContactBytes);
  const std::string text = record.dump();
  // A refusal thrown here ends up in the returned task, since the method is a coroutine.
  writes_.run([&] { return preferences_.setString(key_, text); });
  co_return;
}

SignedInUserStore::SignedInUserStore(PreferenceStore& preferences, MaintenanceWrites& writes,
                                     KorvixApiEnv environment)
    : preferences_(preferences),
      writes_(writes),
      environment_(environment),
      key_(apiEnvironmentStorageKey(kSignedInUserKey, environment)) {}

std::optional<UserSession> SignedInUserStore::readFrom(const PreferenceStore& preferences,
                                                       KorvixApiEnv environment) {
  std::optional<JsonValue> object =
      readObject(preferences, apiEnvironmentStorageKey(kSignedInUserKey, environment));
  if (!object) return std::nullopt;
  try {
    UserSession user = UserSession::fromUserInfoJson(*object);
    user.token.clear();
    // An empty e-mail address marks a guest, and only signed-in users are restored from this
    // store.
    if (user.email.empty()) return std::nullopt;
    return user;
  } catch (...) {
    return std::nullopt;
  }
}

void SignedInUserStore::write(const UserSession& user) {
  namespace b = stored_bounds;
  auto cut = [](const std::string& text) { return b::cutUtf8(text, b::kUserTextBytes); };
  // An absent text is kept as an empty record, not as an empty string, so that the two stay
  // distinct in the stored JSON.
  auto cutOptional = [&](const std::optional<std::string>& text) {
    return text ? json::Record(cut(*text)) : json::Record();
  };
  json::Record record = json::Record::object();
  record["uid"] = cut(user.uid);
  record["email"] = cut(user.email);
  record["allow_connect"] = user.allowConnect;
  record["is_vip"] = user.isVip;
  record["invite_code"] = cut(user.inviteCode);
  record["vip_end_time"] = cut(user.vipEndTime);
  record["free_end_time_zh"] = cutOptional(user.freeEndTimeZh);
  record["free_end_time_en"] = cutOptional(user.freeEndTimeEn);
  record["free_end_time_str"] = cutOptional(user.freeEndTimeStr);
  const std::string text = record.dump();
  // The controller calls this on state changes that may not concern the user at all, such as
  // picking a node. An equal text then costs no write.
  if (preferences_.getString(key_) == text) return;
  try {
    writes_.run([&] { return preferences_.setString(key_, text); });
  } catch (const MaintenanceWriteBlocked&) {
  }
}

void SignedInUserStore::clear() {
  // Signed-out state changes call this repeatedly; with nothing stored there is nothing to remove
  // and the guard is not entered.
  if (!preferences_.containsKey(key_)) return;
  try {
    writes_.run([&] { return preferences_.remove(key_); });
  } catch (const MaintenanceWriteBlocked&) {
  }
}

}  // namespace korvix::business
