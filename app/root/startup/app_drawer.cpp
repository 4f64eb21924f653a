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

async::Task<void> copyToClipboard(std::string text) {
  QGuiApplication::clipboard()->setText(QString::fromStdString(text));
  return async::Task<void>::completed();
}

}  // namespace

// The side drawer: the account, every secondary screen, the routing rules page and the network
// reset.
DrawerBinding::DrawerBinding(const RootSeat& seat, providers::AppProviders& p, HomeBinding& h,
                             RecoveryHost& recovery)
    : seat_(seat),
      p_(p),
      home_(h),
      routingHooks_(root::routingPageHooks(p, [&recovery] { return recovery.show(); })) {
  AppScreens& s = *h.screens;
  screens::DialogHostVm& dialogs = seat.dialogs;
  auto text = [&p](const std::string& key) { return root::catalogueText(p.translations(), key); };
  screens::DrawerVmDeps dd;
  dd.actions.signIn = [&s] { return s.signIn(); };
  dd.actions.logOut = [&s] { return s.logOut(); };
  dd.actions.changePassword = [&s] { return s.openChangePassword(); };
  dd.actions.openPremium = [&h] {
    return h.vm ? h.vm->controller().openPremium() : async::Task<void>::completed();
  };
  dd.actions.openNotifications = [&s] { return s.openNotifications(); };
  dd.actions.openInvitations = [&dialogs, &p, text] {
    return screens::showInvitationListDialog(screens::invitationDialogDeps(p, text), dialogs);
  };
  dd.actions.openDevices = [&dialogs, &p, &h, text] {
    return screens::showDeviceManagementDialog(screens::deviceDialogDeps(p, h.toasts, text),
                                               dialogs);
  };
  dd.actions.openRoutingRules = [this] {
    openRoutingPage();
    return async::Task<void>::completed();
  };
  dd.actions.openPaymentRecords = [&s] { return s.openPaymentRecords(); };
  dd.actions.openFeedback = [&s] { return s.openFeedback(); };
  dd.actions.openContact = [&dialogs, &p, &h, text](business::ContactInfo contact) {
    screens::ContactDialogDeps cd;
    cd.contact = std::move(contact);
    cd.launchExternalUrl = [&p](std::string link) { return p.launchExternalUrl(std::move(link)); };
    cd.copyToClipboard = copyToClipboard;
    cd.toasts = &h.toasts;
    cd.text = text;
    return screens::showContactDialog(std::move(cd), dialogs);
  };
  dd.actions.openVersionInfo = [&s] { return s.openVersionInfo(); };
  dd.actions.recoverNetwork = [&recovery] { return recovery.show(); };
  dd.session = p.sessionController().state();
  dd.theme = p.themeMode().state();
  dd.locale = p.localeController().state();
  dd.copyToClipboard = copyToClipboard;
  dd.toasts = &h.toasts;
  dd.text = text;
  drawer_ = std::make_unique<screens::DrawerVm>(std::move(dd));
  QObject::connect(h.vm.get(), &screens::HomeVm::drawerRequested, drawer_.get(),
                   &screens::DrawerVm::openDrawer);
  QObject::connect(drawer_.get(), &screens::DrawerVm::opened, h.vm.get(), [&h] {
    if (h.vm) h.vm->controller().onDrawerOpened();
  });
  seat.vm.setRoutingPageClosed([this] {
    // QML may still be finishing the frame that drew it.
    if (routingPage_) routingPage_.release()->deleteLater();
  });
}

DrawerBinding::~DrawerBinding() {
  seat_.vm.setRoutingPageClosed(nullptr);
  routingPage_.reset();
}

// The routing rules page on the navigator, one at a time.
void DrawerBinding::openRoutingPage() {
  if (routingPage_) return;
  routingPage_ =
      std::make_unique<screens::RoutingRulesVm>(home_.routingRules, home_.proxyMode, routingHooks_);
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
        if (page && routingPage_.get() == page.data()) routingPage_->open();
      });
}

}  // namespace korvix::app
