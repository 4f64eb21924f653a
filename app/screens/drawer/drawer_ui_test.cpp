/*
 * Loads the real QML for the drawer and its dialogs, clicks items by id and takes screenshots in
 * several looks. The drawer tests set the session cell, build a `DrawerVm`, load the root and wait
 * for the slide to end before touching anything. The dialog tests load the dialog layer over one
 * `DialogHostVm` and follow the task returned by the show function, which is done once the dialog
 * has closed. Actions, clipboard texts and toasts go to lists in the fixture and pile up over a
 * test. QML must be unloaded before the objects it is bound to are destroyed, and the teardown
 * order follows from that.
 */
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QQuickItem>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/async/qt/qt_executor.h"
#include "app/business/errors/errors.h"
#include "app/screens/drawer/device_dialogs_vm.h"
#include "app/screens/drawer/drawer_vm.h"
#include "app/screens/drawer/fake_drawer_actions.h"
#include "app/screens/testing/ui_harness.h"
#include "app/shell/gen/translations.h"

// Statically linked QML modules have to be named in the executable, or the linker may drop them
// and the imports below would fail at run time. The macro belongs outside any namespace.
Q_IMPORT_QML_PLUGIN(Korvix_TextsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_AuthPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_DrawerPlugin)

namespace korvix::screens {
namespace {

using testing::UiHarness;

// `vm` is required, so it has to be among the initial properties passed to the load. The `drawer`
// alias makes the inner item reachable from C++, where its slide position is read.
constexpr char kDrawerRoot[] = R"(
import QtQuick
import Korvix.Texts
import Korvix.Drawer
Rectangle {
    id: root
    required property var vm
    property string locale: "en"
    color: root.vm.dark ? "#1B1536" : "#F4F1FC"
    Component.onCompleted: Texts.locale = root.locale
    property alias drawer: drawer
    AppDrawer { id: drawer; vm: root.vm }
}
)";

using testing::kUiLooks;
using testing::UiLook;

// The catalogue of one language, looked up by key path as the app does.
class Catalogue {
 public:
  void use(const char* locale) {
    // The two branches have different types, so one is converted to the base pointer explicitly. A
    // locale other than "zhCn" gets the base catalogue.
    texts_ = std::string(locale) == "zhCn"
                 ? std::unique_ptr<l10n::Translations>(std::make_unique<l10n::TranslationsZhCn>())
                 : std::make_unique<l10n::Translations>();
  }
  // The function captures the catalogue, not the language: after `use` with another locale,
  // functions handed out earlier answer in the new one. The catalogue must outlive them.
  std::function<std::string(const std::string&)> fn() {
    return [this](const std::string& key) {
      std::optional<l10n::TextEntry> entry = (*texts_)[key];
      if (entry) {
        if (const std::string* plain = std::get_if<std::string>(&*entry)) return *plain;
      }
      // A missing key, or an entry that is not plain text, shows up as "?" and the key, in
      // screenshots as well as in comparisons.
      return "?" + key;
    };
  }

 private:
  std::unique_ptr<l10n::Translations> texts_ = std::make_unique<l10n::Translations>();
};

// The e-mail is fixed, so a session without one has to be made by clearing it afterwards.
business::ShellSessionState signedIn(std::string vipEnd, std::string code, std::int64_t vip) {
  business::ShellSessionState s;
  s.loggedIn = true;
  s.bootstrapped = true;
  business::UserSession u;
  u.email = "mia.wong@example.org";
  u.vipEndTime = std::move(vipEnd);
  u.inviteCode = std::move(code);
  u.isVip = vip;
  s.session = u;
  s.contact = {"care@example.org", "@korvix_care"};
  return s;
}

class DrawerUi : public ::testing::Test {
 protected:
  // The body runs before the members are destroyed. Without it `vm`, declared after `ui`, would go
  // first while the loaded QML was still bound to it.
  ~DrawerUi() override { ui.unload(); }

