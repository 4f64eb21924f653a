/*
 * Neither view model keeps a copy of the state: its subscriptions turn a change of the flag or the
 * countdown into a bare notify signal, and QML then reads the current values through the getters.
 */
#include "app/screens/auth/qml/form_kit_vm.h"

namespace korvix::screens {

BusyFlagVm::BusyFlagVm(AuthBusyFlag& flag, QObject* parent) : QObject(parent), flag_(flag) {
  sub_ = flag_.subscribe([this](const bool&) { emit busyChanged(); });
}

EmailCodeSendVm::EmailCodeSendVm(EmailCodeCountdown& countdown, AuthBusyFlag& codeFlag,
                                 QObject* parent)
    : QObject(parent), countdown_(countdown), codeFlag_(codeFlag) {
  countdownSub_ = countdown_.subscribe([this](const int&) { emit changed(); });
  flagSub_ = codeFlag_.subscribe([this](const bool&) { emit changed(); });
}

}  // namespace korvix::screens
