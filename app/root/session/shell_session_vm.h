// QObject adapters of the session for QML: the session state with its derived flags, and the
// session-expired dialog's model (a hosted dialog, see screens::DialogHostVm). They only mirror
// the core objects; every decision stays there.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <memory>

#include "app/async/state_cell.h"
#include "app/business/expiry/session_expiry_ui.h"
#include "app/screens/widgets/dialog_host.h"
#include "app/business/shell_session/shell_session_controller.h"

namespace korvix::app {

class ShellSessionVm : public QObject {
  Q_OBJECT
  Q_PROPERTY(bool bootstrapped READ bootstrapped NOTIFY changed)
  Q_PROPERTY(bool loggedIn READ loggedIn NOTIFY changed)
  Q_PROPERTY(bool hasSession READ hasSession NOTIFY changed)
  Q_PROPERTY(bool isVip READ isVip NOTIFY changed)
  Q_PROPERTY(bool allowConnect READ allowConnect NOTIFY changed)
  Q_PROPERTY(bool needLogin READ needLogin NOTIFY changed)
  Q_PROPERTY(bool needPremium READ needPremium NOTIFY changed)
  Q_PROPERTY(bool canBrowseNodes READ canBrowseNodes NOTIFY changed)
  Q_PROPERTY(QString email READ email NOTIFY changed)
  Q_PROPERTY(QString contactEmail READ contactEmail NOTIFY changed)
  Q_PROPERTY(QString contactTelegram READ contactTelegram NOTIFY changed)
  Q_PROPERTY(QString selectedKey READ selectedKey NOTIFY changed)
  Q_PROPERTY(QString selectedTitle READ selectedTitle NOTIFY changed)

 public:
  // `controller` must outlive the adapter.
  explicit ShellSessionVm(const business::ShellSessionController& controller,
                          QObject* parent = nullptr);

  bool bootstrapped() const { return s().bootstrapped; }
  bool loggedIn() const { return s().loggedIn; }
  bool hasSession() const { return s().session.has_value(); }
  bool isVip() const { return s().isVip(); }
  bool allowConnect() const { return s().allowConnect(); }
  bool needLogin() const { return s().needLogin(); }
  bool needPremium() const { return s().needPremium(); }
  bool canBrowseNodes() const { return s().canBrowseNodes(); }
  QString email() const;
  QString contactEmail() const { return QString::fromStdString(s().contact.email); }
  QString contactTelegram() const { return QString::fromStdString(s().contact.telegram); }
  QString selectedKey() const;
  QString selectedTitle() const;
  Q_INVOKABLE QString freeTimeLabel(bool chinese) const;

 signals:
  void changed();

 private:
  const business::ShellSessionState& s() const { return controller_.current(); }
  const business::ShellSessionController& controller_;
  async::Subscription sub_;
};

// The dialog closes itself with true once the model says so (a press that recovered the
// session); it has no other way to close.
class ExpiredDialogVm : public korvix::screens::DialogVm {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  // "initial", "busy", "stopFailed" (the old connection could not be stopped) or "failed".
  Q_PROPERTY(QString phase READ phase NOTIFY changed)
  Q_PROPERTY(QString message READ message CONSTANT)
  Q_PROPERTY(QString failureText READ failureText NOTIFY changed)
  Q_PROPERTY(QString buttonText READ buttonText NOTIFY changed)
  Q_PROPERTY(bool buttonEnabled READ buttonEnabled NOTIFY changed)
  Q_PROPERTY(bool busy READ busy NOTIFY changed)

 public:
  explicit ExpiredDialogVm(std::shared_ptr<business::ExpiredDialogModel> model,
                           QObject* parent = nullptr);

  QString phase() const;
  QString message() const { return QString::fromStdString(model_->message()); }
  QString failureText() const { return QString::fromStdString(model_->failureText()); }
  QString buttonText() const { return QString::fromStdString(model_->buttonText()); }
  bool buttonEnabled() const { return model_->buttonEnabled(); }
  bool busy() const { return model_->showsProgress(); }
  Q_INVOKABLE void press();

 signals:
  void changed();

 private:
  std::shared_ptr<business::ExpiredDialogModel> model_;
  async::Subscription sub_;
};

}  // namespace korvix::app
