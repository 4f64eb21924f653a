#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QQuickItem>

#include "app/async/qt/qt_executor.h"
#include "app/screens/auth/qml/form_kit_vm.h"
#include "app/screens/testing/ui_harness.h"

Q_IMPORT_QML_PLUGIN(Korvix_TextsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_AuthPlugin)

namespace korvix::screens {
namespace {

using testing::UiHarness;

constexpr char kKitRoot[] = R"(
import QtQuick
import Korvix.Texts
import Korvix.Auth
Rectangle {
    id: root
    required property var busy
    required property var send
    property bool dark: false
    property string locale: "en"
    Component.onCompleted: Texts.locale = root.locale
    color: dark ? "#2A2250" : "#FFFFFF"
    Column {
        x: 20; y: 10; width: 300; spacing: 12
        AuthDialogTitle { width: parent.width; title: Texts.account.signIn
                          textColor: root.dark ? "#FFFFFF" : "#000000" }
        AuthEmailField { objectName: "kit_email"; width: parent.width; dark: root.dark
                         label: Texts.account.email; showPrefixIcon: true }
        AuthPasswordField { objectName: "kit_password"; width: parent.width; dark: root.dark
                            label: Texts.account.password; showPrefixIcon: true }
        AuthVerificationCodeRow { width: parent.width; dark: root.dark; sendState: root.send
                                  fieldObjectName: "kit_code"; sendObjectName: "kit_send" }
        AuthPrimaryButton { objectName: "kit_submit"; width: parent.width; busyFlag: root.busy
                            label: Texts.account.submit }
    }
})";

TEST(AuthFormKitUi, ControlsFollowTheirFlagsInBothThemesAndLanguages) {
  async::QtExecutor ex;
  AuthBusyFlag busy, code;
  BusyFlagVm busyVm(busy);
  UiHarness ui(340, 300);
  for (const auto& [dark, locale] : {std::pair{false, "en"}, std::pair{true, "zhCn"}}) {
    ui.unload();
    EmailCodeCountdown countdown(ex);
    EmailCodeSendVm sendVm(countdown, code);
    ASSERT_TRUE(ui.load(kKitRoot, {{"busy", QVariant::fromValue<QObject*>(&busyVm)},
                                   {"send", QVariant::fromValue<QObject*>(&sendVm)},
                                   {"dark", dark},
                                   {"locale", QString::fromLatin1(locale)}}))
        << ui.lastError().toStdString();
    QQuickItem* submit = ui.waitForItem("kit_submit");
    QQuickItem* send = ui.find("kit_send");
    QQuickItem* password = ui.find("kit_password");
    ASSERT_TRUE(submit && send && password);
    EXPECT_EQ(testing::accessibleName(submit),
              QString::fromUtf8(locale == std::string("en") ? "Submit" : "\u63d0\u4ea4"));
    EXPECT_TRUE(submit->isEnabled());
    ui.type(password, "Secret1!");
    EXPECT_EQ(password->property("displayText").toString(), QString(8, QChar(0x2022)));
    ASSERT_TRUE(ui.click("kit_password_toggle"));
    EXPECT_EQ(password->property("displayText").toString(), "Secret1!");
    ui.type(ui.find("kit_email"), "me@example.com");
    ui.screenshot(QString("auth_kit_%1_%2").arg(dark ? "dark" : "light", locale));

    busy.setBusy(true);
    countdown.start();
    ui.settle();
    EXPECT_FALSE(submit->isEnabled());
    EXPECT_FALSE(send->isEnabled());
    EXPECT_EQ(testing::accessibleName(send),
              locale == std::string("en") ? QString("Resend(60)")
                                          : QString::fromUtf8("\u91cd\u65b0\u53d1\u9001(60)"));
    ui.screenshot(QString("auth_kit_busy_%1_%2").arg(dark ? "dark" : "light", locale));
    busy.setBusy(false);
    ui.unload();
  }
}

}  // namespace
}  // namespace korvix::screens
