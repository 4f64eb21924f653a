/*
 * Turns the values in the cells of HomeVmDeps into the strings and flags QML reads, computing each
 * on every read and keeping no copy. A change in one of the watched cells emits `changed`, on
 * which the bindings read again, while the elapsed time has a signal of its own. User actions go
 * to the page controller, the appearance or the notices, and the tasks they return end on the
 * page's executor. The cells and interfaces in the deps are held by reference, so they must
 * outlive the view model.
 */
#include "app/screens/home/home_vm.h"

#include <QQmlEngine>

namespace korvix::screens {

DeviceHeadersVm::DeviceHeadersVm(async::Executor& executor,
                                 std::shared_ptr<DeviceHeadersDialog> dialog, QObject* parent)
    : QObject(parent), executor_(executor), dialog_(std::move(dialog)) {
  // `text` shares this signal, so QML reads it again when the dialog opens or closes. `sub_` is
  // the last member and is destroyed first, before the dialog it listens to.
  sub_ = dialog_->open().subscribe([this](const bool&) { emit changed(); });
}

void DeviceHeadersVm::show() {
  dialog_->show().onDone(executor_, [] {});
}
void DeviceHeadersVm::copy() {
  dialog_->copy().onDone(executor_, [] {});
}
void DeviceHeadersVm::share() {
  dialog_->share().onDone(executor_, [] {});
}

HomeVm::HomeVm(HomeVmDeps deps, QObject* parent) : QObject(parent), d_(std::move(deps)) {
  controller_ = HomePageController::create(d_.page);
  // Owned twice, by the unique_ptr and by the QObject parent. The member goes first and takes
  // itself off the parent's child list, so it is not deleted a second time.
  deviceHeaders_ = std::make_unique<DeviceHeadersVm>(
      d_.page.executor, DeviceHeadersDialog::create(d_.deviceHeaders), this);
  // Generic over its argument, as the cells hold different types; the value is ignored because the
  // getters read the cells themselves.
  auto changedFn = [this](const auto&) { emit changed(); };
  subs_.push_back(d_.page.connection.subscribe(changedFn));
  subs_.push_back(d_.page.session.subscribe(changedFn));
  subs_.push_back(d_.notice.subscribe(changedFn));
  subs_.push_back(d_.theme.subscribe(changedFn));
  subs_.push_back(d_.locale.subscribe(changedFn));
  subs_.push_back(controller_->radarRunning().subscribe(changedFn));
  if (d_.latency) subs_.push_back(d_.latency->subscribe(changedFn));
  // Kept apart from `changed` so that a tick of the clock does not make QML evaluate all the other
  // properties again.
  subs_.push_back(d_.elapsed.subscribe([this](const auto&) { emit elapsedChanged(); }));
}

HomeVm::~HomeVm() {
  // Ends the subscriptions before the controller is disposed, so a state change during disposal
  // cannot emit from an object being destroyed.
  subs_.clear();
  controller_->dispose();
}

void HomeVm::run(async::Task<void> t) {
  t.onDone(d_.page.executor, [] {});
}

QString HomeVm::phase() const {
  switch (effectivePhase(d_.page.connection.value())) {
    case ShellConnectionPhase::connecting:
      return "connecting";
    case ShellConnectionPhase::connected:
      return "connected";
    case ShellConnectionPhase::disconnecting:
      return "disconnecting";
    case ShellConnectionPhase::failed:
      return "failed";
    case ShellConnectionPhase::idle:
      break;
  }
  return "idle";
}

QString HomeVm::freeTimeLabel() const {
  const HomeSession& s = d_.page.session.value();
  return QString::fromStdString(chinese() ? s.freeTimeLabelZh : s.freeTimeLabelEn);
}

bool HomeVm::showFreeTime() const {
  const auto p = effectivePhase(d_.page.connection.value());
  // The label is the one for the current language, so a session with only a Chinese label shows
  // nothing in English. While connecting, connected or disconnecting it is hidden.
  return d_.page.session.value().loggedIn && !freeTimeLabel().isEmpty() &&
         (p == ShellConnectionPhase::idle || p == ShellConnectionPhase::failed);
}

QString HomeVm::elapsedText() const {
  return QString::fromStdString(formatConnectionElapsed(d_.elapsed.value()));
}

QString HomeVm::nodeTitle() const {
  const auto& n = d_.page.session.value().selectedNode;
  return n ? QString::fromStdString(n->title) : QString();
}

bool HomeVm::nodeVip() const {
  const auto& n = d_.page.session.value().selectedNode;
  return n && n->type == 1;
}

QString HomeVm::nationIconUrl() const {
  const auto& n = d_.page.session.value().selectedNode;
  if (!n || !n->nationIcon) return {};
  return QString::fromStdString(*n->nationIcon).trimmed();
}

LatencyLabel HomeVm::latency() const {
  const auto& n = d_.page.session.value().selectedNode;
  // No node or no latency controller gives the default label.
  if (!n || !d_.latency) return {};
  return latencyLabel(d_.latency->value().sampleFor(n->key));
}

QString HomeVm::latencyKind() const {
  switch (latency().kind) {
    case LatencyLabel::Kind::ms:
      return "ms";
    case LatencyLabel::Kind::timeout:
      return "timeout";
    case LatencyLabel::Kind::failed:
      return "failed";
    // An untested node is reported to QML as "none".
    case LatencyLabel::Kind::untested:
      break;
  }
  return "none";
}

QString HomeVm::latencyMs() const {
  const LatencyLabel l = latency();
  // Means something only when `latencyKind` is "ms"; the other kinds leave the number at its
  // default.
  return QString::number(l.ms) + (l.capped ? QStringLiteral("+") : QString());
}

QString HomeVm::noticeTitle() const {
  const auto& n = d_.notice.value();
  return n ? QString::fromStdString(n->title) : QString();
}

QString HomeVm::noticeDescription() const {
  const auto& n = d_.notice.value();
  return n ? QString::fromStdString(n->desc) : QString();
}

void HomeVm::firstFrame() { controller_->onFirstFrame(); }
void HomeVm::connectTap() { run(controller_->onConnectTap()); }
void HomeVm::pickNode() { run(controller_->pickNode()); }
void HomeVm::signIn() { run(controller_->signIn()); }
void HomeVm::openPremium() { run(controller_->openPremium()); }

void HomeVm::chooseTheme(int index) {
  run(d_.appearance.setTheme(index == 0 ? theme::AppThemeMode::dark : theme::AppThemeMode::light));
}

void HomeVm::chooseLanguage(const QString& locale) {
  async::Task<void> t = d_.appearance.changeLocale(
      locale == QLatin1String("zhCn") ? l10n::AppLocale::zhCn : l10n::AppLocale::en);
  // The task may end after this object is gone; the QPointer is null by then and the signal is
  // skipped.
  QPointer<HomeVm> self(this);
  // The popup closes once the choice is applied, also when storing it failed.
  t.onDone(d_.page.executor, [self]() {
    if (self) emit self->languageChosen();
  });
}

void HomeVm::closeNotice() { d_.notices.dismissNotice(); }

void HomeVm::tapNotice() {
  // A copy, because dismissing empties the cell and a reference would lose the notice before its
  // details are opened.
  std::optional<HomeNotice> n = d_.notice.value();
  if (!n) return;
  d_.notices.dismissNotice();
  d_.notices.openNoticeDetail(*n);
}

}  // namespace korvix::screens
