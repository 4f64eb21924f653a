// The preference store kept as one JSON object ({"key": text or bool, ...}) in a file of a folder
// the caller gives (the app's data folder).
//
// Every write replaces the file atomically: a temporary file in the same folder is written,
// flushed and renamed over the old one (mode 0600 where the system has modes), so a crash
// leaves the old or the new file, never a torn one. A missing folder or file is created again on
// the next write.
//
// Opening reads the file into memory. A file that is absent gives an empty store. A file that is
// there but cannot be read whole (damaged, truncated, foreign, or larger than the limit) is
// renamed aside with a UTC time stamp and kept; the members that can still be read from it, in
// file order and within the limit, are kept and written as the new file, and the store says so
// (`movedAsideName`). Only a file that exists but cannot be read at all (an I/O or permission
// failure, or something other than a regular file at its name, which gives an error that
// `isNotRegularPreferenceFile` recognises) fails the open. Members of other types than text and
// bool are ignored.
//
// Writing and reading agree on one size limit: a write whose file would exceed it is refused
// (the store's values stay as they were), so the store never writes a file it would not read.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "app/business/prefs/preference_store.h"
#include "korvix/platform/folder.h"
#include "support/error/error.h"

namespace korvix::business {

class JsonFilePreferenceStore final : public PreferenceStore {
 public:
  static constexpr const char* kDefaultFileName = "preferences.json";
  // A preference file above this size is treated as damaged, and no write makes a bigger one.
  static constexpr std::size_t kMaxFileBytes = 8 * 1024 * 1024;
  // What is read of a damaged file to keep its members.
  static constexpr std::size_t kMaxSalvageBytes = 8 * kMaxFileBytes;

  struct Options {
    std::string fileName = kDefaultFileName;
    // The time stamp of a file moved aside.
    std::function<std::chrono::system_clock::time_point()> now = [] {
      return std::chrono::system_clock::now();
    };
  };

  static korvix::Result<std::unique_ptr<JsonFilePreferenceStore>> open(std::string folder);
  static korvix::Result<std::unique_ptr<JsonFilePreferenceStore>> open(std::string folder,
                                                                       Options options);

  const std::string& folder() const { return folder_; }
  const std::string& fileName() const { return fileName_; }
  // The name the damaged file found at open was moved to, or "".
  const std::string& movedAsideName() const { return movedAside_; }
  // How many of the damaged file's values were kept (0 when there was none).
  std::size_t keptFromDamaged() const { return keptFromDamaged_; }

 private:
  JsonFilePreferenceStore(std::string folder, std::string fileName,
                          std::unique_ptr<korvix::platform::Folder> dir, PreferenceValues values,
                          std::string movedAside);
  bool persist(const PreferenceValues& values) override;
  bool admits(const PreferenceValues& values) const override;
  PreferenceWriteFailure lastFailure() const override { return lastFailure_; }
  bool writeOnce(const std::string& text);

  std::string folder_;
  std::string fileName_;
  std::unique_ptr<korvix::platform::Folder> dir_;  // null until the folder could be opened
  std::string movedAside_;
  std::size_t keptFromDamaged_ = 0;
  PreferenceWriteFailure lastFailure_ = PreferenceWriteFailure::other;
};

// True for the error of an open that found a link, folder, pipe or device at the file's name.
bool isNotRegularPreferenceFile(const korvix::Error& error);

// The members of a damaged preference text that can still be read: those of a leading JSON
// object up to the first fault, in file order, the last of a repeated key winning, members of
// other types left out, and no more than fit in `maxBytes` once written again.
PreferenceValues salvagePreferences(std::string_view text, std::size_t maxBytes);

// "preferences.json.unreadable-20261219T073300Z": the name a damaged file is moved to.
std::string movedAsidePreferenceName(std::string_view fileName,
                                     std::chrono::system_clock::time_point when);

}  // namespace korvix::business
