/*
 * Keeps the session as one JSON record per environment and turns the token into its stored form
 * and back. A write seals the token when it can, encodes the record and sends it through the
 * maintenance write funnel; a read parses the record and opens the sealed text. Once a record
 * exists it outranks the older keys for reading, even when it is unreadable. The task-returning
 * calls do their work before they return and hand back a finished task holding the result or the
 * exception.
 */
#include "app/business/session/prefs_token_store.h"

#include <utility>

#include "app/business/errors/errors.h"
#include "app/business/prefs/stored_bounds.h"
#include "support/json/json.h"

namespace korvix::business {

using async::Task;

namespace {

ApiException storageError() {
  return ApiException("session_storage", "session could not be saved");
}

// The loop does not stop at the first match, so the last of several members with this name wins.
// Null means there is none, which parse treats differently for the two keys.
const json::Value* exactMember(const json::Value& object, std::string_view key) {
  const json::Value* found = nullptr;
  for (const auto& [k, v] : object.members()) {
    if (k == key) found = &v;
  }
  return found;
}

// Runs `fn` before returning and turns whatever it throws into a failed task. Because nothing is
// deferred, callers may capture their own parameters by reference; a version that ran later would
// leave those references dangling.
template <class F>
Task<void> runNow(F fn) {
  try {
    fn();
  } catch (...) {
    return Task<void>::fromError(std::current_exception());
  }
  return Task<void>::completed();
}

}  // namespace

// ------------------------------------------------------------------ record

std::string SessionCredentials::key(std::optional<KorvixApiEnv> environment) {
  return apiEnvironmentStorageKey(kSessionRecordKey, environment);
}

SessionRecord SessionCredentials::parse(std::string_view text) {
  Result<json::Value> parsed = json::ParseValue(text);
  if (!parsed.ok() || !parsed->is_object()) return SessionRecord{};
  const json::Value* token = exactMember(*parsed, "token");
  const json::Value* loggedIn = exactMember(*parsed, "loggedIn");
  if (token != nullptr && !token->is_null() && !token->is_string()) return SessionRecord{};
  // The flag is required, unlike the token: {"token":"t"} alone reads as {null, false}, so its
  // token is dropped as well.
  if (loggedIn == nullptr || loggedIn->kind() != json::Value::Kind::kBool) return SessionRecord{};
  SessionRecord record;
  if (token != nullptr && token->is_string()) record.token = token->text();
  record.loggedIn = loggedIn->boolean();
  return record;
}

std::optional<SessionRecord> SessionCredentials::read(const PreferenceStore& preferences,
                                                      std::optional<KorvixApiEnv> environment) {
  const std::string k = key(environment);
  // Presence is asked apart from the value. None sends the callers on to the older keys, while a
  // value that is there but unreadable must not bring an older session back.
  if (!preferences.containsKey(k)) return std::nullopt;
  // A value of the other type is as unreadable as bad JSON: signed out.
  std::optional<std::string> text = preferences.getString(k);
  if (!text) return SessionRecord{};
  return parse(*text);
}

std::string SessionCredentials::encode(const SessionRecord& record) {
  json::Record out = json::Record::object();
  out["token"] = record.token ? json::Record(*record.token) : json::Record();
  out["loggedIn"] = record.loggedIn;
  Result<std::string> text = json::Marshal(out);
  return text.ok() ? *text : std::string("{\"token\":null,\"loggedIn\":false}");
}

void SessionCredentials::write(PreferenceStore& preferences, MaintenanceWrites& writes,
                               std::optional<KorvixApiEnv> environment, bool loggedIn,
                               std::optional<std::string> token) {
  // Worked out before the token is moved into the record. The size checked next is that of the
  // stored form, so for a sealed token the prefix and the seal count too; a text of exactly the
  // limit passes.
  const bool hasToken = token && !token->empty();
  // No token of the service's is that long; one that is would crowd the user's settings out.
  if (hasToken && token->size() > stored_bounds::kTokenBytes) throw storageError();
  SessionRecord record{std::move(token), loggedIn && hasToken};
  const std::string k = key(environment);
  const std::string text = encode(record);
  const bool ok = writes.run([&] { return preferences.setString(k, text); });
  if (!ok) throw storageError();
}

// ------------------------------------------------------------------ signed-in flag

bool ShellSessionPrefs::readLoggedIn(const PreferenceStore& preferences,
                                     std::optional<KorvixApiEnv> environment) {
  if (std::optional<SessionRecord> record = SessionCredentials::read(preferences, environment)) {
    // Looks only at the stored form and opens nothing, so true does not promise that a sealed
    // token can still be opened.
    return record->loggedIn && record->token && !record->token->empty();
  }
  return preferences.getBool(apiEnvironmentStorageKey(kLegacyLoggedInKey, environment))
      .value_or(false);
}

Task<void> ShellSessionPrefs::writeLoggedIn(PreferenceStore& preferences, MaintenanceWrites& writes,
                                            bool loggedIn,
                                            std::optional<KorvixApiEnv> environment) {
  return runNow([&preferences, &writes, loggedIn, environment] {
    // The record goes first: if its write throws, the older flag stays as it was. The stored token
    // is passed back untouched, so no sealing is involved. A record without a token keeps the flag
    // false even when `loggedIn` is true, and readLoggedIn follows the record, not the older flag
    // set below.
    if (std::optional<SessionRecord> record = SessionCredentials::read(preferences, environment)) {
      SessionCredentials::write(preferences, writes, environment, loggedIn, record->token);
    }
    const std::string k = apiEnvironmentStorageKey(kLegacyLoggedInKey, environment);
    const bool ok = writes.run([&] { return preferences.setBool(k, loggedIn); });
    if (!ok) throw storageError();
  });
}

// ------------------------------------------------------------------ token store

PrefsTokenStore::PrefsTokenStore(PreferenceStore& preferences, MaintenanceWrites& writes,
                                 KorvixApiEnv environment,
                                 std::shared_ptr<platform::SecretStore> secrets)
    : preferences_(preferences),
      writes_(writes),
      environment_(environment),
      secrets_(std::move(secrets)) {}

// Asked afresh on each use, so a store that becomes available later is used from then on.
bool PrefsTokenStore::protects() { return secrets_ != nullptr && secrets_->available(); }

std::string PrefsTokenStore::storedForm(const std::string& token) {
  if (token.empty() || !protects()) return token;
  // The record's key is handed over along with the token; tokenOf passes the same key to open, so
  // the two must stay in step.
  Result<std::string> sealed = secrets_->seal(SessionCredentials::key(environment_), token);
  // A store that refuses now (a locked keyring) leaves the token where the platform without a
  // store keeps it: in the preference file only the user can read.
  if (!sealed.ok()) return token;
  std::string out = kSealedTokenPrefix;
  out += secrets_->kind();
  out += ':';
  out += *sealed;
  // Remembers the pair so that reading this text back needs no call to the store. It is set before
  // the record is saved, but a hit needs the identical stored text, so a failed save does not
  // affect later reads.
  cachedSealed_ = out;
  cachedToken_ = token;
  return out;
}

std::optional<std::string> PrefsTokenStore::tokenOf(const std::string& stored) {
  const std::string_view prefix = kSealedTokenPrefix;
  // Text without the prefix is a token in the clear and comes back unchanged; readNow relies on
  // that to notice it.
  if (stored.compare(0, prefix.size(), prefix) != 0) return stored;
  if (!cachedSealed_.empty() && stored == cachedSealed_) return cachedToken_;
  if (secrets_ == nullptr) return std::nullopt;
  std::string_view rest = std::string_view(stored).substr(prefix.size());
  const std::string_view kind = secrets_->kind();
  // The kind must match as a whole and be followed by a colon. With kind "k", the rest "k:abc"
  // passes "abc" to open, while "k2:abc" fails at the colon. The size test comes first so that the
  // index stays inside the text.
  if (rest.size() <= kind.size() || rest.compare(0, kind.size(), kind) != 0 ||
      rest[kind.size()] != ':') {
    return std::nullopt;
  }
  Result<std::string> token =
      secrets_->open(SessionCredentials::key(environment_), rest.substr(kind.size() + 1));
  // The record is left as it is, so a later read can try the same sealed text again.
  if (!token.ok()) return std::nullopt;
  cachedSealed_ = stored;
  cachedToken_ = *token;
  return cachedToken_;
}

std::optional<std::string> PrefsTokenStore::readNow() {
  std::optional<SessionRecord> record = SessionCredentials::read(preferences_, environment_);
  if (record) {
    if (!record->token || record->token->empty()) return std::nullopt;
    std::optional<std::string> token = tokenOf(*record->token);
    if (!token || token->empty()) return std::nullopt;
    // Equal texts mean that tokenOf found no sealed prefix.
    if (*token == *record->token && protects()) {
      // A token kept in the clear by an earlier version or a store that was not reachable:
      // protect it now. Failing that, it stays readable as it is.
      try {
        SessionCredentials::write(preferences_, writes_, environment_, record->loggedIn,
                                  storedForm(*token));
      } catch (...) {
      }
    }
    return token;
  }
  const std::string legacyKey = apiEnvironmentStorageKey(kLegacyTokenKey, environment_);
  std::optional<std::string> legacy = preferences_.getString(legacyKey);
  if (!legacy || legacy->empty()) return std::nullopt;
  if (protects()) {
    // The older clear key becomes a protected record with the same meaning: its signed-in flag
    // is the older flag, which readLoggedIn gives for a record with a token as well.
    try {
      // Must be read before the record is written: while there is none, this gives the older flag,
      // but afterwards it would give the record's own.
      const bool loggedIn = ShellSessionPrefs::readLoggedIn(preferences_, environment_);
      SessionCredentials::write(preferences_, writes_, environment_, loggedIn, storedForm(*legacy));
      // Reached only when the record was saved, since write throws otherwise; the older key is
      // thus never removed while it holds the only copy.
      writes_.run([&] { return preferences_.remove(legacyKey); });
    } catch (...) {
    }
  }
  // Returned whether or not the move to a record worked; after a failed write the next read finds
  // the older key and tries again.
  return legacy;
}

Task<std::optional<std::string>> PrefsTokenStore::read() {
  try {
    return Task<std::optional<std::string>>::fromValue(readNow());
  } catch (...) {
    return Task<std::optional<std::string>>::fromError(std::current_exception());
  }
}

// An empty token is not sealed and is stored as "" with the flag false.
void PrefsTokenStore::writeSessionNow(const std::string& token, bool loggedIn) {
  SessionCredentials::write(preferences_, writes_, environment_, loggedIn, storedForm(token));
}

Task<void> PrefsTokenStore::writeSession(std::string token, bool loggedIn) {
  return runNow([this, &token, loggedIn] { writeSessionNow(token, loggedIn); });
}

Task<void> PrefsTokenStore::write(std::string token) {
  return runNow([this, &token] {
    // Keeps the current flag, read before the new record replaces the old one. After clear the
    // flag is false, so a token written this way does not sign the user in; writeSession sets both
    // together.
    writeSessionNow(token, ShellSessionPrefs::readLoggedIn(preferences_, environment_));
  });
}

Task<void> PrefsTokenStore::clear() {
  return runNow([this] {
    // The cached pair goes first, so that even if the record cannot be written, a later read does
    // not get the token from memory.
    cachedSealed_.clear();
    cachedToken_.clear();
    // The result of the erase is ignored, so a refusal by the secret store does not keep the
    // signed-out record from being written. That write does decide the outcome: if it throws, the
    // task fails and the older key is not touched.
    if (secrets_ != nullptr) (void)secrets_->erase(SessionCredentials::key(environment_));
    SessionCredentials::write(preferences_, writes_, environment_, false, std::nullopt);
    // The removal's own result does not decide the outcome: the record already says signed
    // out, which hides the older key.
    try {
      const std::string legacyKey = apiEnvironmentStorageKey(kLegacyTokenKey, environment_);
      writes_.run([&] { return preferences_.remove(legacyKey); });
    } catch (...) {
    }
  });
}

}  // namespace korvix::business