  // Starts over with a new view model and a new root for one look. Its assertions leave this
  // function alone, so callers wrap it in `ASSERT_NO_FATAL_FAILURE` to stop the test too.
  void showDrawer(const UiLook& look) {
    // The scene goes first, then the view model it is bound to.
    ui.unload();
    vm.reset();
    catalogue.use(look.locale);
    theme.set(look.dark ? theme::AppThemeMode::dark : theme::AppThemeMode::light);
    // These dependencies are bound when the struct is created, and the fixture owns all four; the
    // callbacks follow.
    DrawerVmDeps d{.actions = actions, .session = session, .theme = theme, .locale = locale};
    d.copyToClipboard = [this](std::string text) {
      clipboard.push_back(text);
      return async::Task<void>::completed();
    };
    d.toasts = &toastQueue;
    d.text = catalogue.fn();
    vm = std::make_unique<DrawerVm>(std::move(d));
    root = ui.load(kDrawerRoot, {{"vm", QVariant::fromValue<QObject*>(vm.get())},
                                 {"locale", QString::fromLatin1(look.locale)}});
    ASSERT_TRUE(root) << ui.lastError().toStdString();
    vm->openDrawer();
    // A click during the slide could miss its item, so the drawer has to be fully in.
    ASSERT_TRUE(waitDrawerSettled(true));
  }

  // The drawer has slid all the way in (or out).
  bool waitDrawerSettled(bool open) {
    QObject* drawer = root->property("drawer").value<QObject*>();
    if (!drawer) return false;
    // `position` is 1 when the drawer is fully in and 0 when it is fully out; in between, neither
    // condition holds.
    const bool settled = ui.waitFor([&] {
      const double position = drawer->property("position").toDouble();
      return open ? position >= 1.0 : position <= 0.0;
    });
    ui.settle();
    return settled;
  }

