/*
 * Shows each dialog request as its own QMessageBox and reports the button through a callback once
 * the box finishes. Show returns immediately, so the caller goes on while the box is open. The
 * service keeps no state: the box owns itself until it closes, and the connection holds the
 * callback.
 */
#include "host/qt/qt_dialog_service.h"

#include <QMessageBox>

namespace korvix::host {
namespace {

using platform::MessageBoxButtons;
using platform::MessageBoxKind;
using platform::MessageBoxResult;

class QtDialogService : public DialogService {
 public:
  void Show(const DialogRequest& request, std::function<void(MessageBoxResult)> done) override {
    auto* box = new QMessageBox(
        request.kind == MessageBoxKind::kWarning ? QMessageBox::Warning : QMessageBox::Information,
        QString::fromUtf8(request.title), QString::fromUtf8(request.body),
        request.buttons == MessageBoxButtons::kOkCancel ? QMessageBox::Ok | QMessageBox::Cancel
                                                        : QMessageBox::Ok);
    box->setObjectName(QStringLiteral("desktop_shell_box"));
    box->setTextFormat(Qt::PlainText);  // texts come from the app, never markup
    box->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    // Nobody keeps the pointer, so the box has to delete itself when it closes.
    box->setAttribute(Qt::WA_DeleteOnClose, true);
    QObject::connect(box, &QMessageBox::finished, box, [done = std::move(done), box](int) {
      QAbstractButton* clicked = box->clickedButton();
      if (clicked == box->button(QMessageBox::Ok)) {
        done(MessageBoxResult::kOk);
      } else if (clicked == box->button(QMessageBox::Cancel) || !clicked) {
        done(box->button(QMessageBox::Cancel) ? MessageBoxResult::kCancel : MessageBoxResult::kOk);
      } else {
        done(MessageBoxResult::kOther);
      }
    });
    box->open();  // returns at once: no nested loop; the reply follows the close
  }
};

}  // namespace

std::unique_ptr<DialogService> NewQtDialogService() { return std::make_unique<QtDialogService>(); }

}  // namespace korvix::host
