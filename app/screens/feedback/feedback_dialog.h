// The feedback dialog without a window: its three fields, the image captcha the service issues
// (fetched when the dialog opens, after every failed submission and on every tap of its box) and
// the submission with its checks.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/business/models/business_models.h"
#include "app/screens/auth/form_kit.h"
#include "app/screens/widgets/toast_queue.h"

namespace korvix::screens {

// The image bytes of a captcha text: Base64 (RFC 4648), optionally behind a data address prefix
// ("data:image/png;base64,"); none for an empty text or one that does not decode.
std::optional<std::string> decodeCaptchaImage(std::string_view text);

struct FeedbackDeps {
  // SystemRepository::fetchCaptcha and SystemRepository::submitFeedback.
  std::function<async::Task<business::CaptchaChallenge>()> fetchCaptcha;
  std::function<async::Task<void>(std::string title, std::string desc, std::string code,
                                  std::string captchaKey)>
      submitFeedback;
  ToastQueue* toasts = nullptr;
  std::function<std::string(const std::string& key)> text;
  // Closes the dialog (its view model then calls closed()); the dialog's view model sets it.
  std::function<void()> close = {};
};

class FeedbackController {
 public:
  explicit FeedbackController(FeedbackDeps deps);
  ~FeedbackController();
  FeedbackController(const FeedbackController&) = delete;
  FeedbackController& operator=(const FeedbackController&) = delete;

  async::StateCell<std::string>& title();
  async::StateCell<std::string>& description();
  async::StateCell<std::string>& code();
  // A captcha request runs; set from creation until the first one has ended.
  AuthBusyFlag& captchaBusy();
  AuthBusyFlag& submitBusy();
  // The image text of the last captcha, as the service sent it.
  async::StateCell<std::string>& captchaImage();
  const std::string& captchaKey() const;

  // The dialog has left the screen; answers that arrive later are dropped.
  void closed();
  bool isOpen() const;

  async::Task<void> reloadCaptcha();
  // Checks the fields in order and stops at the first that fails; then sends the feedback and
  // closes the dialog. A rejected submission clears the code and fetches a new captcha. Does
  // nothing while a submission runs.
  async::Task<void> submit();

  struct Core;

 private:
  std::shared_ptr<Core> core_;
};

}  // namespace korvix::screens
