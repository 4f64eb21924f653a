#include "app/shell/notices/start_notices.h"

#include "app/business/errors/errors.h"
#include "app/business/prefs/json_file_preference_store.h"
#include "app/shell/gen/translations.h"
#include "app/shell/l10n/app_locale.h"

namespace korvix::notices {

std::string noticeText(const l10n::Translations& t, const Notice& n) {
  switch (n.kind) {
    case Notice::Kind::settingsRecovered:
      return t.notices().settingsRecovered(n.detail);
    case Notice::Kind::serviceUnreachable:
      return t.notices().serviceUnreachable();
    case Notice::Kind::diskFull:
      return t.notices().diskFull();
  }
  return "";
}

namespace {

// An error toast's time on screen: a disk-full notice within it would stack on the one shown.
constexpr auto kDiskFullShows = std::chrono::seconds(5);

}  // namespace

void StartNotices::preferencesUnusable(const korvix::Error& error, std::string path) {
  if (business::isNotRegularPreferenceFile(error)) notAFilePath_ = std::move(path);
}

std::optional<std::string> StartNotices::failureText(bool chinese) const {
  if (!notAFilePath_) return std::nullopt;
  auto texts = l10n::buildSync(chinese ? l10n::AppLocale::zhCn : l10n::AppLocale::en);
  return texts->notices().settingsNotAFile(*notAFilePath_);
}

void StartNotices::watch(business::PreferenceStore& store, const std::string& movedAsideName,
                         async::Executor& clock) {
  if (!movedAsideName.empty()) state_->raise({Notice::Kind::settingsRecovered, movedAsideName});
  state_->clock = &clock;
  std::weak_ptr<State> weak = state_;
  store.setWriteFailureListener([weak](business::PreferenceWriteFailure f) {
    if (auto state = weak.lock()) state->writeFailed(f);
  });
}

bool StartNotices::lastWriteFailureTold() const {
  return state_->lastFailureTold && state_->diskFullToldAt && state_->clock &&
         state_->clock->now() - *state_->diskFullToldAt < kDiskFullShows;
}

void StartNotices::serviceUnreachable() {
  if (state_->unreachableTold) return;
  state_->unreachableTold = true;
  state_->raise({Notice::Kind::serviceUnreachable, ""});
}

void StartNotices::backgroundFailed(std::exception_ptr failure, bool retry) {
  if (!business::isServiceUnreachable(failure)) return;
  if (!retry) {
    serviceUnreachable();
    return;
  }
  state_->unreachableTold = true;
  state_->raise({Notice::Kind::serviceUnreachable, ""});
}

void StartNotices::State::writeFailed(business::PreferenceWriteFailure failure) {
  lastFailureTold = failure == business::PreferenceWriteFailure::diskFull;
  if (!lastFailureTold) return;
  const async::Executor::TimePoint now = clock ? clock->now() : async::Executor::TimePoint{};
  if (diskFullToldAt && clock && now - *diskFullToldAt < kDiskFullShows) return;
  diskFullToldAt = now;
  raise({Notice::Kind::diskFull, ""});
}

void StartNotices::attach(std::function<void(const Notice&)> show) {
  state_->show = std::move(show);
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
