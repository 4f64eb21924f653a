/*
 * Runs the notice host and the dialog closing against real Qt objects. The notice test loads a
 * small root scene in which the host item attaches to its view model, so queued notices pass
 * through actual window frames into the toast queue and its QML view. The dialog test needs no
 * scene: it shows two dialogs through the host view model and checks what closing each one
 * returns.
 */
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QPointer>
#include <QQuickItem>

#include "app/async/qt/qt_executor.h"
#include "app/screens/payment/qml/payment_notice_host_vm.h"
#include "app/screens/payment/close_payment_route.h"
#include "app/screens/testing/ui_harness.h"
#include "app/screens/widgets/dialog_host.h"
#include "app/screens/widgets/widgets_vm.h"
#include "app/shell/l10n/app_locale.h"

// These macros have to stand outside any namespace. They link in the static QML modules that the
// scene below imports.
Q_IMPORT_QML_PLUGIN(Korvix_Screens_PaymentPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_TextsPlugin)

namespace korvix::screens {
namespace {

using testing::UiHarness;

class PaymentUi : public ::testing::Test {
 protected:
  // Qt needs its application object before a window or item is made.
  static void SetUpTestSuite() { UiHarness::ensureApplication(); }
};

// The root window's nesting: the host around the screens, the toasts above.
constexpr char kRoot[] = R"(
import QtQuick
import Korvix.Widgets
import Korvix.Screens.Payment
Rectangle {
  id: r
  required property QtObject host
  required property QtObject toasts
  color: "#F4F2FF"
  PaymentNoticeHost {
    vm: r.host
    anchors.fill: parent
    Text { objectName: "hosted_screen"; text: "Home"; anchors.centerIn: parent }
  }
  ToastHost { vm: r.toasts }
})";

struct HostUi {
  explicit HostUi(l10n::AppLocale locale) : texts(l10n::buildSync(locale)) {
    // The frame callback is left empty, so the view model waits for real frames of the item's
    // window.
    PaymentNoticeHostDeps d{notices, visible, [this](std::int64_t g) { return g != past; }};
    d.showToast = [this](CustomToast t) { queue.show(std::move(t)); };
    d.texts = [this]() -> const l10n::Translations& { return *texts; };
    vm = std::make_unique<PaymentNoticeHostVm>(std::move(d));
  }
  void add(std::string order, std::int64_t g, PaymentNoticeKind k) {
    enqueuePaymentNotice(notices, [](std::int64_t) { return true; }, {std::move(order), g, k});
  }
  QVariantMap props() {
    return {{"host", QVariant::fromValue<QObject*>(vm.get())},
            {"toasts", QVariant::fromValue<QObject*>(&toastVm)}};
  }

  async::QtExecutor ex;
  std::unique_ptr<l10n::Translations> texts;
  ToastQueue queue{ex, [] { return false; }};
  ToastHostVm toastVm{queue};
  PaymentNoticeQueue notices;
  async::StateCell<bool> visible{true};
  std::int64_t past = -1;
  // Declared last so that it is destroyed first, while the queue, the visibility cell and the
  // texts its dependencies refer to still exist.
  std::unique_ptr<PaymentNoticeHostVm> vm;
};

TEST_F(PaymentUi, QueuedNoticesBecomeToastsWhileTheWindowIsVisible) {
  for (auto locale : {l10n::AppLocale::en, l10n::AppLocale::zhCn}) {
    const bool zh = locale == l10n::AppLocale::zhCn;
    HostUi h(locale);
    h.past = 9;
    h.visible.set(false);
    h.add("A", 1, PaymentNoticeKind::unconfirmed);  // queued while the window is hidden
    UiHarness ui(480, 600);
    ASSERT_TRUE(ui.load(kRoot, h.props())) << ui.lastError().toStdString();
    ASSERT_TRUE(ui.waitForItem("hosted_screen"));
    EXPECT_TRUE(h.vm->mounted());
    ui.settle();
    ui.settle();
    EXPECT_EQ(ui.find("toast_info"), nullptr);
    // Hiding the window delays the notice but does not lose it.
    EXPECT_EQ(h.notices.value().size(), 1u);

    // Visible again: the waiting notice, the newest of its order, and nothing of a past identity.
    h.add("B", 1, PaymentNoticeKind::updating);
    h.add("B", 1, PaymentNoticeKind::applied);
    h.add("C", 9, PaymentNoticeKind::queryFailed);
    h.visible.set(true);
    ASSERT_TRUE(ui.waitForItem("toast_info"));
    ASSERT_TRUE(ui.waitForItem("toast_success"));
    EXPECT_TRUE(h.notices.value().empty());
    // Four notices went in and two come out: A, and B as applied, which replaced its updating
    // notice. C belongs to generation 9, the past one, and is dropped.
    ASSERT_EQ(h.queue.shown().value().size(), 2u);
    EXPECT_EQ(h.queue.shown().value()[0].message, h.texts->orderCheck().resultPending());
    EXPECT_EQ(h.queue.shown().value()[1].message, h.texts->orderCheck().entitlementsApplied());
    // The condition is never true, so this simply waits the full 200 ms.
    ui.waitFor([] { return false; }, 200);  // the fade-in
    ui.screenshot(zh ? "payment_notices_zh" : "payment_notices_en");
    ui.unload();
    // Unloading the scene removes the item, which detaches the host.
    EXPECT_FALSE(h.vm->mounted());
  }
}

TEST_F(PaymentUi, ClosePaymentRouteClosesTheTopOrACoveredDialogOnly) {
  DialogHostVm host;
  auto sheet = std::make_unique<DialogVm>();
  auto page = std::make_unique<DialogVm>();
  DialogVm* sheetVm = sheet.get();
  DialogVm* pageVm = page.get();
  const QUrl source("qrc:/none.qml");
  async::Task<QVariant> sheetClosed = host.show(source, std::move(sheet), {});
  async::Task<QVariant> pageClosed = host.show(source, std::move(page), {});

  // The sheet below the page closes with its result; the page on top stays.
  EXPECT_TRUE(closePaymentRoute(sheetVm, true));
  // The result is there as soon as the close returns, without running the event loop.
  ASSERT_TRUE(sheetClosed.done());
  EXPECT_EQ(sheetClosed.result(), QVariant(true));
  EXPECT_FALSE(pageClosed.done());
  EXPECT_EQ(host.openCount(), 1);
  EXPECT_TRUE(closePaymentRoute(pageVm));
  // Closing without a result gives the waiting task an invalid QVariant.
  EXPECT_FALSE(pageClosed.result().isValid());

  // Closed already (the host deletes the view model only once the loop has moved on).
  QPointer<DialogVm> closed(pageVm);
  // The view model must still exist here, so that the refusal below comes from its closed state
  // and not from a null pointer.
  ASSERT_TRUE(closed);
  EXPECT_FALSE(closePaymentRoute(closed.data()));
  EXPECT_FALSE(closePaymentRoute(nullptr));
  // Never shown by a host, so it is not open and there is nothing to close.
  DialogVm unhosted;
  EXPECT_FALSE(closePaymentRoute(&unhosted));
}

}  // namespace
}  // namespace korvix::screens
