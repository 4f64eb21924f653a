// The app's key-value preference store: texts and booleans, read into memory when the store is
// opened and answered from memory afterwards. Every write or removal changes the value in memory
// at once and then writes the backing storage; it answers whether that write succeeded (the
// value in memory has changed either way). A write the backing storage could not read back (too
// large) is refused instead: it answers false and changes nothing. The store is used on the
// app's one event loop.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace korvix::business {

using PreferenceValue = std::variant<std::string, bool>;
using PreferenceValues = std::map<std::string, PreferenceValue, std::less<>>;

// Why a write answered false.
enum class PreferenceWriteFailure {
  refused,   // the values would no longer fit the backing storage; nothing changed
  diskFull,  // no space left for the backing file
  other,
};

class PreferenceStore {
 public:
  virtual ~PreferenceStore() = default;
  PreferenceStore(const PreferenceStore&) = delete;
  PreferenceStore& operator=(const PreferenceStore&) = delete;

  // None when the key is absent or holds the other type.
  std::optional<std::string> getString(std::string_view key) const;
  std::optional<bool> getBool(std::string_view key) const;
  bool containsKey(std::string_view key) const;
  const PreferenceValues& values() const { return values_; }

  bool setString(std::string_view key, std::string value);
  bool setBool(std::string_view key, bool value);
  bool remove(std::string_view key);

  // Told of every write that answers false; one listener, replaced by the next.
  void setWriteFailureListener(std::function<void(PreferenceWriteFailure)> listener) {
    writeFailure_ = std::move(listener);
  }

 protected:
  explicit PreferenceStore(PreferenceValues initial) : values_(std::move(initial)) {}
  // Writes every value to the backing storage; false when that failed.
  virtual bool persist(const PreferenceValues& values) = 0;
  // Whether the backing storage can hold (and read back) these values.
  virtual bool admits(const PreferenceValues& values) const {
    (void)values;
    return true;
  }
  // Why the last persist failed.
  virtual PreferenceWriteFailure lastFailure() const { return PreferenceWriteFailure::other; }

 private:
  bool commit(PreferenceValues next);

  PreferenceValues values_;
  std::function<void(PreferenceWriteFailure)> writeFailure_;
};

}  // namespace korvix::business