  // The declaration order matters: the toast queue takes the executor and the actions take
  // `calls`, so both of those come earlier.
  async::QtExecutor ex;
  UiHarness ui{480, 720};
  Catalogue catalogue;
  async::StateCell<business::ShellSessionState> session;
  async::StateCell<theme::AppThemeMode> theme{theme::AppThemeMode::dark};
  async::StateCell<l10n::AppLocale> locale{l10n::AppLocale::en};
  std::unique_ptr<DrawerVm> vm;
  QQuickItem* root = nullptr;
  std::vector<std::string> calls;
  RecordingDrawerActions actions{calls};
  std::vector<std::string> clipboard;
  ToastQueue toastQueue{ex, [] { return false; }};
  std::vector<std::string> toasts() {
    std::vector<std::string> out;
    for (const ShownToast& t : toastQueue.shown().value()) out.push_back(t.message);
    return out;
  }
};

TEST_F(DrawerUi, GuestBodyInEveryLookAndItsEntries) {
  for (const UiLook& look : kUiLooks) {
    ASSERT_NO_FATAL_FAILURE(showDrawer(look));
    EXPECT_TRUE(ui.find("drawer_sign_in"));
    EXPECT_TRUE(ui.find("drawer_recover_network"));
    EXPECT_FALSE(ui.find("drawer_log_out"));
    ui.screenshot("drawer_guest_" + look.suffix());
  }
  // Clicks in the drawer left by the last round of the loop.
  ASSERT_TRUE(ui.click("drawer_sign_in"));
  EXPECT_TRUE(waitDrawerSettled(false));
  EXPECT_FALSE(vm->open());
  // The click before closed the drawer, so it is loaded and opened again for the next one.
  ASSERT_NO_FATAL_FAILURE(showDrawer(kUiLooks[0]));
  ASSERT_TRUE(ui.click("drawer_recover_network"));
  EXPECT_TRUE(waitDrawerSettled(false));
  // `calls` was not cleared between the two drawers, so it holds both actions in order.
  EXPECT_EQ(calls, (std::vector<std::string>{"signIn", "recover"}));

  // Flagged signed in without an e-mail still gets the guest body.
  session.set(signedIn("", "", 0));
  // Leaves the flag and the user in place and removes the e-mail alone, the third condition of
  // `drawerHeader`.
  session.update([](business::ShellSessionState& s) { s.session->email.clear(); });
  ASSERT_NO_FATAL_FAILURE(showDrawer(kUiLooks[0]));
  EXPECT_TRUE(ui.find("drawer_sign_in"));
}

TEST_F(DrawerUi, SignedInBodiesStandardAndMember) {
  session.set(signedIn("", "", 0));
  for (const UiLook& look : kUiLooks) {
    ASSERT_NO_FATAL_FAILURE(showDrawer(look));
    EXPECT_FALSE(ui.find("drawer_invite_copy"));
    // The expected text comes from the same catalogue, so the check holds in every language of the
    // loop.
    EXPECT_EQ(vm->membershipText(), QString::fromStdString(catalogue.fn()("drawer.normalUser")));
    ui.screenshot("drawer_signed_in_" + look.suffix());
  }
  session.set(signedIn("2027-03-31 23:59:59", "KX7Q2M", 1));
  for (const UiLook& look : kUiLooks) {
    ASSERT_NO_FATAL_FAILURE(showDrawer(look));
    EXPECT_TRUE(ui.find("drawer_invite_copy"));
    // Only the end is compared, because the words before the date depend on the language.
    EXPECT_TRUE(vm->membershipText().endsWith("2027-03-31 23:59:59"));
    ui.screenshot("drawer_vip_" + look.suffix());
  }

  // The copy icon keeps the drawer open; every entry closes it first.
  ASSERT_NO_FATAL_FAILURE(showDrawer(kUiLooks[0]));
  ASSERT_TRUE(ui.click("drawer_invite_copy"));
  // The toast comes after the copy has been awaited, so the event loop has to run until it is
  // there.
  ASSERT_TRUE(ui.waitFor([&] { return !toasts().empty(); }));
  EXPECT_EQ(clipboard, (std::vector<std::string>{"KX7Q2M"}));
  EXPECT_EQ(toasts()[0], "Invitation code copied to clipboard!");
  EXPECT_TRUE(vm->open());
  const std::vector<std::pair<const char*, std::string>> taps = {
      {"drawer_premium", "premium"},
      {"drawer_log_out", "logOut"},
      {"drawer_notification", "notifications"},
      {"drawer_devices", "devices"},
      {"drawer_contact", "contact:@korvix_care"},
      {"drawer_version_info", "version"}};
  // Opens the drawer anew for each tap, since the previous one closed it.
  for (const auto& [id, call] : taps) {
    ASSERT_NO_FATAL_FAILURE(showDrawer(kUiLooks[0]));
    ASSERT_TRUE(ui.click(id)) << id;
    EXPECT_TRUE(waitDrawerSettled(false)) << id;
    ASSERT_FALSE(calls.empty());
    // `calls` keeps growing, so the newest entry is the one for this tap.
    EXPECT_EQ(calls.back(), call);
  }
}

// The dialogs above every screen, drawn by the dialog layer as in the app.
class DialogUi : public DrawerUi {
 protected:
  // The layer goes before the host it draws.
  ~DialogUi() override { ui.unload(); }
  // Unlike the drawer's view model, the host is kept between looks, so dialogs left from the last
  // one are closed before the layer is loaded again.
  void showLayer(const UiLook& look) {
    ui.unload();
    host.closeAll();
    catalogue.use(look.locale);
    host.setDark(look.dark);
    root = ui.load(testing::kDialogLayerRoot, {{"host", QVariant::fromValue<QObject*>(&host)},
                                               {"locale", QString::fromLatin1(look.locale)}});
    ASSERT_TRUE(root) << ui.lastError().toStdString();
  }
  DialogHostVm host;
};

TEST_F(DialogUi, ContactDialogRows) {
  std::vector<std::string> launched;
  for (const UiLook& look : kUiLooks) {
    ASSERT_NO_FATAL_FAILURE(showLayer(look));
    // `settings` is left out and so takes the build's own values; the expected link below is put
    // together from the same source.
    ContactDialogDeps d{.contact = {" care@example.org ", "@korvix_care"}};
    d.launchExternalUrl = [&launched](std::string link) {
      launched.push_back(link);
      // A launch that finishes at once with false, which leads to the error toast.
      return async::Task<bool>::fromValue(false);
    };
    d.copyToClipboard = [this](std::string text) {
      clipboard.push_back(text);
      return async::Task<void>::completed();
    };
    d.toasts = &toastQueue;
    d.text = catalogue.fn();
    async::Task<void> shown = showContactDialog(std::move(d), host);
    ASSERT_TRUE(ui.waitForItem("contact_telegram"));
    ui.settle();
    ui.screenshot("contact_" + look.suffix());
    // Comparing addresses works because `look` refers to the array's own element. The other looks
    // end at the screenshot; the clicks and the English toast texts belong to the first.
    if (&look != &kUiLooks[0]) {
      host.closeAll();
      continue;
    }
    ASSERT_TRUE(ui.click("contact_telegram"));
    ASSERT_TRUE(ui.click("contact_email"));
    // Both rows leave the dialog open, so the two toasts gather: the refused link first, then the
    // copied address.
    ASSERT_TRUE(ui.waitFor([&] { return toasts().size() == 2; }));
    EXPECT_EQ(launched, (std::vector<std::string>{"https://" + contactSettings().telegramShortHost +
                                                  "/korvix_care"}));
    EXPECT_EQ(clipboard, (std::vector<std::string>{"care@example.org"}));
    EXPECT_EQ(toasts(), (std::vector<std::string>{"Something went wrong. Please try again",
                                                  "Email Copied to Clipboard"}));
    // The task is tied to the dialog's life, not to its rows: it is still pending after two taps
    // and ends with the close button.
    EXPECT_FALSE(shown.done());
    ASSERT_TRUE(ui.click("contact_close"));
    ASSERT_TRUE(ui.waitFor([&] { return shown.done(); }));
  }
}

// Cuts one page out of the full list as the service would. Pages count from 1, so page 1 starts at
// index 0 and page 2 at `kShellPageSize`. A page past the end has no rows but still reports the
// full total.
business::DeviceBindPage devicePage(const std::vector<business::DeviceBind>& all,
                                    std::int64_t page) {
  business::DeviceBindPage p;
  p.total = static_cast<std::int64_t>(all.size());
  p.currentPage = page;
  for (std::size_t i = static_cast<std::size_t>((page - 1) * kShellPageSize);
       i < all.size() && p.rows.size() < static_cast<std::size_t>(kShellPageSize); ++i) {
    p.rows.push_back(all[i]);
  }
  return p;
}

TEST_F(DialogUi, DeviceManagementWithTheCurrentDeviceAndItsRemoval) {
  // The first is the current device, the second has a short identifier and no name, the third has
  // nothing but its id.
  std::vector<business::DeviceBind> devices = {
      {11, "kx-3f9a01c2d4e5", "Windows 11 Pro · MIA-DESKTOP", "2026-12-18 09:41:07"},
      {12, "ab123", "", "2026-11-02 18:20:00"},
      {13, "", "", ""},
  };
  // Brings the list to 22 devices, enough for the next-page button expected below.
  for (int i = 0; i < 19; ++i) {
    devices.push_back({100 + i, "imei-" + std::to_string(i), "Laptop " + std::to_string(i),
                       "2026-10-01 12:00:00"});
  }
  std::vector<std::string> log;
  // Makes a fresh set of callbacks for each dialog, all of them sharing `devices` and `log` by
  // reference; both must outlive the dialogs.
  auto deps = [&] {
    DeviceDialogDeps d;
    d.fetchBinds = [&devices](std::int64_t page) {
      return async::Task<business::DeviceBindPage>::fromValue(devicePage(devices, page));
    };
    // Really erases the device, so the reload after the removal comes back without it.
    d.remove = [&](std::int64_t id, std::int64_t generation) {
      log.push_back("remove:" + std::to_string(id) + "@" + std::to_string(generation));
      std::erase_if(devices, [id](const business::DeviceBind& b) { return b.id == id; });
      return async::Task<void>::completed();
    };
    // Reappears as the number after "@" in the log, showing that the generation reached the
    // removal.
    d.credentialGeneration = [] { return std::int64_t{5}; };
    // Equals the identifier of device 11, which makes that row the current device.
    d.deviceImei = [] { return std::string("kx-3f9a01c2d4e5"); };
    // Being connected is what brings the disconnect into the sequence checked below.
    d.connection = [] {
      shell::ShellConnectionState c;
      c.phase = shell::ShellConnectionPhase::connected;
      return c;
    };
    d.disconnect = [&log] {
      log.push_back("disconnect");
      return async::Task<void>::completed();
    };
    d.toasts = &toastQueue;
    d.text = catalogue.fn();
    return d;
  };
  for (const UiLook& look : kUiLooks) {
    ASSERT_NO_FATAL_FAILURE(showLayer(look));
    async::Task<void> shown = showDeviceManagementDialog(deps(), host);
    ASSERT_TRUE(ui.waitForItem("device_remove:11"));
    EXPECT_TRUE(ui.find("shell_page_next"));
    ui.settle();
    ui.screenshot("devices_" + look.suffix());
    host.closeAll();
    // The dialog has to be finished before the next look unloads the layer.
    ASSERT_TRUE(ui.waitFor([&] { return shown.done(); }));
  }

  // This device, while connected: asked, disconnected, removed, the page reloaded.
  ASSERT_NO_FATAL_FAILURE(showLayer(kUiLooks[0]));
  async::Task<void> shown = showDeviceManagementDialog(deps(), host);
  ASSERT_TRUE(ui.click(ui.waitForItem("device_remove:11")));
  ASSERT_TRUE(ui.waitForItem("confirm_ok"));
  ui.settle();
  ui.screenshot("devices_confirm_dark_en");
  ASSERT_TRUE(ui.click("confirm_ok"));
  // The row vanishes when the page has been fetched again, so this wait covers the whole sequence
  // from disconnect to reload.
  ASSERT_TRUE(ui.waitFor([&] { return ui.find("device_row:11") == nullptr; }));
  // The order is the point: the connection is ended before the device in use is removed.
  EXPECT_EQ(log, (std::vector<std::string>{"disconnect", "remove:11@5"}));
  EXPECT_EQ(toasts(), (std::vector<std::string>{"Device removed successfully"}));
  EXPECT_TRUE(ui.find("device_row:12"));
  ASSERT_TRUE(ui.click("device_management_close"));
  ASSERT_TRUE(ui.waitFor([&] { return shown.done(); }));
}

TEST_F(DialogUi, InvitationsWithRowsAndEmpty) {
  for (bool empty : {false, true}) {
    for (const UiLook& look : kUiLooks) {
      ASSERT_NO_FATAL_FAILURE(showLayer(look));
      InvitationDialogDeps d;
      // `empty` is captured by value, so the callback does not depend on the loop variable.
      d.fetch = [empty](std::int64_t page) {
        business::InvitationPage p;
        if (!empty) {
          p.rows = {{"leo.chen@example.org", "2026-12-01 10:12:45"},
                    {"a.very.long.address.for.the.ellipsis@subdomain.example.org",
                     "2026-11-20 08:00:00"}};
        }
        // The total equals the rows given, 2 or 0, so everything fits on one page and no pager may
        // appear.
        p.total = static_cast<std::int64_t>(p.rows.size());
        p.currentPage = page;
        return async::Task<business::InvitationPage>::fromValue(p);
      };
      d.text = catalogue.fn();
      async::Task<void> shown = showInvitationListDialog(std::move(d), host);
      // An empty list has no row to wait for, so the close button stands in for it.
      ASSERT_TRUE(ui.waitForItem(empty ? "invitation_list_close" : "invitation_row:1"));
      ASSERT_TRUE(ui.waitFor([&] {
        // Row 0 must be absent exactly when the list is empty: for `empty` true the lookup has to
        // give null, for false an item.
        return empty == (ui.find("invitation_row:0") == nullptr) && !ui.find("shell_page_next");
      }));
      ui.settle();
      ui.screenshot(QString("invitations_%1_%2").arg(empty ? "empty" : "rows", look.suffix()));
      host.closeAll();
      ASSERT_TRUE(ui.waitFor([&] { return shown.done(); }));
    }
  }
}

}  // namespace
}  // namespace korvix::screens
