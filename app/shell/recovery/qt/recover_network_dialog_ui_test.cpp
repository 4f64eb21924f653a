// The recovery dialog's QML, offscreen with the software renderer, over the real view model and
// a scripted engine; screenshots are saved for a developer to look at.
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickView>
#include <QTest>

#include "app/async/qt/qt_executor.h"
#include "app/business/engine/fake_engine_channel.h"
#include "app/business/engine/method_channel_korvix_engine.h"
#include "app/shell/gen/translations.h"
#include "app/shell/recovery/qt/recover_network_dialog_model.h"

Q_IMPORT_QML_PLUGIN(Korvix_RecoveryPlugin)

namespace korvix::shell {
namespace {

using business::FakeEngineChannel;
using Reply = FakeEngineChannel::Reply;
using toolkit::EncodableMap;
using toolkit::EncodableValue;

QQuickItem* find(QQuickItem* root, const QString& name) {
  if (root->objectName() == name) return root;
  for (QQuickItem* c : root->childItems()) {
    if (QQuickItem* f = find(c, name)) return f;
  }
  return nullptr;
}

void click(QQuickView& view, QQuickItem* item) {
  ASSERT_TRUE(item);
  ASSERT_TRUE(item->isVisible());
  const QPointF center = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(&view, Qt::LeftButton, {}, center.toPoint());
}

void settle() {
  for (int i = 0; i < 10; ++i) QCoreApplication::processEvents();
}

void screenshot(QQuickView& view, const char* name) {
  const QString dir = qEnvironmentVariable("KORVIX_SCREENSHOT_DIR", QDir::tempPath());
  QDir().mkpath(dir);
  const QImage img = view.grabWindow();
  ASSERT_FALSE(img.isNull());
  ASSERT_TRUE(img.save(dir + "/" + name + ".png"));
}

QGuiApplication& App() {
  static int argc = 1;
  static char arg0[] = "shell_recovery_ui_test";
  static char* argv[] = {arg0, nullptr};
  static QGuiApplication* app = new QGuiApplication(argc, argv);
  return *app;
}

EncodableValue ProxyReply(bool enabled, const char* server, const char* token) {
  EncodableMap m;
  m[EncodableValue("enabled")] = EncodableValue(enabled);
  m[EncodableValue("server")] = EncodableValue(server);
  m[EncodableValue("pacUrl")] = EncodableValue("");
  m[EncodableValue("token")] = EncodableValue(token);
  return EncodableValue(std::move(m));
}

// The dialog's QML over the real view model and a scripted engine, in the given texts.
struct DialogLab {
  // `firstInspection`: what the engine answers the dialog's first look at the proxy settings.
  explicit DialogLab(const l10n::Translations& t,
                     Reply firstInspection = Reply::success(ProxyReply(true, "127.0.0.1:7890",
                                                                       "t1")))
      : texts(t) {
    channel.script("inspectUserProxy", std::move(firstInspection));
    channel.script("inspectUserProxy", Reply::success(ProxyReply(false, "", "t2")));
    channel.script(
        "clearUserProxy",
        // On this platform the engine answers the backup file's path.
        Reply::success(EncodableValue("/home/user/.config/korvix-proxy-backups/1.json")));
    RecoverNetworkDialogDeps deps{engine, [this]() -> const l10n::Translations& { return texts; },
                                  [this] {
                                    ++resets;
                                    return async::Task<bool>::fromValue(false);
                                  }};
    vm = RecoverNetworkDialogModel::create(std::move(deps));
    QObject::connect(vm.get(), &RecoverNetworkDialogModel::closeRequested,
                     [this] { closed = true; });
  }

  // Shows the dialog in the light or dark theme and opens it; its root item, null on failure.
  // Without `settled` nothing has run on the loop since: the window has not drawn yet.
  QQuickItem* show(bool dark, bool settled = true) {
    view.engine()->addImportPath(QStringLiteral("qrc:/"));
    view.setInitialProperties(
        {{"vm", QVariant::fromValue(static_cast<QObject*>(vm.get()))}, {"dark", dark}});
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.resize(420, 640);
    view.setSource(QUrl(QStringLiteral("qrc:/Korvix/Recovery/RecoverNetworkDialog.qml")));
    EXPECT_EQ(view.status(), QQuickView::Ready) << view.errors().value(0).toString().toStdString();
    view.show();
    vm->open();
    if (settled) settle();
    return view.rootObject();
  }

