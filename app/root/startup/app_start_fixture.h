// The app started as the host starts it, on the real window offscreen, with stand-ins only where
// the platform is: the engine channel, the service behind the API sender, the preference folder,
// the system's locales, the debug console and the process exit. Helpers find, read, click and
// photograph what the window shows.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <string>
#include <vector>

#include "app/async/qt/qt_executor.h"
#include "app/business/api/fake_request_sender.h"
#include "app/business/engine/fake_engine_channel.h"
#include "app/root/startup/app_entry.h"
#include "app/screens/testing/visible_item.h"

namespace korvix::app::uitest {

inline constexpr char kGuestInit[] =
    R"({"user_info":{"uid":"g1","email":"","token":"guest-tok","allow_connect":1},)"
    R"("default_node_info":{"key":"n1","title":"Tokyo"},"contact":{},"is_gr":0})";

// The first item named `name` under `item`, depth first, hidden ones included.
inline QQuickItem* findIn(QQuickItem* item, const QString& name) {
  QQuickItem* found = nullptr;
  screens::testing::forEachItem(item, [&](QQuickItem* i) {
    if (found == nullptr && i->objectName() == name) found = i;
  });
  return found;
}

// Through the whole item tree, the loaders' items included.
inline QQuickItem* findItem(QQuickWindow* w, const QString& name) {
  return w ? findIn(w->contentItem(), name) : nullptr;
}

// Texts of every visible Text item, for checking what the screen says.
inline QStringList visibleTexts(QQuickItem* item) {
  QStringList out;
  // An item's visibility includes its ancestors', so hidden subtrees give nothing.
  screens::testing::forEachItem(item, [&out](QQuickItem* i) {
    if (!i->isVisible()) return;
    const QVariant t = i->property("text");
    if (t.isValid() && !t.toString().isEmpty()) out << t.toString();
  });
  return out;
}

inline void shoot(QQuickWindow* w, const QString& name) {
  const QString dir = QStringLiteral(KORVIX_BINARY_DIR "/screenshots");
  QDir().mkpath(dir);
  const QImage image = w->grabWindow();
  ASSERT_FALSE(image.isNull());
  ASSERT_TRUE(image.save(dir + "/" + name + ".png"));
}

inline void clickItem(QQuickWindow* w, QQuickItem* item) {
  ASSERT_TRUE(item);
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(w, Qt::LeftButton, {}, centre.toPoint());
}

// The tray icon's menu while the tray exists (a top-level widget of its own); null once the
// quit removed the tray.
inline QMenu* trayMenu() {
  for (QWidget* w : QApplication::topLevelWidgets()) {
    if (w->objectName() == QLatin1String("korvix_tray_menu")) return qobject_cast<QMenu*>(w);
  }
  return nullptr;
}

// The entry of `menu` (submenus included) with this label; null when there is none.
inline QAction* trayAction(QMenu* menu, const QString& label) {
  if (!menu) return nullptr;
  for (QAction* a : menu->actions()) {
    if (a->text() == label) return a;
    if (QAction* found = trayAction(a->menu(), label)) return found;
  }
  return nullptr;
}

class AppStart : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static int argc = 1;
    static char name[] = "app_ui_test";
    static char* argv[] = {name, nullptr};
    if (!QCoreApplication::instance()) app_ = new QApplication(argc, argv);
  }

  void writePreferences(const QByteArray& json) {
    QFile f(dir_.path() + "/preferences.json");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(json);
  }

  // Without `withEngine` the host serves no engine channel; the root must still come up.
  std::unique_ptr<AppInstance> start(std::vector<l10n::SystemLocale> locales,
                                     bool withEngine = true) {
    AppStartOptions options;
    options.preferencesFolder = dir_.path().toStdString();
    options.systemLocales = std::move(locales);
    options.requestSender = [this](std::shared_ptr<business::ApiTransportLabel>) {
      return service_.sender();
    };
    options.exitProcess = [this](int code) { exits_.push_back(code); };
    options.debugConsole = [this](const std::string& line) { console_.push_back(line); };
    // A test that needs other answers sets its script after the start: the first request
    // goes out on a later turn of the loop.
    service_.script = [](const business::ApiHttpRequest&) {
      return business::FakeRequestSender::ok(kGuestInit);
    };
    auto instance = StartApp(engine_, AppHostContext{withEngine ? &engineChannel_ : nullptr, {}},
                             std::move(options));
    if (instance && instance->rootWindow()) instance->rootWindow()->show();
    return instance;
  }

  // How many requests since `from` went to `path`.
  size_t sentTo(const std::string& path, size_t from = 0) const {
    size_t n = 0;
    for (size_t i = from; i < service_.requests().size(); ++i) {
      if (service_.requests()[i].uri.find(path) != std::string::npos) ++n;
    }
    return n;
  }

  static inline QApplication* app_ = nullptr;
  QTemporaryDir dir_;
  QQmlEngine engine_;
  business::FakeRequestSender service_;
  async::QtExecutor channelLoop_;
  business::FakeEngineChannel engineChannel_{channelLoop_};
  std::vector<int> exits_;
  std::vector<std::string> console_;
};

}  // namespace korvix::app::uitest
