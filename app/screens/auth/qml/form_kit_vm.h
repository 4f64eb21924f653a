// The view models of the account form kit's controls, over the Qt-free flag and countdown, so
// that any dialog can bind an AuthPrimaryButton or an EmailCodeSendButton to its own state.
#pragma once

#include <QObject>
#include <QtQml/qqmlregistration.h>

#include "app/async/state_cell.h"
#include "app/screens/auth/form_kit.h"

namespace korvix::screens {

// A busy flag as QML sees it. The flag must outlive the view model.
class BusyFlagVm : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(bool busy READ busy NOTIFY busyChanged)
 public:
  explicit BusyFlagVm(AuthBusyFlag& flag, QObject* parent = nullptr);
  bool busy() const { return flag_.busy(); }

 signals:
  void busyChanged();

 private:
  AuthBusyFlag& flag_;
  async::Subscription sub_;
};

// The send-code button's state: the countdown and the dialog's code flag together. Both must
// outlive the view model.
class EmailCodeSendVm : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(bool enabled READ enabled NOTIFY changed)
  Q_PROPERTY(bool counting READ counting NOTIFY changed)
  Q_PROPERTY(int seconds READ seconds NOTIFY changed)
 public:
  EmailCodeSendVm(EmailCodeCountdown& countdown, AuthBusyFlag& codeFlag, QObject* parent = nullptr);
  bool enabled() const { return state().enabled; }
  bool counting() const { return state().counting; }
  int seconds() const { return state().seconds; }

 signals:
  void changed();

 private:
  EmailCodeSendButtonState state() const {
    return emailCodeSendButton(countdown_.remaining(), codeFlag_.busy());
  }
  EmailCodeCountdown& countdown_;
  AuthBusyFlag& codeFlag_;
  async::Subscription countdownSub_;
  async::Subscription flagSub_;
};

}  // namespace korvix::screens
