/*
 * Answers reads from one in-memory map and funnels all writes through `commit`. A setter changes a
 * copy of the map; `commit` asks `admits`, moves the copy in and calls `persist`, and reports a
 * failure to the listener if one is set.
 */
#include "app/business/prefs/preference_store.h"

namespace korvix::business {

std::optional<std::string> PreferenceStore::getString(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  if (const auto* s = std::get_if<std::string>(&it->second)) return *s;
  return std::nullopt;
}

std::optional<bool> PreferenceStore::getBool(std::string_view key) const {
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  if (const auto* b = std::get_if<bool>(&it->second)) return *b;
  return std::nullopt;
}

bool PreferenceStore::containsKey(std::string_view key) const {
  return values_.find(key) != values_.end();
}

bool PreferenceStore::commit(PreferenceValues next) {
  if (!admits(next)) {
    if (writeFailure_) writeFailure_(PreferenceWriteFailure::refused);
    return false;
  }
  // Memory changes before the disk does. After a failed persist the value stays readable, and the
  // next write that succeeds stores it too, since persist receives the whole map.
  values_ = std::move(next);
  if (persist(values_)) return true;
  if (writeFailure_) writeFailure_(lastFailure());
  return false;
}

bool PreferenceStore::setString(std::string_view key, std::string value) {
  PreferenceValues next = values_;
  next.insert_or_assign(std::string(key), PreferenceValue(std::move(value)));
  return commit(std::move(next));
}

bool PreferenceStore::setBool(std::string_view key, bool value) {
  PreferenceValues next = values_;
  next.insert_or_assign(std::string(key), PreferenceValue(value));
  return commit(std::move(next));
}

bool PreferenceStore::remove(std::string_view key) {
  PreferenceValues next = values_;
  // An absent key is no error; the unchanged map is still written.
  if (auto it = next.find(key); it != next.end()) next.erase(it);
  return commit(std::move(next));
}

}  // namespace korvix::business
