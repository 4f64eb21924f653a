// The side drawer over the container and the routing rules page it opens.
#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <memory>

#include "app/root/drawer/drawer_wiring.h"
#include "app/root/home/home_wiring.h"
#include "app/root/providers/app_providers.h"
#include "app/root/startup/app_parts.h"
#include "app/shell/notices/start_notices.h"
#include "app/root/startup/startup_vm.h"
#include "app/screens/drawer/device_dialogs_vm.h"
#include "app/screens/drawer/drawer_vm.h"
#include "app/screens/routing/routing_rules_vm.h"
#include "app/screens/widgets/widgets_vm.h"

namespace korvix::app {

namespace {

// The text is on the clipboard before this returns; the task is there only because the view models
// expect an asynchronous copy. Needs a running QGuiApplication.
async::Task<void> copyToClipboard(std::string text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  return async::Task<void>::completed();
}

}  // namespace

// Asks for the translations on each call and keeps no copy of them.
std::string DrawerBinding::text(const std::string& key) const {
  return root::catalogueText(p_.translations(), key);
}

// The side drawer: the account, every secondary screen, the routing rules page and the network
// reset.
DrawerBinding::DrawerBinding(const RootSeat& seat, providers::AppProviders& p, HomeBinding& h,
                             RecoveryHost& recovery)
    : seat_(seat),
      p_(p),
      home_(h),
      recovery_(recovery),
      routingHooks_(
          p, [&recovery] { return recovery.show(); },
          root::ShellConnectionHooks::Fallback::selectedNode) {
  // The drawer calls back into this object through actions and text and points at the home's
  // toasts, so this binding must stay in place and, like the home binding, outlive the drawer.
  screens::DrawerVmDeps dd{.actions = *this,
                           .session = p.sessionController().state(),
                           .theme = p.themeMode().state(),
                           .locale = p.localeController().state(),
                           .copyToClipboard = copyToClipboard,
                           .toasts = &h.toasts,
                           .text = [this](const std::string& key) { return text(key); }};
  drawer_ = std::make_unique<screens::DrawerVm>(std::move(dd));
  QObject::connect(h.vm.get(), &screens::HomeVm::drawerRequested, drawer_.get(),
                   &screens::DrawerVm::openDrawer);
  // The home view model is the context object, so Qt drops the connection when it is destroyed;
  // h.vm is looked up and tested at each opening.
  QObject::connect(drawer_.get(), &screens::DrawerVm::opened, h.vm.get(), [&h] {
    if (h.vm) h.vm->controller().onDrawerOpened();
  });
  // release() empties routingPage_ at once, so a new page can be opened before the event loop
  // deletes the old one. The callback holds this, which is why the destructor takes it back.
  seat.vm.setRoutingPageClosed([this] {
    // QML may still be finishing the frame that drew it.
    if (routingPage_) routingPage_.release()->deleteLater();
  });
}

// Like the other one-line forwards below, this hands back the task of home_.screens unchanged, so
// the drawer sees its end or its failure.
async::Task<void> DrawerBinding::signIn() { return home_.screens->signIn(); }
async::Task<void> DrawerBinding::logOut() { return home_.screens->logOut(); }
async::Task<void> DrawerBinding::changePassword() { return home_.screens->openChangePassword(); }
async::Task<void> DrawerBinding::openPremium() {
  // With no home view model this finishes quietly and opens nothing.
  return home_.vm ? home_.vm->controller().openPremium() : async::Task<void>::completed();
}
async::Task<void> DrawerBinding::openNotifications() { return home_.screens->openNotifications(); }
async::Task<void> DrawerBinding::openInvitations() {
  // The local name hides the member function, hence this->text inside the lambda.
  auto text = [this](const std::string& key) { return this->text(key); };
  return screens::showInvitationListDialog(screens::invitationDialogDeps(p_, text), seat_.dialogs);
}
async::Task<void> DrawerBinding::openDevices() {
  auto text = [this](const std::string& key) { return this->text(key); };
  return screens::showDeviceManagementDialog(screens::deviceDialogDeps(p_, home_.toasts, text),
                                             seat_.dialogs);
}
async::Task<void> DrawerBinding::openRoutingRules() {
  // The returned task is already finished: it says that the page was asked for, not that the user
  // has closed it.
  openRoutingPage();
  return async::Task<void>::completed();
}
async::Task<void> DrawerBinding::openPaymentRecords() {
  return home_.screens->openPaymentRecords();
}
async::Task<void> DrawerBinding::openFeedback() { return home_.screens->openFeedback(); }
async::Task<void> DrawerBinding::openContact(business::ContactInfo contact) {
  screens::ContactDialogDeps cd;
  cd.contact = std::move(contact);
  // Holds the providers and not this binding, so they must live as long as the dialog can open a
  // link.
  cd.launchExternalUrl = [&p = p_](std::string link) {
    return p.launchExternalUrl(std::move(link));
  };
  cd.copyToClipboard = copyToClipboard;
  cd.toasts = &home_.toasts;
  cd.text = [this](const std::string& key) { return text(key); };
  return screens::showContactDialog(std::move(cd), seat_.dialogs);
}
async::Task<void> DrawerBinding::openVersionInfo() { return home_.screens->openVersionInfo(); }
async::Task<void> DrawerBinding::recoverNetwork() { return recovery_.show(); }

DrawerBinding::~DrawerBinding() {
  // The callback goes first, as it holds this. The page is then deleted at once, while the routing
  // hooks and the other members it was built with still exist.
  seat_.vm.setRoutingPageClosed(nullptr);
  routingPage_.reset();
}

// The routing rules page on the navigator, one at a time.
void DrawerBinding::openRoutingPage() {
  // A second request while the page is open does nothing; without this the assignment below would
  // delete the view model that QML is showing.
  if (routingPage_) return;
  routingPage_ =
      std::make_unique<screens::RoutingRulesVm>(home_.routingRules, home_.proxyMode, routingHooks_);
  // Set before the page is shown, so that its first frame has the right theme.
  routingPage_->setDark(seat_.vm.dark());
  QObject::connect(
      routingPage_.get(), &screens::RoutingRulesVm::failed, routingPage_.get(), [this] {
        // A full disk has just been told by its own notice.
        if (seat_.notices.lastWriteFailureTold()) return;
        home_.toasts.show({p_.translations().genericError(), screens::AlertType::error});
      });
  seat_.vm.showRoutingPage(routingPage_.get());
  // The page reads the stored mode and rules once it has drawn.
  screens::afterNextFrameOf(seat_.rootWindow())(
      [this, page = QPointer<QObject>(routingPage_.get())] {
        // Between the request and the frame the page may have been closed or replaced. The
        // QPointer turns null when the page is deleted; the comparison catches a page that was
        // released and only waits for its deletion, or one that a newer page has followed.
        if (page && routingPage_.get() == page.data()) routingPage_->open();
      });
}

}  // namespace korvix::app
