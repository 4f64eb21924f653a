/*
 * Runs the feedback form's captcha and submission as coroutines over a shared Core. Each coroutine
 * holds its own shared_ptr to the Core, so it can finish after the controller is gone, and it
 * checks open after a wait before changing the form. A submission needs the key of the last
 * captcha; without one, or after a rejection, send() runs reload() itself.
 */
#include "app/screens/feedback/feedback_dialog.h"

#include <exception>
#include <utility>

#include "app/async/combinators.h"
#include "app/screens/auth/form_kit.h"
#include "support/base64/base64.h"

namespace korvix::screens {

// The prefix is cut at the first comma and its media type is not looked at: in "data:,aGk=" the
// comma is at 5, so "aGk=" is decoded to "hi".
std::optional<std::string> decodeCaptchaImage(std::string_view text) {
  if (text.empty()) return std::nullopt;
  if (text.substr(0, 5) == "data:") {
    const std::size_t comma = text.find(',', 1);
    if (comma != std::string_view::npos) text = text.substr(comma + 1);
  }
  Result<std::string> bytes = base64::Std().Decode(text);
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes).value();
}

// captchaKey and captchaImage belong together: reload() replaces both or empties both.
struct FeedbackController::Core {
  FeedbackDeps deps;
  async::StateCell<std::string> title;
  async::StateCell<std::string> description;
  async::StateCell<std::string> code;
  AuthBusyFlag captchaBusy;
  AuthBusyFlag submitBusy;
  async::StateCell<std::string> captchaImage;
  std::string captchaKey;
  bool open = true;

  std::string text(const char* key) const { return deps.text(key); }
  void showError(std::string message) const { showAuthError(*deps.toasts, std::move(message)); }
};

namespace {

using Core = FeedbackController::Core;

async::Task<void> reload(std::shared_ptr<Core> c) {
  c->captchaBusy.setBusy(true);
  async::Task<business::CaptchaChallenge> fetching = c->deps.fetchCaptcha();
  // outcomeOf turns a failure into a value, so a late error can be dropped quietly once the dialog
  // is closed.
  async::Outcome<business::CaptchaChallenge> captcha =
      co_await async::outcomeOf(std::move(fetching));
  if (captcha && c->open) {
    c->captchaKey = std::move(captcha.value().key);
    c->captchaImage.set(std::move(captcha.value().image));
  }
  if (!c->open) co_return;
  if (!captcha) {
    c->captchaImage.set(std::string());
    // An empty key makes the next send() fetch a captcha instead of submitting.
    c->captchaKey.clear();
    c->showError(c->text("genericError"));
  }
  c->captchaBusy.setBusy(false);
}

async::Task<void> send(std::shared_ptr<Core> c) {
  if (c->submitBusy.busy()) co_return;
  // Trimmed copies are checked and sent; the fields keep what the user typed.
  std::string title(trimmedField(c->title.value()));
  std::string desc(trimmedField(c->description.value()));
  std::string code(trimmedField(c->code.value()));
  if (title.empty()) {
    c->showError(c->text("feedbackTitleEmpty"));
    co_return;
  }
  if (desc.empty()) {
    c->showError(c->text("feedbackDescriptionEmpty"));
    co_return;
  }
  if (code.empty()) {
    c->showError(c->text("feedbackVerificationCodeEmpty"));
    co_return;
  }
  // submitBusy is not set on this path and the typed code stays; the user has to submit again once
  // the captcha is there.
  if (c->captchaKey.empty()) {
    c->showError(c->text("genericError"));
    async::Task<void> reloading = reload(c);
    co_await reloading;
    co_return;
  }
  // Nothing suspends between the busy check and this line on the way here, so a second submit()
  // finds the flag set.
  c->submitBusy.setBusy(true);
  async::Task<void> sending = c->deps.submitFeedback(title, desc, code, c->captchaKey);
  const async::Outcome<void> sent = co_await async::outcomeOf(std::move(sending));
  if (!c->open) co_return;
  if (sent) {
    showAuthSuccess(*c->deps.toasts, c->text("feedbackSuccess"));
    c->submitBusy.setBusy(false);
    if (c->deps.close) c->deps.close();
    co_return;
  }
  // The code answered the old captcha, so it goes; title and description stay for another try.
  c->code.set(std::string());
  c->showError(apiExceptionMessage(sent.error(), c->text("genericError")));
  async::Task<void> reloading = reload(c);
  co_await reloading;
  // Held until the reload ends, so no second submission can go out with the old key.
  if (c->open) c->submitBusy.setBusy(false);
}

}  // namespace

// No request starts here: the owner must call reloadCaptcha(), which also clears the busy flag.
FeedbackController::FeedbackController(FeedbackDeps deps) : core_(std::make_shared<Core>()) {
  core_->deps = std::move(deps);
  // The opening's captcha request follows the first frame; the box shows the dots until then.
  core_->captchaBusy.setBusy(true);
}

FeedbackController::~FeedbackController() { closed(); }

async::StateCell<std::string>& FeedbackController::title() { return core_->title; }
async::StateCell<std::string>& FeedbackController::description() { return core_->description; }
async::StateCell<std::string>& FeedbackController::code() { return core_->code; }
AuthBusyFlag& FeedbackController::captchaBusy() { return core_->captchaBusy; }
AuthBusyFlag& FeedbackController::submitBusy() { return core_->submitBusy; }
async::StateCell<std::string>& FeedbackController::captchaImage() { return core_->captchaImage; }
const std::string& FeedbackController::captchaKey() const { return core_->captchaKey; }

void FeedbackController::closed() { core_->open = false; }
bool FeedbackController::isOpen() const { return core_->open; }

async::Task<void> FeedbackController::reloadCaptcha() { return reload(core_); }
async::Task<void> FeedbackController::submit() { return send(core_); }

}  // namespace korvix::screens
