/*
 * Carries an expired login from its flag to the sign-in dialog. The host reacts to the flag, waits
 * a frame, has the registered pop-ups closed and then shows a dialog whose model runs the recovery
 * through the coordinator. A true result from that dialog leads on to sign-in. Host and model each
 * share a heap-held bool with their coroutines, which must be read after a suspension before the
 * raw self pointer is used again.
 */
#include "app/business/expiry/session_expiry_ui.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/async/combinators.h"
#include "app/async/errors.h"
#include "app/business/errors/errors.h"
#include "app/business/models/connection_phase.h"

namespace korvix::business {

using async::Task;

// ------------------------------------------------------------------ registry

PopupRegistry::Registration::Registration(Registration&& o) noexcept
    : list_(std::move(o.list_)), id_(std::exchange(o.id_, 0)) {}

PopupRegistry::Registration& PopupRegistry::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    // Unregisters the entry held so far; overwriting its id would leave that entry listed with
    // nothing able to remove it.
    reset();
    list_ = std::move(o.list_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

void PopupRegistry::Registration::reset() {
  if (id_ == 0) return;
  // The list is held weakly, so a registration that outlives its registry only clears its id.
  if (auto list = list_.lock()) {
    const std::uint64_t id = id_;
    list->erase(
        std::remove_if(list->begin(), list->end(), [id](const Entry& e) { return e.id == id; }),
        list->end());
  }
  id_ = 0;
}

PopupRegistry::Registration PopupRegistry::add(std::string name, std::function<void()> close,
                                               Task<void> closed) {
  // Ids start at 1, which leaves 0 to mean "holds nothing" in a moved-from or reset registration.
  const std::uint64_t id = nextId_++;
  entries_->push_back(Entry{id, std::move(name), std::move(close), std::move(closed)});
  return Registration(entries_, id);
}

// ------------------------------------------------------------------ observer

Task<void> SessionModalObserver::closeBusinessPopups() {
  for (int pass = 0; pass < kMaxPasses; ++pass) {
    // Works on copies, so a pop-up that unregisters itself while closing cannot invalidate the
    // loops below.
    std::vector<PopupRegistry::Entry> open = registry_.open();
    std::vector<PopupRegistry::Entry> selected;
    // Entries opened as A, B, C are closed as C, B, A.
    for (auto it = open.rbegin(); it != open.rend(); ++it) {
      if (it->name == kForceUpgradeRoute || it->name == kNetworkRecoveryRoute) continue;
      selected.push_back(*it);
    }
    // Spared dialogs are not selected, so a list holding only those ends the loop at once.
    if (selected.empty()) co_return;
    std::vector<Task<void>> gone;
    for (const auto& e : selected) {
      // An entry without a close function is still waited for.
      gone.push_back(async::settled(e.closed));
      if (e.close) e.close();
    }
    Task<void> all = async::whenAll(std::move(gone));
    co_await all;
  }
}

// ------------------------------------------------------------------ expired dialog

ExpiredDialogModel::ExpiredDialogModel(AuthSessionCoordinator& coordinator, bool chinese,
                                       DebugLog debugLog)
    : coordinator_(coordinator), chinese_(chinese), debugLog_(std::move(debugLog)) {}

std::string ExpiredDialogModel::message() const {
  return chinese_ ? "登录失效，请重新登录" : "Session expired, please sign in again";
}

std::string ExpiredDialogModel::failureText() const {
  switch (status_.value()) {
    case Status::failedStopFailed:
      return chinese_ ? "连接尚未安全关闭，请重试"
                      : "The connection has not closed safely. Please retry";
    case Status::failedOther:
      return chinese_ ? "网络出错，请稍后重试" : "Something went wrong. Please try again";
    default:
      return "";
  }
}

std::string ExpiredDialogModel::buttonText() const {
  const Status s = status_.value();
  const bool retry = s == Status::failedStopFailed || s == Status::failedOther;
  if (retry) return chinese_ ? "重试" : "Retry";
  return chinese_ ? "确认" : "Confirm";
}

Task<void> ExpiredDialogModel::press() {
  if (status_.value() == Status::busy) return Task<void>::completed();
  // Set before the coroutine starts, so a second press during the recovery returns at the check
  // above.
  status_.set(Status::busy);
  return run(this, mounted_);
}

namespace {

// The kind of an unexpected failure for the debug line: its class, never its text.
std::string errorType(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const async::AppError& a) {
    const std::string s = a.toString();
    const std::size_t end = s.find_first_of(":(");
    // Cuts at the first colon or bracket: "Abc(12): text" gives "Abc". With neither, end is npos
    // and the whole string is kept.
    return s.substr(0, end);
  } catch (const std::exception&) {
    return "exception";
  } catch (...) {
    return "unknown";
  }
}

}  // namespace

Task<void> ExpiredDialogModel::run(ExpiredDialogModel* self, std::shared_ptr<bool> mounted) {
  Task<void> ack = self->coordinator_.acknowledgeExpiredLogin();
  const async::Outcome<void> acknowledged = co_await async::outcomeOf(std::move(ack));
  const std::exception_ptr failure = acknowledged.error();
  // The dialog may have gone during the wait, and the model with it, so the shared flag is tested
  // before self is touched.
  if (!*mounted) co_return;
  if (!failure) {
    // Completes the task behind closed(). The status stays busy, which keeps the button disabled
    // while the dialog goes away.
    self->closed_->setValue(true);
    co_return;
  }
  try {
    std::rethrow_exception(failure);
  } catch (const ApiException& e) {
    if (self->debugLog_) self->debugLog_("AuthSessionRecovery failed code=" + e.code());
    // Either failed status enables the button again, now as a retry that repeats the whole
    // acknowledgement.
    self->status_.set(e.code() == connection_error::kStopFailed ? Status::failedStopFailed
                                                                : Status::failedOther);
  } catch (...) {
    if (self->debugLog_) {
      self->debugLog_("AuthSessionRecovery failed type=" + errorType(std::current_exception()));
    }
    self->status_.set(Status::failedOther);
  }
}

// ------------------------------------------------------------------ host

AuthSessionHost::AuthSessionHost(AuthSessionFlags& flags, AuthSessionCoordinator& coordinator,
                                 ShellSessionController& session, SessionModalObserver& observer,
                                 SessionExpiryUi& ui, ExpiredDialogModel::DebugLog debugLog)
    : flags_(flags),
      coordinator_(coordinator),
      session_(session),
      observer_(observer),
      ui_(ui),
      debugLog_(std::move(debugLog)) {
  expiredSub_ = flags_.authSessionExpired.subscribe([this](const bool& expired) {
    if (expired) {
      if (!showing_) scheduleShow();
    } else {
      showing_ = false;
    }
  });
}

// Frame callbacks and coroutines still pending hold their own reference to the flag and stop once
// they see it false.
AuthSessionHost::~AuthSessionHost() {
  *alive_ = false;
  expiredSub_.cancel();
}

void AuthSessionHost::scheduleShow() {
  std::shared_ptr<bool> alive = alive_;
  ui_.afterNextFrame([this, alive]() {
    if (*alive) async::detach(showExpiredDialog(this, alive), nullptr);
  });
}

Task<void> AuthSessionHost::showExpiredDialog(AuthSessionHost* self, std::shared_ptr<bool> alive) {
  // Several callbacks may be queued before one runs; the first to get through sets showing_ and
  // the others end here.
  if (!*alive || self->showing_) co_return;
  if (!self->flags_.authSessionExpired.value()) co_return;
  if (self->session_.current().loggedIn) {
    // Signed in again through another path: the mark is obsolete.
    self->flags_.authSessionExpired.set(false);
    co_return;
  }
  if (!self->ui_.overlayMounted()) {
    // Without an overlay the attempt repeats after the next frame, going through all the checks
    // again.
    self->scheduleShow();
    co_return;
  }
  // Set before the first suspension, so a mark raised while the pop-ups close does not schedule a
  // second dialog.
  self->showing_ = true;
  self->ui_.dismissAllToasts();
  Task<void> closing = self->observer_.closeBusinessPopups();
  co_await closing;
  if (!*alive) co_return;
  // Clears toasts that appeared while the pop-ups were closing.
  self->ui_.dismissAllToasts();
  // Both conditions may have changed during the wait. Resetting showing_ lets a later mark
  // schedule the dialog again.
  if (!self->ui_.overlayMounted() || !self->flags_.authSessionExpired.value()) {
    self->showing_ = false;
    co_return;
  }
  auto model = std::make_shared<ExpiredDialogModel>(self->coordinator_, self->ui_.chineseTexts(),
                                                    self->debugLog_);
  Task<bool> shown = self->ui_.showExpiredDialog(model);
  // A dialog that failed counts as dismissed.
  async::Outcome<bool> answer = co_await async::outcomeOf(std::move(shown));
  const bool result = std::move(answer).valueOr(false);
  // A recovery still running then ends without changing the model's status or result.
  model->unmount();
  if (!*alive) co_return;
  self->showing_ = false;
  // Sign-in follows only a confirmed recovery, and not if a login happened meanwhile.
  if (result && !self->session_.current().loggedIn && self->ui_.overlayMounted()) {
    async::detach(self->ui_.showSignInDialog(), nullptr);
  }
}

}  // namespace korvix::business
