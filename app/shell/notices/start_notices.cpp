/*
 * Collects notices about the app's own state and shows them once something can display them.
 * Events arrive from opening the store, its write-failure listener and failed service requests;
 * raise passes a notice to the attached callback or queues it until attach. Disk-full and
 * unreachable notices each carry the time they were last told, so a repeat within five seconds is
 * dropped. The state is shared so that the store's listener can tell when this object is gone.
 */
#include "app/shell/notices/start_notices.h"

#include "app/business/errors/errors.h"
#include "app/business/prefs/json_file_preference_store.h"
#include "app/shell/gen/translations.h"
#include "app/shell/l10n/app_locale.h"

namespace korvix::notices {

std::string noticeText(const l10n::Translations& t, const Notice& n) {
  switch (n.kind) {
    case Notice::Kind::settingsRecovered:
      // Only this kind uses the detail; the other two have fixed texts.
      return t.notices().settingsRecovered(n.detail);
    case Notice::Kind::serviceUnreachable:
      return t.notices().serviceUnreachable();
    case Notice::Kind::diskFull:
      return t.notices().diskFull();
  }
  return "";
}

namespace {

// An error toast's time on screen: the same notice within it would stack on the one shown.
constexpr auto kShows = std::chrono::seconds(5);

}  // namespace

void StartNotices::preferencesUnusable(const korvix::Error& error, std::string path) {
  // Other errors leave the path unset, and failureText then returns nothing.
  if (business::isNotRegularPreferenceFile(error)) notAFilePath_ = std::move(path);
}

std::optional<std::string> StartNotices::failureText(bool chinese) const {
  if (!notAFilePath_) return std::nullopt;
  auto texts = l10n::buildSync(chinese ? l10n::AppLocale::zhCn : l10n::AppLocale::en);
  return texts->notices().settingsNotAFile(*notAFilePath_);
}

void StartNotices::watch(business::PreferenceStore& store, const std::string& movedAsideName,
                         async::Executor& clock) {
  // Raised directly, without the repeat check, since it is told once per opened store.
  if (!movedAsideName.empty()) state_->raise({Notice::Kind::settingsRecovered, movedAsideName});
  state_->clock = &clock;
  // A weak pointer lets the listener stay in the store without keeping the state alive or touching
  // it after its end.
  std::weak_ptr<State> weak = state_;
  store.setWriteFailureListener([weak](business::PreferenceWriteFailure f) {
    if (auto state = weak.lock()) state->writeFailed(f);
  });
}

bool StartNotices::lastWriteFailureTold() const {
  // Both parts count: the latest failure was a full disk, and its notice is less than five seconds
  // old. A repeat that was dropped still gives true, because the earlier notice is on screen.
  return state_->lastFailureTold && state_->showing(state_->diskFullToldAt);
}

void StartNotices::serviceUnreachable() {
  state_->raiseUnlessShowing({Notice::Kind::serviceUnreachable, ""}, state_->unreachableToldAt);
}

void StartNotices::backgroundFailed(std::exception_ptr failure) {
  if (business::isServiceUnreachable(failure)) serviceUnreachable();
}

bool StartNotices::State::showing(const std::optional<async::Executor::TimePoint>& toldAt) const {
  if (!toldAt) return false;
  // Without a clock, a notice once told counts as showing for good. With one, the limit is strict:
  // at exactly five seconds it may be raised again.
  return !clock || clock->now() - *toldAt < kShows;
}

bool StartNotices::State::raiseUnlessShowing(Notice notice,
                                             std::optional<async::Executor::TimePoint>& toldAt) {
  // A dropped repeat does not renew the time: told at 0 s and dropped at 3 s, the notice is raised
  // again at 5 s, not at 8 s.
  if (showing(toldAt)) return false;
  // Without a clock the default time only marks the notice as told.
  toldAt = clock ? clock->now() : async::Executor::TimePoint{};
  raise(std::move(notice));
  return true;
}

void StartNotices::State::writeFailed(business::PreferenceWriteFailure failure) {
  // Set on every failure, so a later one of another kind clears it even while the disk-full notice
  // is still showing.
  lastFailureTold = failure == business::PreferenceWriteFailure::diskFull;
  if (lastFailureTold) raiseUnlessShowing({Notice::Kind::diskFull, ""}, diskFullToldAt);
}

void StartNotices::attach(std::function<void(const Notice&)> show) {
  state_->show = std::move(show);
  // The callback is already set, so a notice raised while these are shown goes straight to it and
  // does not lengthen the list being walked. Emptying the queue keeps a second attach from showing
  // them again.
  std::vector<Notice> pending = std::move(state_->pending);
  state_->pending.clear();
  for (const Notice& n : pending) state_->show(n);
}

void StartNotices::State::raise(Notice notice) {
  if (show) {
    show(notice);
  } else {
    pending.push_back(std::move(notice));
  }
}

}  // namespace korvix::notices
