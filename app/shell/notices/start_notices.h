// What the user must be told about the app's own state when no screen of its own shows it: a
// settings file that is not a file (the failure screen says which and what to do), a damaged
// settings file of which only part was kept, a service that could not be reached (at start, and
// again at each failed try of the launch gate's background retry), and settings that cannot be
// saved because the disk is full (at every failed write); a notice that would repeat the one
// still on screen is not raised again.
// Notices raised before the root's toasts exist wait and are shown once they do. Loop thread
// only.
#pragma once

#include <chrono>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/executor.h"
#include "app/business/prefs/preference_store.h"
#include "support/error/error.h"

namespace korvix::l10n {
class Translations;
}

namespace korvix::notices {

struct Notice {
  enum class Kind { settingsRecovered, serviceUnreachable, diskFull };
  Kind kind;
  std::string detail;  // the name a damaged file was saved as
  friend bool operator==(const Notice&, const Notice&) = default;
};

std::string noticeText(const l10n::Translations& texts, const Notice& notice);

class StartNotices {
 public:
  // The store could not be opened at `path` (the failure screen names it when it is not a file).
  void preferencesUnusable(const korvix::Error& error, std::string path);
  // The failure screen's text, when the start failed for a reason the user can mend; else none.
  std::optional<std::string> failureText(bool chinese) const;

  // The store was opened: tells of a damaged file found there, and of every later write that
  // fails for a full disk. `clock` times the notices: one that would repeat the notice still on
  // screen (an error toast's 5 s) is not raised again.
  void watch(business::PreferenceStore& store, const std::string& movedAsideName,
             async::Executor& clock);
  // The last failed write of the store was told as the disk-full notice, just now: a screen
  // whose save failed need not say more.
  bool lastWriteFailureTold() const;

  // The cold start reached no service.
  void serviceUnreachable();
  // A background request of the launch gate failed: told when the service could not be reached.
  void backgroundFailed(std::exception_ptr failure);

  // Shows the pending notices through `show`, and every later one as it comes.
  void attach(std::function<void(const Notice&)> show);

 private:
  // Shared with the store's listener, which outlives nothing: it does nothing once this is gone.
  struct State {
    std::vector<Notice> pending;
    std::function<void(const Notice&)> show;
    async::Executor* clock = nullptr;
    std::optional<async::Executor::TimePoint> diskFullToldAt;
    std::optional<async::Executor::TimePoint> unreachableToldAt;
    bool lastFailureTold = false;
    void raise(Notice notice);
    // Raises `notice` unless the same was raised less than a toast's time ago (ever, without a
    // clock).
    bool raiseUnlessShowing(Notice notice, std::optional<async::Executor::TimePoint>& toldAt);
    bool showing(const std::optional<async::Executor::TimePoint>& toldAt) const;
    void writeFailed(business::PreferenceWriteFailure failure);
  };

  std::optional<std::string> notAFilePath_;
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

}  // namespace korvix::notices
