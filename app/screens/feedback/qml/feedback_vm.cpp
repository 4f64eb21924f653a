/*
 * Binds the feedback controller to QML: setters write into the controller's cells, and changes of
 * those cells come back as the single `changed` signal. Captcha bytes are turned into a data
 * address on the way. The dialog's QML calls shown() once it is visible, which starts the first
 * captcha request; showFeedbackDialog hands the view model to the host and waits for the close.
 */
#include "app/screens/feedback/qml/feedback_vm.h"

#include <QByteArray>
#include <QUrl>

#include "app/async/combinators.h"

namespace korvix::screens {

FeedbackVm::FeedbackVm(FeedbackDeps deps, QObject* parent) : DialogVm(parent) {
  // Must be set before `deps` is moved into the controller, which closes the dialog through it.
  deps.close = [this] { close(); };
  controller_ = std::make_unique<FeedbackController>(std::move(deps));
  // Refers to the controller's own busy flag, so the controller has to exist first.
  submitFlag_ = std::make_unique<BusyFlagVm>(controller_->submitBusy());
  auto text = [this](const std::string&) { emit changed(); };
  auto flag = [this](const bool&) { emit changed(); };
  watches_.push_back(controller_->title().subscribe(text));
  watches_.push_back(controller_->description().subscribe(text));
  watches_.push_back(controller_->code().subscribe(text));
  watches_.push_back(controller_->captchaBusy().subscribe(flag));
  watches_.push_back(controller_->submitBusy().subscribe(flag));
  // The bytes are decoded and encoded again, so bare Base64 and a full data address end up in the
  // same form. An image that can't be decoded gives an empty source.
  watches_.push_back(controller_->captchaImage().subscribe([this](const std::string& image) {
    std::optional<std::string> bytes = decodeCaptchaImage(image);
    captchaSource_ =
        bytes ? QStringLiteral("data:image/png;base64,") +
                    QString::fromLatin1(
                        QByteArray(bytes->data(), static_cast<qsizetype>(bytes->size())).toBase64())
              : QString();
    emit changed();
  }));
  // Tells the controller about the close, whichever way it came about.
  connect(this, &DialogVm::openChanged, this, [this] {
    if (!isOpen()) controller_->closed();
  });
}

QString FeedbackVm::title() const { return QString::fromStdString(controller_->title().value()); }
QString FeedbackVm::description() const {
  return QString::fromStdString(controller_->description().value());
}
QString FeedbackVm::code() const { return QString::fromStdString(controller_->code().value()); }
void FeedbackVm::setTitle(const QString& v) { controller_->title().set(v.toStdString()); }
void FeedbackVm::setDescription(const QString& v) {
  controller_->description().set(v.toStdString());
}
void FeedbackVm::setCode(const QString& v) { controller_->code().set(v.toStdString()); }

void FeedbackVm::shown() {
  // `started_` keeps a repeated call from fetching a second captcha; a dialog closed before its
  // first frame fetches none.
  if (started_ || !isOpen()) return;
  started_ = true;
  async::detach(controller_->reloadCaptcha(), nullptr);
}

void FeedbackVm::reloadCaptcha() {
  if (isOpen() && !captchaBusy()) async::detach(controller_->reloadCaptcha(), nullptr);
}

void FeedbackVm::submit() {
  if (isOpen()) async::detach(controller_->submit(), nullptr);
}

async::Task<void> showFeedbackDialog(FeedbackDeps deps, DialogHostVm& host) {
  auto vm = std::make_unique<FeedbackVm>(std::move(deps));
  // The host owns the view model from here on.
  async::Task<QVariant> closed = host.show(QUrl(kFeedbackDialogQml), std::move(vm),
                                           DialogHostVm::Options::guarded(kFeedbackGuardName));
  co_await closed;
}

}  // namespace korvix::screens