  QGuiApplication& app = App();  // before every Qt object below
  async::QtExecutor ex;
  FakeEngineChannel channel{ex};
  business::KorvixEngine engine{
      std::make_shared<business::MethodChannelKorvixEngine>(&channel, ex)};
  const l10n::Translations& texts;
  int resets = 0;
  bool closed = false;
  std::unique_ptr<RecoverNetworkDialogModel> vm;
  QQuickView view;
};

TEST(RecoverDialogUi, ProxyClearingAndReset) {
  l10n::Translations texts;
  DialogLab lab(texts);
  QQuickView& view = lab.view;
  FakeEngineChannel& channel = lab.channel;
  auto& vm = lab.vm;
  int& resets = lab.resets;
  bool& closed = lab.closed;
  QQuickItem* root = lab.show(false);
  ASSERT_TRUE(root);
  QQuickItem* proxyText = find(root, "network_recovery_proxy_text");
  ASSERT_TRUE(proxyText);
  EXPECT_EQ(proxyText->property("text").toString().toStdString(),
            "Manual proxy is enabled\nProxy server: 127.0.0.1:7890");
  screenshot(view, "recover_network_confirm");

  click(view, find(root, "network_recovery_clear_proxy"));
  settle();
  EXPECT_TRUE(find(root, "network_recovery_proxy_confirm")->isVisible());
  screenshot(view, "recover_network_proxy_confirm");
  click(view, find(root, "network_recovery_proxy_confirm_clear"));
  settle();
  EXPECT_FALSE(find(root, "network_recovery_proxy_confirm")->isVisible());
  EXPECT_EQ(channel.lastArguments("clearUserProxy"),
            EncodableValue(EncodableMap{{EncodableValue("token"), EncodableValue("t1")}}));
  EXPECT_EQ(find(root, "network_recovery_proxy_backup")->property("text").toString().toStdString(),
            "Proxy cleared. Original settings saved in the registry at:\n"
            "/home/user/.config/korvix-proxy-backups/1.json");
  EXPECT_FALSE(find(root, "network_recovery_clear_proxy")->isVisible());  // nothing left

  click(view, find(root, "network_recovery_reset"));
  settle();
  EXPECT_EQ(resets, 1);
  EXPECT_EQ(vm->step().toStdString(), "failed");
  EXPECT_EQ(find(root, "network_recovery_body")->property("text").toString().toStdString(),
            texts.drawer().recoverNetworkFailed());
  ASSERT_TRUE(find(root, "network_recovery_retry"));
  screenshot(view, "recover_network_failed");
  click(view, find(root, "network_recovery_close"));
  EXPECT_TRUE(closed);
}

// A tap on "Reset network" as soon as the dialog shows, before the engine has told what the proxy
// settings are, and one whose press comes before that answer and whose release after it: each
// resets once.
TEST(RecoverDialogUi, FirstTapRightAfterOpeningResetsOnce) {
  for (const bool answerDuringTap : {false, true}) {
    SCOPED_TRACE(answerDuringTap ? "answer between press and release" : "answer held");
    l10n::Translations texts;
    DialogLab lab(texts, Reply::hold());
    QQuickItem* root = lab.show(false, false);
    ASSERT_TRUE(root);
    QQuickItem* reset = find(root, "network_recovery_reset");
    ASSERT_TRUE(reset);
    const QPoint at = reset->mapToScene(QPointF(reset->width() / 2, reset->height() / 2)).toPoint();
    QTest::mousePress(&lab.view, Qt::LeftButton, {}, at);
    if (answerDuringTap) {
      ASSERT_EQ(lab.channel.heldCalls().size(), 1u);
      lab.channel.answer(lab.channel.heldCalls().front(),
                         Reply::success(ProxyReply(true, "127.0.0.1:7890", "t1")));
      settle();
    }
    QTest::mouseRelease(&lab.view, Qt::LeftButton, {}, at);
    settle();
    EXPECT_EQ(lab.resets, 1);
    EXPECT_EQ(lab.vm->step().toStdString(), "failed");
    // A look still held ends before the lab goes, so that nothing is left waiting on it.
    for (const size_t call : lab.channel.heldCalls()) {
      lab.channel.answer(call, Reply::success(ProxyReply(false, "", "t1")));
    }
    settle();
  }
}

// The dark theme in Chinese, for the screenshots.
TEST(RecoverDialogUi, DarkThemeInChinese) {
  l10n::TranslationsZhCn texts;
  DialogLab lab(texts);
  QQuickItem* root = lab.show(true);
  ASSERT_TRUE(root);
  QQuickItem* proxyText = find(root, "network_recovery_proxy_text");
  ASSERT_TRUE(proxyText);
  EXPECT_EQ(proxyText->property("text").toString().toStdString(),
            texts.drawer().windowsProxyEnabled() + "\n" + texts.drawer().windowsProxyServer() +
                ": 127.0.0.1:7890");
  screenshot(lab.view, "recover_network_confirm_dark_zh");
  click(lab.view, find(root, "network_recovery_clear_proxy"));
  settle();
  screenshot(lab.view, "recover_network_proxy_confirm_dark_zh");
}

}  // namespace
}  // namespace korvix::shell
