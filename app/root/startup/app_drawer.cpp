// The side drawer over the container and the routing rules page it opens.
#include <QClipboard>
#include <QGuiApplication>
#include <QPointer>
#include <memory>

#include "app/root/drawer/drawer_wiring.h"
#include "app/root/providers/app_providers.h"
#include "app/root/startup/app_instance.h"
#include "app/root/startup/home_binding.h"
#include "app/screens/drawer/device_dialogs_vm.h"
#include "app/screens/drawer/drawer_vm.h"
#include "app/screens/routing/routing_rules_vm.h"
#include "app/screens/widgets/widgets_vm.h"

namespace korvix::app {

// The side drawer: the account, every secondary screen, the routing rules page and the network
// reset.
void QmlAppInstance::buildDrawer(const screens::ConnectionHooks& hooks) {
  providers::AppProviders& p = *providers_;
  HomeBinding& h = *home_;
  AppScreens& s = *h.screens;
  auto text = [&p](const std::string& key) { return root::catalogueText(p.translations(), key); };
  auto copy = [](std::string text) {
    QGuiApplication::clipboard()->setText(QString::fromStdString(text));
    return async::Task<void>::completed();
  };
  screens::DrawerVmDeps dd;
  dd.actions.signIn = [&s] { return s.signIn(); };
  dd.actions.logOut = [&s] { return s.logOut(); };
  dd.actions.changePassword = [&s] { return s.openChangePassword(); };
  dd.actions.openPremium = [&h] {
    return h.vm ? h.vm->controller().openPremium() : async::Task<void>::completed();
  };
  dd.actions.openNotifications = [&s] { return s.openNotifications(); };
  dd.actions.openInvitations = [this, &p, text] {
    return screens::showInvitationListDialog(screens::invitationDialogDeps(p, text), dialogs_);
  };
  dd.actions.openDevices = [this, &p, &h, text] {
    return screens::showDeviceManagementDialog(screens::deviceDialogDeps(p, h.toasts, text),
                                               dialogs_);
  };
  dd.actions.openRoutingRules = [this, hooks] {
    openRoutingPage(hooks);
    return async::Task<void>::completed();
  };
  dd.actions.openPaymentRecords = [&s] { return s.openPaymentRecords(); };
  dd.actions.openFeedback = [&s] { return s.openFeedback(); };
  dd.actions.openContact = [this, &p, &h, text, copy](business::ContactInfo contact) {
    screens::ContactDialogDeps cd;
    cd.contact = std::move(contact);
    cd.launchExternalUrl = [&p](std::string link) { return p.launchExternalUrl(std::move(link)); };
    cd.copyToClipboard = copy;
    cd.toasts = &h.toasts;
    cd.text = text;
    return screens::showContactDialog(std::move(cd), dialogs_);
  };
  dd.actions.openVersionInfo = [&s] { return s.openVersionInfo(); };
  dd.actions.recoverNetwork = [this] { return recovery_->show(); };
  dd.session = p.sessionController().state();
  dd.theme = p.themeMode().state();
  dd.locale = p.localeController().state();
  dd.copyToClipboard = copy;
  dd.toasts = &h.toasts;
  dd.text = text;
  h.drawer = std::make_unique<screens::DrawerVm>(std::move(dd));
  QObject::connect(h.vm.get(), &screens::HomeVm::drawerRequested, h.drawer.get(),
                   &screens::DrawerVm::openDrawer);
  QObject::connect(h.drawer.get(), &screens::DrawerVm::opened, h.vm.get(), [&h] {
    if (h.vm) h.vm->controller().onDrawerOpened();
  });
  vm_.setHomeDrawer(h.drawer.get());
  vm_.setRoutingPageClosed([this] {
    // QML may still be finishing the frame that drew it.
    if (home_ && home_->routingPage) home_->routingPage.release()->deleteLater();
  });
}

// The routing rules page on the navigator, one at a time.
void QmlAppInstance::openRoutingPage(const screens::ConnectionHooks& hooks) {
  if (!home_ || home_->routingPage) return;
  HomeBinding& h = *home_;
  h.routingPage = std::make_unique<screens::RoutingRulesVm>(h.routingRules, h.proxyMode, hooks);
  h.routingPage->setDark(vm_.dark());
  QObject::connect(h.routingPage.get(), &screens::RoutingRulesVm::failed, h.routingPage.get(),
                   [this] {
                     // A full disk has just been told by its own notice.
                     if (home_ && !notices_.lastWriteFailureTold())
                       home_->toasts.show(
                           {providers_->translations().genericError(), screens::AlertType::error});
                   });
  vm_.showRoutingPage(h.routingPage.get());
  // The page reads the stored mode and rules once it has drawn.
  screens::afterNextFrameOf(rootWindow())([this, page = QPointer<QObject>(h.routingPage.get())] {
    if (page && home_ && home_->routingPage.get() == page.data()) home_->routingPage->open();
  });
}

}  // namespace korvix::app
