#include "app/business/prefs/preference_store.h"

namespace korvix::app {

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

bool PreferenceStore::setString(std::string_view key, std::string value) {
  values_.insert_or_assign(std::string(key), PreferenceValue(std::move(value)));
  return persist(values_);
}

bool PreferenceStore::setBool(std::string_view key, bool value) {
  values_.insert_or_assign(std::string(key), PreferenceValue(value));
  return persist(values_);
}

bool PreferenceStore::remove(std::string_view key) {
  if (auto it = values_.find(key); it != values_.end()) values_.erase(it);
  return persist(values_);
}

}  // namespace korvix::app
