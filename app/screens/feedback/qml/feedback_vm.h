// The feedback dialog's view model and the operation that shows it.
#pragma once

#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <string>

#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/screens/auth/qml/form_kit_vm.h"
#include "app/screens/feedback/feedback_dialog.h"
#include "app/screens/widgets/dialog_host.h"

namespace korvix::screens {

class FeedbackVm : public korvix::screens::DialogVm {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(QString title READ title WRITE setTitle NOTIFY changed)
  Q_PROPERTY(QString description READ description WRITE setDescription NOTIFY changed)
  Q_PROPERTY(QString code READ code WRITE setCode NOTIFY changed)
  Q_PROPERTY(bool captchaBusy READ captchaBusy NOTIFY changed)
  Q_PROPERTY(bool submitBusy READ submitBusy NOTIFY changed)
  // The submit flag for the confirm button.
  Q_PROPERTY(korvix::screens::BusyFlagVm* submitFlag READ submitFlag CONSTANT)
  // A data address of the captcha image; empty when there is none to show.
  Q_PROPERTY(QString captchaSource READ captchaSource NOTIFY changed)
 public:
  // `deps.close` is this view model's own close.
  explicit FeedbackVm(FeedbackDeps deps, QObject* parent = nullptr);

  QString title() const;
  QString description() const;
  QString code() const;
  void setTitle(const QString& v);
  void setDescription(const QString& v);
  void setCode(const QString& v);
  bool captchaBusy() const { return controller_->captchaBusy().busy(); }
  bool submitBusy() const { return controller_->submitBusy().busy(); }
  BusyFlagVm* submitFlag() { return submitFlag_.get(); }
  QString captchaSource() const { return captchaSource_; }

  // The dialog's first frame is on screen: fetches the first captcha (once).
  Q_INVOKABLE void shown();
  // The captcha box; does nothing while a captcha request runs.
  Q_INVOKABLE void reloadCaptcha();
  Q_INVOKABLE void submit();

 signals:
  void changed();

 private:
  std::unique_ptr<FeedbackController> controller_;
  std::vector<async::Subscription> watches_;
  std::unique_ptr<BusyFlagVm> submitFlag_;
  QString captchaSource_;
  bool started_ = false;
};

// The name the app's root wires the dialog with: the controller's own dependencies.
using FeedbackServices = FeedbackDeps;

inline constexpr char kFeedbackDialogQml[] = "qrc:/Korvix/Feedback/FeedbackDialog.qml";
inline constexpr char kFeedbackGuardName[] = "feedback";

// Shows the feedback dialog under the guard name "feedback"; completes when it has closed. A
// second call while it is open shows nothing and completes at once.
async::Task<void> showFeedbackDialog(FeedbackDeps deps, DialogHostVm& host);

}  // namespace korvix::screens
