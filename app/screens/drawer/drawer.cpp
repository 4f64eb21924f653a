/*
 * Turns the session and the service's contact texts into what the drawer and the contact dialog
 * show, and runs their taps. Header and links are computed afresh from plain values on each call,
 * so there is no cached state to invalidate. A drawer tap goes through `open` or `closeThen`,
 * which close the drawer and hand back the action's own task. Clipboard and link rows run as
 * static coroutines that own copies or weak pointers, so a controller may go away while one is
 * suspended; they check again after the wait before showing a toast.
 */
#include "app/screens/drawer/drawer.h"

#include "app/async/combinators.h"
#include "app/screens/auth/form_kit.h"
#include "support/text/text.h"

#if !defined(KORVIX_DEFAULT_SUPPORT_EMAIL) || !defined(KORVIX_DEFAULT_TELEGRAM_LINK) || \
    !defined(KORVIX_TELEGRAM_SHORT_HOST) || !defined(KORVIX_TELEGRAM_LONG_HOST)
#error "the contact dialog's settings are build settings"
#endif

namespace korvix::screens {

namespace {

bool startsWith(std::string_view text, std::string_view prefix) {
  // `substr` clamps the length, so a text shorter than the prefix compares unequal instead of
  // reading past its end.
  return text.substr(0, prefix.size()) == prefix;
}

// "host/" at the start of `text`; an empty host never matches.
bool startsWithHost(std::string_view text, const std::string& host) {
  // The size test must precede the index: it guarantees a character after the host. An empty host
  // would otherwise match any text starting with "/".
  return !host.empty() && startsWith(text, host) && text.size() > host.size() &&
         text[host.size()] == '/';
}

}  // namespace

ContactSettings contactSettings() {
  // Positional, and all four fields are strings: a swapped pair would still compile, so keep the
  // order of the struct.
  return ContactSettings{KORVIX_DEFAULT_SUPPORT_EMAIL, KORVIX_DEFAULT_TELEGRAM_LINK,
                         KORVIX_TELEGRAM_SHORT_HOST, KORVIX_TELEGRAM_LONG_HOST};
}

std::string normalizeTelegramLink(std::string_view telegram, const ContactSettings& settings) {
  std::string_view t = text::TrimSpace(telegram);
  if (t.empty()) return settings.defaultTelegramLink;
  if (startsWith(t, "http://") || startsWith(t, "https://")) return std::string(t);
  if (startsWithHost(t, settings.telegramShortHost) ||
      startsWithHost(t, settings.telegramLongHost)) {
    return "https://" + std::string(t);
  }
  if (startsWith(t, "@")) t.remove_prefix(1);
  // Checked a second time because a lone "@" is not blank until its sign is removed.
  if (t.empty()) return settings.defaultTelegramLink;
  return "https://" + settings.telegramShortHost + "/" + std::string(t);
}

std::string supportEmail(const business::ContactInfo& contact, const ContactSettings& settings) {
  std::string_view email = text::TrimSpace(contact.email);
  return email.empty() ? settings.defaultSupportEmail : std::string(email);
}

DrawerHeader drawerHeader(const business::ShellSessionState& state) {
  DrawerHeader h;
  // The early return leaves the defaults, so a session without a usable user shows no membership
  // or code either.
  if (!state.loggedIn || !state.session || state.session->email.empty()) return h;
  const business::UserSession& user = *state.session;
  h.signedIn = true;
  h.email = user.email;
  // Exactly 1 counts. `member` is separate: it follows from a non-empty end time, which is not
  // compared with today's date.
  h.vip = user.isVip == 1;
  h.member = !user.vipEndTime.empty();
  h.vipEndTime = user.vipEndTime;
  h.inviteCode = user.inviteCode;
  return h;
}

const std::vector<DrawerEntryRow>& drawerEntries() {
  // Built on first use and kept for the rest of the program, so callers may hold the reference.
  // The order here is the order on screen.
  static const std::vector<DrawerEntryRow> rows = {
      {DrawerEntry::notifications, "notification", "drawer_notification"},
      {DrawerEntry::changePassword, "changePassword", "drawer_change_password"},
      {DrawerEntry::invitations, "invitationList", "drawer_invitations"},
      {DrawerEntry::devices, "deviceManagement", "drawer_devices"},
      {DrawerEntry::routingRules, "routingRules.title", "drawer_routing_rules"},
      {DrawerEntry::paymentRecords, "paymentRecords", "drawer_payment_records"},
      {DrawerEntry::feedback, "feedback", "drawer_feedback"},
      {DrawerEntry::contact, "contact", "drawer_contact"},
      {DrawerEntry::versionInfo, "versionInfo", "drawer_version_info"},
  };
  return rows;
}

// Not a coroutine: the drawer closes and the action is called before this returns, whether or not
// the caller awaits the task.
async::Task<void> DrawerController::closeThen(async::Task<void> (DrawerActions::*action)()) {
  if (d_.closeDrawer) d_.closeDrawer();
  return (d_.actions.*action)();
}

async::Task<void> DrawerController::open(DrawerEntry entry) {
  using A = DrawerActions;
  switch (entry) {
    case DrawerEntry::notifications:
      return closeThen(&A::openNotifications);
    case DrawerEntry::changePassword:
      return closeThen(&A::changePassword);
    case DrawerEntry::invitations:
      return closeThen(&A::openInvitations);
    case DrawerEntry::devices:
      return closeThen(&A::openDevices);
    case DrawerEntry::routingRules:
      return closeThen(&A::openRoutingRules);
    case DrawerEntry::paymentRecords:
      return closeThen(&A::openPaymentRecords);
    case DrawerEntry::feedback:
      return closeThen(&A::openFeedback);
    case DrawerEntry::contact: {
      // The contact of the moment of the tap: the dialog keeps what it was opened with.
      business::ContactInfo contact = d_.session ? d_.session().contact : business::ContactInfo{};
      if (d_.closeDrawer) d_.closeDrawer();
      return d_.actions.openContact(std::move(contact));
    }
    case DrawerEntry::versionInfo:
      return closeThen(&A::openVersionInfo);
  }
  // Reached for a value outside the enum; the drawer then stays as it is.
  return async::Task<void>::completed();
}

async::Task<void> DrawerController::copyInviteCode() {
  const DrawerHeader h = drawerHeader(d_.session ? d_.session() : business::ShellSessionState{});
  if (!h.signedIn || h.inviteCode.empty()) return async::Task<void>::completed();
  // Passes copies of the dependencies and the code, since the coroutine may resume after this
  // controller is gone.
  return copyImpl(d_, h.inviteCode);
}

async::Task<void> DrawerController::copyImpl(DrawerDeps d, std::string code) {
  async::Task<void> copied = d.copyToClipboard(std::move(code));
  co_await copied;
  // Without a `drawerOpen` callback the drawer counts as open and the toast is shown.
  if (d.drawerOpen && !d.drawerOpen()) co_return;
  d.toasts->show({d.text("drawer.exportInviteCodeToClipboardSuccess"), AlertType::success});
}

std::shared_ptr<ContactDialogController> ContactDialogController::create(ContactDialogDeps deps) {
  // `make_shared` cannot reach the private constructor. Shared ownership is required, because the
  // rows start from `weak_from_this`.
  return std::shared_ptr<ContactDialogController>(new ContactDialogController(std::move(deps)));
}

std::string ContactDialogController::telegramLink() const {
  return normalizeTelegramLink(d_.contact.telegram, d_.settings);
}

std::string ContactDialogController::email() const { return supportEmail(d_.contact, d_.settings); }

async::Task<void> ContactDialogController::openTelegram() { return telegramImpl(weak_from_this()); }
async::Task<void> ContactDialogController::copyEmail() { return emailImpl(weak_from_this()); }

async::Task<void> ContactDialogController::telegramImpl(
    std::weak_ptr<ContactDialogController> weak) {
  auto self = weak.lock();
  if (!self || !self->open_) co_return;
  async::Task<bool> launching = self->d_.launchExternalUrl(self->telegramLink());
  // Lets go during the wait, so a slow launch does not keep a dismissed dialog's controller alive.
  self.reset();
  // A launch that fails is a link that did not open.
  async::Outcome<bool> launched = co_await async::outcomeOf(std::move(launching));
  const bool opened = std::move(launched).valueOr(false);
  // The controller may have been destroyed or closed during the wait, so both are tested again.
  self = weak.lock();
  if (opened || !self || !self->open_) co_return;
  showAuthError(*self->d_.toasts, self->d_.text("genericError"));
}

async::Task<void> ContactDialogController::emailImpl(std::weak_ptr<ContactDialogController> weak) {
  auto self = weak.lock();
  if (!self || !self->open_) co_return;
  // The address is worked out before the wait; nothing of the controller is used until it is
  // locked again.
  async::Task<void> copied = self->d_.copyToClipboard(self->email());
  self.reset();
  co_await copied;
  self = weak.lock();
  if (!self || !self->open_) co_return;
  self->d_.toasts->show({self->d_.text("about.exportEmailToClipboardSuccess"), AlertType::success});
}

}  // namespace korvix::screens
