// The side drawer and the contact dialog without a window: what the drawer shows for the
// session, the entries that close the drawer and open their screens, copying the invitation
// code, and the contact dialog's two rows (the messenger link and the support address).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/async/task.h"
#include "app/business/models/account_models.h"
#include "app/screens/widgets/toast_queue.h"
#include "app/business/shell_session/shell_session_state.h"

namespace korvix::screens {

// The contact dialog's fallbacks and the messenger's two public link hosts (build settings).
struct ContactSettings {
  std::string defaultSupportEmail;
  std::string defaultTelegramLink;
  std::string telegramShortHost;
  std::string telegramLongHost;
};
// The values this build was configured with.
ContactSettings contactSettings();

// The link the Telegram row opens for the service's Telegram text: a full link as it is, a link
// without its scheme with "https://" in front, a handle (with or without "@") as the short
// host's link for it, and the default link when nothing is left.
std::string normalizeTelegramLink(std::string_view telegram, const ContactSettings& settings);
// The address the e-mail row copies: the service's, trimmed, else the default.
std::string supportEmail(const business::ContactInfo& contact, const ContactSettings& settings);

// What the drawer's header shows for a session.
struct DrawerHeader {
  // Signed in with an e-mail; every other session gets the sign-in body.
  bool signedIn = false;
  std::string email;
  bool vip = false;
  // A membership end time is known: "Premium Plan:" with it and "Renew"; else "Standard User"
  // and "Premium".
  bool member = false;
  std::string vipEndTime;
  // Empty: the invitation row is not shown.
  std::string inviteCode;
};
DrawerHeader drawerHeader(const business::ShellSessionState& state);

// The signed-in entry list, top to bottom.
enum class DrawerEntry {
  notifications,
  changePassword,
  invitations,
  devices,
  routingRules,
  paymentRecords,
  feedback,
  contact,
  versionInfo,
};
struct DrawerEntryRow {
  DrawerEntry entry;
  const char* textKey;
  // The row's semantic id.
  const char* id;
};
const std::vector<DrawerEntryRow>& drawerEntries();

// The screens the drawer opens, wired by the home page. Each completes when its screen is done
// (or at once); a failure is the screen's own to report.
// What the drawer's entries open; the composition root implements them over its screens.
class DrawerActions {
 public:
  virtual ~DrawerActions() = default;
  virtual async::Task<void> signIn() = 0;
  virtual async::Task<void> logOut() = 0;
  virtual async::Task<void> changePassword() = 0;
  virtual async::Task<void> openPremium() = 0;
  virtual async::Task<void> openNotifications() = 0;
  virtual async::Task<void> openInvitations() = 0;
  virtual async::Task<void> openDevices() = 0;
  virtual async::Task<void> openRoutingRules() = 0;
  virtual async::Task<void> openPaymentRecords() = 0;
  virtual async::Task<void> openFeedback() = 0;
  // The contact dialog for the session's support contact (showContactDialog).
  virtual async::Task<void> openContact(business::ContactInfo contact) = 0;
  virtual async::Task<void> openVersionInfo() = 0;
  // The network recovery dialog on the root window, with the connection controller's reset.
  virtual async::Task<void> recoverNetwork() = 0;
};

struct DrawerDeps {
  // Must outlive the drawer.
  DrawerActions& actions;
  std::function<business::ShellSessionState()> session{};
  // Closes the drawer; `drawerOpen` tells whether it is still on screen.
  std::function<void()> closeDrawer{};
  std::function<bool()> drawerOpen{};
  std::function<async::Task<void>(std::string text)> copyToClipboard{};
  // The app's toasts; must outlive the drawer.
  ToastQueue* toasts = nullptr;
  std::function<std::string(const std::string& key)> text{};
};

class DrawerController {
 public:
  explicit DrawerController(DrawerDeps deps) : d_(std::move(deps)) {}

  // Each closes the drawer first, then runs its action.
  async::Task<void> open(DrawerEntry entry);
  async::Task<void> signIn() { return closeThen(&DrawerActions::signIn); }
  async::Task<void> logOut() { return closeThen(&DrawerActions::logOut); }
  async::Task<void> openPremium() { return closeThen(&DrawerActions::openPremium); }
  async::Task<void> recoverNetwork() { return closeThen(&DrawerActions::recoverNetwork); }
  // Copies the invitation code; the drawer stays open.
  async::Task<void> copyInviteCode();

 private:
  async::Task<void> closeThen(async::Task<void> (DrawerActions::*action)());
  static async::Task<void> copyImpl(DrawerDeps d, std::string code);

  DrawerDeps d_;
};

struct ContactDialogDeps {
  business::ContactInfo contact{};
  ContactSettings settings = contactSettings();
  // launchExternalUrl: false when the link is not http(s) or could not be opened.
  std::function<async::Task<bool>(std::string link)> launchExternalUrl{};
  std::function<async::Task<void>(std::string text)> copyToClipboard{};
  // The app's toasts; must outlive the dialog.
  ToastQueue* toasts = nullptr;
  std::function<std::string(const std::string& key)> text{};
};

// Both rows keep the dialog open; their toasts are skipped once it has closed.
class ContactDialogController : public std::enable_shared_from_this<ContactDialogController> {
 public:
  static std::shared_ptr<ContactDialogController> create(ContactDialogDeps deps);

  std::string telegramLink() const;
  std::string email() const;
  async::Task<void> openTelegram();
  async::Task<void> copyEmail();
  void close() { open_ = false; }
  bool isOpen() const { return open_; }

 private:
  explicit ContactDialogController(ContactDialogDeps deps) : d_(std::move(deps)) {}
  static async::Task<void> telegramImpl(std::weak_ptr<ContactDialogController> weak);
  static async::Task<void> emailImpl(std::weak_ptr<ContactDialogController> weak);

  ContactDialogDeps d_;
  bool open_ = true;
};

}  // namespace korvix::screens
