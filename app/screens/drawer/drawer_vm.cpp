/*
 * Feeds the drawer's QML from three watched cells and passes its taps on to DrawerController. A
 * session change rebuilds header_ and emits changed(); theme and language changes just emit it,
 * because dark() and the texts are looked up on each read. Taps become detached tasks, and the
 * controller reaches back through closeDrawer and drawerOpen. The contact dialog's view model
 * below ties its controller's life to the dialog's.
 */
#include "app/screens/drawer/drawer_vm.h"

#include <QVariantMap>

#include "app/async/combinators.h"

namespace korvix::screens {

namespace {

constexpr char kImages[] = "qrc:/Korvix/Drawer/assets/images/";

QString image(const char* name) { return QString::fromLatin1(kImages) + QString::fromLatin1(name); }

}  // namespace

DrawerVm::DrawerVm(DrawerVmDeps deps, QObject* parent) : QObject(parent), d_(std::move(deps)) {
  DrawerDeps c{.actions = d_.actions};
  async::StateCell<business::ShellSessionState> session = d_.session;
  c.session = [session] { return session.value(); };
  // The controller's callbacks test this weak pointer before touching the view model. alive_ is
  // declared last and so destroyed first, which means it has already expired while controller_ is
  // being destroyed.
  std::weak_ptr<bool> alive = alive_;
  c.closeDrawer = [this, alive] {
    if (!alive.expired()) close();
  };
  c.drawerOpen = [this, alive] { return !alive.expired() && open_; };
  c.copyToClipboard = d_.copyToClipboard;
  c.toasts = d_.toasts;
  c.text = d_.text;
  controller_ = std::make_unique<DrawerController>(std::move(c));
  header_ = drawerHeader(d_.session.value());
  sessionWatch_ = d_.session.subscribe([this](const business::ShellSessionState&) { refresh(); });
  themeWatch_ = d_.theme.subscribe([this](const theme::AppThemeMode&) { emit changed(); });
  localeWatch_ = d_.locale.subscribe([this](const l10n::AppLocale&) { emit changed(); });
}

// The watch callbacks capture a bare this without the alive_ test, so they are cancelled here
// while the members still exist.
DrawerVm::~DrawerVm() {
  *alive_ = false;
  sessionWatch_.cancel();
  themeWatch_.cancel();
  localeWatch_.cancel();
}

void DrawerVm::refresh() {
  header_ = drawerHeader(d_.session.value());
  emit changed();
}

QString DrawerVm::avatar() const {
  if (!header_.signedIn) return image("user_default_avatar.svg");
  return image(header_.vip ? "user_logged_in_avatar_vip.svg" : "user_logged_in_avatar_default.svg");
}

// An empty vipEndTime leaves the package text with a trailing space.
QString DrawerVm::membershipText() const {
  if (!header_.member) return QString::fromStdString(d_.text("drawer.normalUser"));
  return QString::fromStdString(d_.text("drawer.premiumPackage") + " " + header_.vipEndTime);
}

QString DrawerVm::membershipPill() const {
  return QString::fromStdString(d_.text(header_.member ? "drawer.renew" : "drawer.premium"));
}

QVariantList DrawerVm::entries() const {
  QVariantList out;
  for (const DrawerEntryRow& row : drawerEntries()) {
    QVariantMap m;
    m["id"] = QString::fromLatin1(row.id);
    m["title"] = QString::fromStdString(d_.text(row.textKey));
    out.push_back(m);
  }
  return out;
}

void DrawerVm::run(async::Task<void> task) {
  // Each screen reports its own failures.
  async::detach(std::move(task), [](std::exception_ptr) {});
}

// open_ changes before either signal, so a slot that reads open() sees true. A repeated call emits
// nothing.
void DrawerVm::openDrawer() {
  if (open_) return;
  open_ = true;
  emit openChanged();
  emit opened();
}

void DrawerVm::close() {
  if (!open_) return;
  open_ = false;
  emit openChanged();
}

void DrawerVm::signIn() { run(controller_->signIn()); }
void DrawerVm::logOut() { run(controller_->logOut()); }
void DrawerVm::openPremium() { run(controller_->openPremium()); }
void DrawerVm::copyInviteCode() { run(controller_->copyInviteCode()); }
void DrawerVm::recoverNetwork() { run(controller_->recoverNetwork()); }

// Matches the ids handed out by entries(); an unknown id does nothing.
void DrawerVm::openEntry(const QString& id) {
  for (const DrawerEntryRow& row : drawerEntries()) {
    if (id == QLatin1String(row.id)) return run(controller_->open(row.entry));
  }
}

ContactDialogVm::ContactDialogVm(ContactDialogDeps deps, QObject* parent)
    : DialogVm(parent), controller_(ContactDialogController::create(std::move(deps))) {
  // Closing the dialog closes the controller; the destructor does so again for a dialog destroyed
  // while still open.
  connect(this, &DialogVm::openChanged, this, [this] {
    if (!isOpen()) controller_->close();
  });
}

ContactDialogVm::~ContactDialogVm() { controller_->close(); }

void ContactDialogVm::openTelegram() {
  async::detach(controller_->openTelegram(), [](std::exception_ptr) {});
}

void ContactDialogVm::copyEmail() {
  async::detach(controller_->copyEmail(), [](std::exception_ptr) {});
}

// deps is taken by value and moved into the view model, while host is a reference and must be
// alive when the body calls show.
async::Task<void> showContactDialog(ContactDialogDeps deps, DialogHostVm& host) {
  async::Task<QVariant> shown = host.show(QUrl(QString::fromLatin1(kContactDialogQml)),
                                          std::make_unique<ContactDialogVm>(std::move(deps)), {});
  co_await shown;
}

}  // namespace korvix::screens
