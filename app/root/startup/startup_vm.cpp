/*
 * Holds the state that the start-up QML binds to. The setters here store a value and emit the
 * shared changed() signal, which makes bindings to the properties declared with it read again,
 * derived ones such as the colours and the failure text included. Most setters skip the signal
 * when the value is the same. The last two methods run the other way: QML calls them, and they
 * forward to callbacks the app has installed.
 */
#include "app/root/startup/startup_vm.h"

#include "app/root/stages/startup_core.h"
#include "app/shell/theme/theme.h"

// Generated with the module's type registration.
void qml_register_types_Korvix_App();

namespace korvix::app {

namespace {
// The value is read as 0xAARRGGBB; building a QColor straight from the number would ignore the
// alpha byte.
QColor argb(uint32_t v) { return QColor::fromRgba(v); }
}  // namespace

StartupVm::StartupVm(QObject* parent)
    : QObject(parent), homePage_(QStringLiteral("qrc:/Korvix/App/HomeRoot.qml")) {
  // The module's types register themselves from a file of the library that nothing else refers
  // to (the module has no plug-in); referring to it keeps it in the program.
  volatile auto registration = &qml_register_types_Korvix_App;
  Q_UNUSED(registration);
}

QString StartupVm::failureText() const {
  // A stored detail wins even when it is an empty string, and it is shown as it is, whatever
  // failureChinese_ says.
  if (failureDetail_) return QString::fromStdString(*failureDetail_);
  return QString::fromUtf8(failureChinese_ ? startup::kStartupFailureZh
                                           : startup::kStartupFailureEn);
}

QColor StartupVm::background() const {
  return argb(
      theme::AppTheme::forMode(dark_ ? theme::AppThemeMode::dark : theme::AppThemeMode::light)
          .background);
}

QColor StartupVm::foreground() const {
  return argb(
      theme::AppTheme::forMode(dark_ ? theme::AppThemeMode::dark : theme::AppThemeMode::light)
          .text);
}

QColor StartupVm::primary() const { return argb(0xFF7864F6); }

void StartupVm::setPhase(const QString& phase) {
  if (phase_ == phase) return;
  phase_ = phase;
  emit changed();
}

void StartupVm::showSplash() { setPhase(QStringLiteral("splash")); }

// Emits without comparing and bypasses setPhase, whose early return would hide a new text or
// language when the phase is already "failure".
void StartupVm::showFailure(bool chinese, std::optional<std::string> detail) {
  failureChinese_ = chinese;
  failureDetail_ = std::move(detail);
  phase_ = QStringLiteral("failure");
  emit changed();
}

void StartupVm::showRoot() { setPhase(QStringLiteral("root")); }

void StartupVm::setTheme(bool dark) {
  if (dark_ == dark) return;
  dark_ = dark;
  emit changed();
}

void StartupVm::setLocale(const QString& locale) {
  if (locale_ == locale) return;
  locale_ = locale;
  emit changed();
}

void StartupVm::setGateReady(bool ready) {
  if (gateReady_ == ready) return;
  gateReady_ = ready;
  emit changed();
}

void StartupVm::setHomePage(const QUrl& url) {
  homePage_ = url;
  emit changed();
}

void StartupVm::setSelectedNodeTitle(const QString& title) {
  if (selectedNodeTitle_ == title) return;
  selectedNodeTitle_ = title;
  emit changed();
}

void StartupVm::gateShown() {
  // Calling an empty std::function is an error, so a gate shown before a callback is set does
  // nothing.
  if (gateFirstFrame_) gateFirstFrame_();
}

void StartupVm::quit() {
  if (quit_) quit_();
}

}  // namespace korvix::app
