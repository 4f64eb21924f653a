#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQuickItem>
#include <QTest>

#include "app/async/qt/qt_executor.h"
#include "app/screens/testing/ui_harness.h"
#include "app/screens/widgets/widgets_vm.h"

Q_IMPORT_QML_PLUGIN(Korvix_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_TextsPlugin)

namespace korvix::screens {
namespace {

using testing::UiHarness;

class WidgetsUi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char arg0[] = "widgets_ui_test";
    static char* argv[] = {arg0, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
  }
};

constexpr char kConfirmRoot[] = R"(
import QtQuick
import Korvix.Widgets
Rectangle {
  id: r
  required property QtObject vm
  color: "#1B1536"
  ConfirmDialog { vm: r.vm; kx: KxPalette { dark: true } }
})";

TEST_F(WidgetsUi, ConfirmDialogAnswersThroughItsButtonAndItsCloseIcon) {
  ConfirmDialogVm vm;
  UiHarness ui(480, 600);
  ASSERT_TRUE(ui.load(kConfirmRoot, {{"vm", QVariant::fromValue<QObject*>(&vm)}}))
      << ui.lastError().toStdString();

  async::Task<bool> yes =
      vm.ask("Connection failed", "Connection failed. Share diagnostic log?", "Share diagnostics");
  QQuickItem* ok = ui.waitForItem("confirm_ok");
  ASSERT_TRUE(ok);
  EXPECT_EQ(testing::accessibleName(ok), "Share diagnostics");
  ui.screenshot("confirm_dialog");
  ASSERT_TRUE(ui.click(ok));
  ASSERT_TRUE(ui.waitFor([&] { return yes.done(); }));
  EXPECT_TRUE(yes.result());
  EXPECT_TRUE(ui.waitFor([&] { return ui.find("confirm_ok") == nullptr; }));

  async::Task<bool> no = vm.ask("Title", "Message", "OK");
  ASSERT_TRUE(ui.click(ui.waitForItem("confirm_close")));
  ASSERT_TRUE(ui.waitFor([&] { return no.done(); }));
  EXPECT_FALSE(no.result());

  // A tap outside leaves it up; dropping the view model answers false.
  async::Task<bool> dropped = vm.ask("Title", "Message", "OK");
  ui.waitForItem("confirm_ok");
  QTest::mouseClick(&ui.window(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  ui.settle();
  EXPECT_FALSE(dropped.done());
  vm.finish(false);
  EXPECT_FALSE(dropped.result());
}

TEST_F(WidgetsUi, ToastsStackAndCloseOnTheirTimersOrTheirButton) {
  async::QtExecutor ex;
  bool expired = false;
  ToastQueue queue(ex, [&] { return expired; });
  ToastHostVm vm(queue);
  UiHarness ui(480, 600);
  ASSERT_TRUE(ui.load(R"(
import QtQuick
import Korvix.Widgets
Rectangle {
  required property QtObject vm
  color: "#1B1536"
  ToastHost { vm: parent.vm }
})",
                      {{"vm", QVariant::fromValue<QObject*>(&vm)}}))
      << ui.lastError().toStdString();
  queue.show({"Could not start the VPN engine.", AlertType::error});
  queue.show(
      {"Device info copied. Send it to support to help diagnose the issue", AlertType::success});
  ASSERT_TRUE(ui.waitForItem("toast_error"));
  ASSERT_TRUE(ui.waitForItem("toast_success"));
  ui.waitFor([] { return false; }, 200);  // the fade-in
  ui.screenshot("toasts");
  EXPECT_EQ(testing::accessibleName(ui.find("toast_error")), "Could not start the VPN engine.");

  ASSERT_TRUE(ui.click("toast_close"));  // the newest, on top
  EXPECT_TRUE(ui.waitFor([&] { return ui.find("toast_success") == nullptr; }));
  EXPECT_TRUE(ui.find("toast_error"));

  expired = true;
  queue.show({"hidden", AlertType::info});
  ui.settle();
  EXPECT_FALSE(ui.find("toast_info"));
}

}  // namespace
}  // namespace korvix::screens
