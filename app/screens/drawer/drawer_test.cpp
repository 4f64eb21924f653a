/*
 * Checks the drawer's logic without a window, on a virtual executor and with recording callbacks.
 * The link and header tests call the free functions directly with fixed settings. The controller
 * tests build a rig, run one task to completion and compare the log, where the order of entries
 * proves that closing comes before the action. The contact dialog's rig hands out a promise for a
 * launch, so a test can close the dialog while the launch is still pending.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/async/testing.h"
#include "app/async/virtual_executor.h"
#include "app/screens/drawer/drawer.h"
#include "app/screens/drawer/fake_drawer_actions.h"

namespace korvix::screens {
namespace {

// Fixed values keep the expected links independent of the build's own settings.
const ContactSettings kSettings{"help@example.org", "https://t.me/fallback", "t.me", "telegram.me"};

TEST(ContactLinks, TelegramTextsBecomeOneLink) {
  struct Case {
    const char* text;
    const char* link;
  };
  // Blank and "@"-only texts reach the default by different checks: "   " is empty after trimming,
  // " @ " only after its sign is dropped.
  const Case cases[] = {
      {"", "https://t.me/fallback"},
      {"   ", "https://t.me/fallback"},
      {"@", "https://t.me/fallback"},
      {" @ ", "https://t.me/fallback"},
      {"@korvix_help", "https://t.me/korvix_help"},
      {"korvix_help", "https://t.me/korvix_help"},
      {"  korvix_help\n", "https://t.me/korvix_help"},
      {"https://t.me/+abc", "https://t.me/+abc"},
      {"http://example.org/x", "http://example.org/x"},
      {"t.me/korvix_help", "https://t.me/korvix_help"},
      {"telegram.me/korvix_help", "https://telegram.me/korvix_help"},
      // Only one "@" goes; the host tests need the slash and are case-sensitive.
      {"@@x", "https://t.me/@x"},
      {"t.me", "https://t.me/t.me"},
      {"T.me/x", "https://t.me/T.me/x"},
      {"HTTPS://t.me/x", "https://t.me/HTTPS://t.me/x"},
  };
  for (const Case& c : cases) {
    // The input is printed in quotes so that a failing blank case can be told from an empty one.
    EXPECT_EQ(normalizeTelegramLink(c.text, kSettings), c.link) << '"' << c.text << '"';
  }
}

TEST(ContactLinks, SupportEmailFallsBackOnBlanks) {
  // The fields are e-mail, then Telegram text; the second plays no part here.
  EXPECT_EQ(supportEmail({" \t ", ""}, kSettings), "help@example.org");
  EXPECT_EQ(supportEmail({"", ""}, kSettings), "help@example.org");
  EXPECT_EQ(supportEmail({"  a@b.c ", ""}, kSettings), "a@b.c");
}

TEST(ContactLinks, BuildSettingsAreFilled) {
  const ContactSettings s = contactSettings();
  EXPECT_FALSE(s.defaultSupportEmail.empty());
  // `rfind` with position 0 can match at the start alone, so this is a prefix test. The default
  // link is returned as configured, with no scheme added, hence it must bring its own.
  EXPECT_EQ(s.defaultTelegramLink.rfind("https://", 0), 0u);
  EXPECT_FALSE(s.telegramShortHost.empty());
  EXPECT_FALSE(s.telegramLongHost.empty());
}

// With its defaults this is a standard user without an invitation code; the tests then spoil one
// field at a time.
business::ShellSessionState signedIn(std::string email, std::string vipEnd = "",
                                     std::string code = "", std::int64_t vip = 0) {
  business::ShellSessionState s;
  s.loggedIn = true;
  s.bootstrapped = true;
  business::UserSession u;
  u.email = std::move(email);
  u.vipEndTime = std::move(vipEnd);
  u.inviteCode = std::move(code);
  u.isVip = vip;
  s.session = u;
  s.contact = {"c@d.e", "@chan"};
  return s;
}

TEST(DrawerHeader, SignedInNeedsTheFlagAUserAndAnEmail) {
  // Three ways to be a guest: the flag is off, the e-mail is empty, or the user is absent. The
  // rest of the session stays filled, so each case rests on one condition.
  business::ShellSessionState guest = signedIn("a@b.c");
  guest.loggedIn = false;
  EXPECT_FALSE(drawerHeader(guest).signedIn);
  EXPECT_FALSE(drawerHeader(signedIn("")).signedIn);
  business::ShellSessionState noUser = signedIn("a@b.c");
  noUser.session.reset();
  EXPECT_FALSE(drawerHeader(noUser).signedIn);

  const DrawerHeader standard = drawerHeader(signedIn("a@b.c"));
  EXPECT_TRUE(standard.signedIn);
  EXPECT_EQ(standard.email, "a@b.c");
  EXPECT_FALSE(standard.member);
  EXPECT_FALSE(standard.vip);
  EXPECT_TRUE(standard.inviteCode.empty());

  // Both the end time and the flag are set here, since `member` and `vip` come from different
  // fields.
  const DrawerHeader member = drawerHeader(signedIn("a@b.c", "2027-01-01", "INV42", 1));
  EXPECT_TRUE(member.member);
  EXPECT_TRUE(member.vip);
  EXPECT_EQ(member.vipEndTime, "2027-01-01");
  EXPECT_EQ(member.inviteCode, "INV42");
}

// Records every call of the drawer's collaborators in order.
struct DrawerRig {
  // Members are initialised in this order: the executor has to exist before the toast queue that
  // takes it, and the log before the actions that write to it.
  async::VirtualExecutor ex;
  std::vector<std::string> log;
  ToastQueue toastQueue{ex, [] { return false; }};
  business::ShellSessionState session = signedIn("a@b.c", "", "INV42");
  bool open = true;
  RecordingDrawerActions actions{log};

  // The callbacks capture `this`, so the rig must outlive the controller and stay at its address.
  DrawerController make() {
    // `actions` is a reference and has to be bound when the struct is created; the callbacks can
    // be filled in later.
    DrawerDeps d{.actions = actions};
    // Returns the rig's current session on each call, so a test may change it between two calls on
    // one controller.
    d.session = [this] { return session; };
    // Also flips `open`, so `drawerOpen` agrees with the log afterwards.
    d.closeDrawer = [this] {
      log.push_back("close");
      open = false;
    };
    d.drawerOpen = [this] { return open; };
    d.copyToClipboard = [this](std::string text) {
      log.push_back("copy:" + text);
      return async::Task<void>::completed();
    };
    d.toasts = &toastQueue;
    // Wraps the key, so a toast's text shows which key was looked up and that it went through the
    // lookup.
    d.text = [](const std::string& key) { return "<" + key + ">"; };
    return DrawerController(std::move(d));
  }
};

TEST(DrawerController, EveryEntryClosesTheDrawerBeforeItsScreenOpens) {
  const std::vector<std::pair<DrawerEntry, std::string>> entries = {
      {DrawerEntry::notifications, "notifications"},
      {DrawerEntry::changePassword, "changePassword"},
      {DrawerEntry::invitations, "invitations"},
      {DrawerEntry::devices, "devices"},
      {DrawerEntry::routingRules, "routing"},
      {DrawerEntry::paymentRecords, "payments"},
      {DrawerEntry::feedback, "feedback"},
      {DrawerEntry::contact, "contact:@chan"},
      {DrawerEntry::versionInfo, "version"},
  };
  // Fatal on purpose: the loop below indexes both lists with one counter.
  ASSERT_EQ(drawerEntries().size(), entries.size());
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(drawerEntries()[i].entry, entries[i].first) << "list order at " << i;
    // A new rig for each entry gives an empty log and an open drawer, so the comparison can be
    // exact.
    DrawerRig rig;
    DrawerController c = rig.make();
    async::runToCompletion(rig.ex, c.open(entries[i].first));
    EXPECT_EQ(rig.log, (std::vector<std::string>{"close", entries[i].second}));
  }

  // These are not rows of the list and go straight to `closeThen`; wrapping them in functions lets
  // one loop cover the four.
  for (const auto& [run, name] :
       std::vector<std::pair<std::function<async::Task<void>(DrawerController&)>, std::string>>{
           {[](DrawerController& c) { return c.signIn(); }, "signIn"},
           {[](DrawerController& c) { return c.logOut(); }, "logOut"},
           {[](DrawerController& c) { return c.openPremium(); }, "premium"},
           {[](DrawerController& c) { return c.recoverNetwork(); }, "recover"}}) {
    DrawerRig rig;
    rig.session = {};  // "Reset network" and sign-in are offered to guests as well
    DrawerController c = rig.make();
    async::runToCompletion(rig.ex, run(c));
    EXPECT_EQ(rig.log, (std::vector<std::string>{"close", name}));
  }
}

TEST(DrawerController, ContactOpensWithTheSessionsContact) {
  DrawerRig rig;
  DrawerController c = rig.make();
  async::runToCompletion(rig.ex, c.open(DrawerEntry::contact));
  // Compares both fields; the log in the previous test carries the Telegram text alone.
  EXPECT_EQ(rig.actions.lastContact, (business::ContactInfo{"c@d.e", "@chan"}));
}

TEST(DrawerController, CopyingTheInvitationCodeKeepsTheDrawerOpen) {
  DrawerRig rig;
  DrawerController c = rig.make();
  async::runToCompletion(rig.ex, c.copyInviteCode());
  // No "close" in the log: copying does not go through `closeThen`.
  EXPECT_EQ(rig.log, (std::vector<std::string>{"copy:INV42"}));
  EXPECT_TRUE(rig.open);
  ASSERT_EQ(rig.toastQueue.shown().value().size(), 1u);
  EXPECT_EQ(rig.toastQueue.shown().value()[0].message,
            "<drawer.exportInviteCodeToClipboardSuccess>");
  EXPECT_EQ(rig.toastQueue.shown().value()[0].kind, AlertType::success);

  // Gone meanwhile: copied, no toast. No code: nothing at all.
  rig.open = false;
  async::runToCompletion(rig.ex, c.copyInviteCode());
  // The log grew from one entry to two, so the second copy did happen, while the toast count stays
  // at one.
  EXPECT_EQ(rig.log.size(), 2u);
  EXPECT_EQ(rig.toastQueue.shown().value().size(), 1u);
  // The helper's default code is empty, so `copyInviteCode` returns before it touches the
  // clipboard.
  rig.session = signedIn("a@b.c");
  rig.open = true;
  async::runToCompletion(rig.ex, c.copyInviteCode());
  EXPECT_EQ(rig.log.size(), 2u);
}

struct ContactRig {
  async::VirtualExecutor ex;
  std::vector<std::string> launched;
  std::vector<std::string> copied;
  ToastQueue toastQueue{ex, [] { return false; }};
  // Filled anew by each launch; the test settles it by hand to decide when and how the launch
  // ends.
  std::optional<async::Promise<bool>> launch;

  std::shared_ptr<ContactDialogController> make(business::ContactInfo contact) {
    ContactDialogDeps d{.contact = std::move(contact), .settings = kSettings};
    d.launchExternalUrl = [this](std::string link) {
      launched.push_back(link);
      // Replaces the promise of the previous launch, because one promise stands for one result.
      launch.emplace();
      return launch->task();
    };
    d.copyToClipboard = [this](std::string text) {
      copied.push_back(text);
      return async::Task<void>::completed();
    };
    d.toasts = &toastQueue;
    d.text = [](const std::string& key) { return "<" + key + ">"; };
    return ContactDialogController::create(std::move(d));
  }
};

TEST(ContactDialog, ARefusedLinkToastsOnlyWhileTheDialogIsOpen) {
  ContactRig rig;
  auto dialog = rig.make({"", "@help"});
  async::Task<void> opening = dialog->openTelegram();
  // Checked before the executor runs: the launcher is called within `openTelegram` itself, which
  // is why `launch` can be settled right after it.
  ASSERT_EQ(rig.launched, (std::vector<std::string>{"https://t.me/help"}));
  rig.launch->setValue(true);
  async::runToCompletion(rig.ex, opening);
  EXPECT_TRUE(rig.toastQueue.shown().value().empty());

  opening = dialog->openTelegram();
  rig.launch->setValue(false);
  async::runToCompletion(rig.ex, opening);
  ASSERT_EQ(rig.toastQueue.shown().value().size(), 1u);
  EXPECT_EQ(rig.toastQueue.shown().value()[0].message, "<genericError>");
  EXPECT_EQ(rig.toastQueue.shown().value()[0].kind, AlertType::error);

  // A launcher that fails counts as refused; after the dialog closed nothing is shown.
  opening = dialog->openTelegram();
  // Closing comes after the launch has begun, so it is the check after the wait that stops the
  // toast, not the one at the start.
  dialog->close();
  rig.launch->setError(std::make_exception_ptr(std::runtime_error("no browser")));
  async::runToCompletion(rig.ex, opening);
  EXPECT_EQ(rig.toastQueue.shown().value().size(), 1u);
  EXPECT_FALSE(dialog->isOpen());
}

TEST(ContactDialog, EmailRowCopiesTheTrimmedOrDefaultAddress) {
  ContactRig rig;
  auto dialog = rig.make({"  ", ""});
  async::runToCompletion(rig.ex, dialog->copyEmail());
  // A second dialog on the same rig, so both copies and both toasts land in shared lists.
  auto other = rig.make({" ops@korvix.test ", ""});
  async::runToCompletion(rig.ex, other->copyEmail());
  EXPECT_EQ(rig.copied, (std::vector<std::string>{"help@example.org", "ops@korvix.test"}));
  ASSERT_EQ(rig.toastQueue.shown().value().size(), 2u);
  EXPECT_EQ(rig.toastQueue.shown().value()[1].message, "<about.exportEmailToClipboardSuccess>");
  EXPECT_EQ(rig.toastQueue.shown().value()[1].kind, AlertType::success);
  EXPECT_TRUE(dialog->isOpen());
  dialog->close();
  // The dialog is closed but its controller still exists; `open_` alone ends the call here, before
  // the copy.
  async::runToCompletion(rig.ex, dialog->copyEmail());
  EXPECT_EQ(rig.toastQueue.shown().value().size(), 2u);
}

}  // namespace
}  // namespace korvix::screens
