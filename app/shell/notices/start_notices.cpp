#include "app/shell/notices/start_notices.h"

#include "app/async/combinators.h"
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

bool isServiceUnreachable(std::exception_ptr failure) {
  if (!failure) return false;
  try {
    std::rethrow_exception(failure);
  } catch (const business::ApiException& e) {
    return e.code() == "network" || e.code() == "timeout";
  } catch (...) {
  }
  return false;
}

void StartNotices::preferencesUnusable(const korvix::Error& error, std::string path) {
  if (business::isNotRegularPreferenceFile(error)) notAFilePath_ = std::move(path);
}

std::optional<std::string> StartNotices::failureText(bool chinese) const {
  if (!notAFilePath_) return std::nullopt;
  auto texts = l10n::buildSync(chinese ? l10n::AppLocale::zhCn : l10n::AppLocale::en);
  return texts->notices().settingsNotAFile(*notAFilePath_);
}

void StartNotices::watch(business::PreferenceStore& store, const std::string& movedAsideName) {
  if (!movedAsideName.empty()) state_->raise({Notice::Kind::settingsRecovered, movedAsideName});
  std::weak_ptr<State> weak = state_;
  store.setWriteFailureListener([weak](business::PreferenceWriteFailure f) {
    auto state = weak.lock();
    if (!state || f != business::PreferenceWriteFailure::diskFull || state->diskFullTold) return;
    state->diskFullTold = true;
    state->raise({Notice::Kind::diskFull, ""});
  });
}

void StartNotices::serviceUnreachable() { state_->unreachable(); }

async::Task<void> StartNotices::watchRequest(async::Task<void> request) {
  std::weak_ptr<State> weak = state_;
  const async::Outcome<void> answered = co_await async::outcomeOf(std::move(request));
  if (answered) co_return;
  auto state = weak.lock();
  if (state && isServiceUnreachable(answered.error())) state->unreachable();
  answered.rethrow();
}

void StartNotices::attach(std::function<void(const Notice&)> show) {
  state_->show = std::move(show);
  std::vector<Notice> pending = std::move(state_->pending);
  state_->pending.clear();
  for (const Notice& n : pending) state_->show(n);
}

void StartNotices::State::unreachable() {
  if (unreachableTold) return;
  unreachableTold = true;
  raise({Notice::Kind::serviceUnreachable, ""});
}

void StartNotices::State::raise(Notice notice) {
  if (show) {
    show(notice);
  } else {
    pending.push_back(std::move(notice));
  }
}

}  // namespace korvix::notices
