/*
 * Drives the real home page QML in an offscreen-sized harness window and checks what a user would
 * see, hear named or trigger. The fixture holds the page's inputs as state cells; a test sets a
 * cell, lets the Qt loop run, then looks items up by name. Clicks travel the other way, through
 * the view model into the fakes, which append a string to one shared call list that the tests
 * search. The QML root must be torn down before the view model, and the view model before the
 * cells. Two further tests need no window and check the radar's step arithmetic and its ring
 * rasterizer.
 */
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <QTest>
#include <QTimer>
#include <set>

#include "app/async/qt/qt_executor.h"
#include "app/screens/home/fake_home_roles.h"
#include "app/screens/home/home_vm.h"
#include "app/screens/home/qml/radar_item.h"
#include "app/screens/testing/ui_harness.h"
#include "app/shell/connection/connection_controller.h"
#include "app/shell/l10n/app_locale.h"

// Statically linked QML modules register only if something refers to their plugin class; without
// these lines the imports in the root below would not resolve.
Q_IMPORT_QML_PLUGIN(Korvix_HomePlugin)
Q_IMPORT_QML_PLUGIN(Korvix_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_TextsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_Screens_NodePlugin)

namespace korvix::screens {
namespace {

using namespace std::chrono_literals;
using testing::UiHarness;
using P = ShellConnectionPhase;

// The four required properties have no defaults, so loading succeeds only when SetUp passes an
// object under each of these names. The Binding carries a locale change from the view model into
// the Texts singleton, which retranslates the page while it is open. The toast host takes its
// bottom inset from the page, so the page decides how high toasts sit.
constexpr char kRoot[] = R"(
import QtQuick
import Korvix.Home
import Korvix.Widgets
import Korvix.Texts
Item {
  id: r
  required property QtObject vm
  required property QtObject placer
  required property QtObject confirmVm
  required property QtObject toastVm
  Binding { target: Texts; property: "locale"; value: r.vm.chinese ? "zhCn" : "en" }
  HomePage { id: page; anchors.fill: parent; vm: r.vm; placer: r.placer; confirmVm: r.confirmVm }
  ToastHost { vm: r.toastVm; bottomInset: page.toastBottomInset }
})";

// Starts from a default HomeConnection, so no error code carries over from the previous state.
// Tests that need one set it afterwards with update().
HomeConnection conn(P phase, std::optional<std::string> active = {}) {
  HomeConnection c;
  c.phase = phase;
  c.activeNodeKey = std::move(active);
  return c;
}

// The page's roles as the UI test answers them: toasts in the toast host with the app's own words
// for connection errors, the diagnostics question in the confirmation dialog, frames of the test
// window.
class UiRoles : public FakeHomeRoles {
 public:
  // These pointers are filled by SetUp once the harness window exists. The methods below
  // dereference them unchecked, so that has to happen before the view model can call in.
  QQuickWindow* window = nullptr;
  ToastQueue* toastQueue = nullptr;
  ConfirmDialogVm* confirmVm = nullptr;
  const async::StateCell<l10n::AppLocale>* locale = nullptr;
  void toast(CustomToast t) override { toastQueue->show(std::move(t)); }
  std::string connectionErrorText(const std::string& code) override {
    // The text table is built for the locale current at the call, so an error raised after a
    // language change comes out in the new language.
    return shell::userFacingConnectionError(*l10n::buildSync(locale->value()), code);
  }
  // The answer comes from the dialog on the page: the task depends on the test clicking the
  // dialog's button, not on a canned value.
  async::Task<bool> confirmDiagnostics() override {
    return confirmVm->ask("Connection failed", "Connection failed. Share diagnostic log?",
                          "Share diagnostics");
  }
  void afterNextFrame(async::Callback fn) override { afterNextFrameOf(window)(std::move(fn)); }
};

// The theme, language and notice banner as the UI test answers them: each choice is recorded and
// shows at once.
class UiLooks final : public HomeAppearance, public HomeNoticeActions {
 public:
  UiLooks(async::StateCell<theme::AppThemeMode>& theme, async::StateCell<l10n::AppLocale>& locale,
          async::StateCell<std::optional<HomeNotice>>& notice, std::vector<std::string>& calls)
      : theme_(theme), locale_(locale), notice_(notice), calls_(calls) {}
  // The cell is set before the call is recorded, so by the time a test finds the record the page's
  // input has already changed.
  async::Task<void> setTheme(theme::AppThemeMode m) override {
    theme_.set(m);
    return record(m == theme::AppThemeMode::dark ? "theme dark" : "theme light");
  }
  async::Task<void> changeLocale(l10n::AppLocale l) override {
    locale_.set(l);
    return record(l == l10n::AppLocale::zhCn ? "locale zhCn" : "locale en");
  }
  void dismissNotice() override {
    calls_.push_back("dismiss");
    notice_.set(std::nullopt);
  }
  void openNoticeDetail(HomeNotice n) override {
    calls_.push_back("detail " + std::to_string(n.notifyId));
  }

 private:
  // Returns an already completed task, so the record is in the list as soon as the calling method
  // returns.
  async::Task<void> record(std::string what) {
    calls_.push_back(std::move(what));
    return async::Task<void>::completed();
  }
  async::StateCell<theme::AppThemeMode>& theme_;
  async::StateCell<l10n::AppLocale>& locale_;
  async::StateCell<std::optional<HomeNotice>>& notice_;
  // Refers to the list inside UiRoles, so theme, language and notice calls land in the same
  // order-keeping list as connection and session calls.
  std::vector<std::string>& calls_;
};

// The home page over fakes of the shell's controllers, on the Qt loop.
class HomeUi : public ::testing::Test {
 protected:
  // QGuiApplication keeps references to argc and argv, so both are static and outlive this
  // function. The application is created once for the process and is not deleted, since windows of
  // later tests need it too.
  static void SetUpTestSuite() {
    static int argc = 1;
    static char arg0[] = "home_ui_test";
    static char* argv[] = {arg0, nullptr};
    static QGuiApplication* app = new QGuiApplication(argc, argv);
    (void)app;
  }

  // Declaration order matters here: members are destroyed in reverse, so the executor and the
  // cells outlive the objects built on them, and roles must come before calls and looks, which
  // bind to its list.
  async::QtExecutor ex;
  async::StateCell<HomeConnection> connection;
  async::StateCell<HomeSession> session;
  async::StateCell<bool> visible{true};
  async::StateCell<std::chrono::seconds> elapsed{0s};
  async::StateCell<std::optional<HomeNotice>> notice;
  async::StateCell<theme::AppThemeMode> themeMode{theme::AppThemeMode::dark};
  async::StateCell<l10n::AppLocale> locale{l10n::AppLocale::en};
  async::StateCell<NodeLatencyUiState> latency;
  ToastQueue toasts{ex, [] { return false; }};
  ToastHostVm toastVm{toasts};
  ConfirmDialogVm confirm;
  PopupPlacer placer;
  UiRoles roles;
  std::vector<std::string>& calls = roles.calls;
  UiLooks looks{themeMode, locale, notice, roles.calls};
  StubDeviceHeaders headers;
  std::string clipboard;
  std::unique_ptr<HomeVm> vm;
  std::unique_ptr<UiHarness> ui;

  void SetUp() override {
    HomeSession s;
    // One chained assignment turns all four flags on: the starting point is a signed-in user who
    // may connect.
    s.bootstrapped = s.hasSession = s.loggedIn = s.allowConnect = true;
    business::NodeSummary n;
    n.key = "jp-1";
    n.title = "Japan · Tokyo 01";
    n.rate = 1;
    n.type = 1;
    s.selectedNode = n;
    s.freeTimeLabelEn = "Free time left: 2 h 15 min";
    s.freeTimeLabelZh = "剩余免费时长：2 小时 15 分";
    session.set(s);
    NodeLatencyUiState l;
    // The sample is stored under the selected node's key, which is how the chip finds it; the 35
    // is the milliseconds shown as "35 ms".
    l.samples.set("jp-1", LatencySample{"jp-1", {}, 35, false, false, std::nullopt});
    latency.set(l);

    ui = std::make_unique<UiHarness>(480, 600);
    // The roles are wired before the view model is built, because its work after the first frame
    // already goes through roles.window.
    roles.window = &ui->window();
    roles.toastQueue = &toasts;
    roles.confirmVm = &confirm;
    roles.locale = &locale;
    // One roles object serves five of the page's interfaces, so a test can search a single list
    // whichever of them was called.
    HomePageDeps d{.executor = ex,
                   .connection = connection,
                   .session = session,
                   .windowVisible = visible,
                   .connectionControl = roles,
                   .sessionControl = roles,
                   .nodes = roles,
                   .navigation = roles,
                   .feedback = roles};
    // The locale is read when the dialog asks, not when the fixture is built, so a test can switch
    // language first and get matching headers.
    headers.readInput = [this] {
      return async::Task<DeviceHeaderInput>::fromValue(
          DeviceHeaderInput{"1.4.0", "Studio PC", "a1b2c3d4-device",
                            locale.value() == l10n::AppLocale::zhCn, "ethernet"});
    };
    // Copying ends in a string member, which lets a test compare the exact text without touching
    // the system clipboard.
    headers.copy = [this](std::string t) {
      clipboard = t;
      return async::Task<void>::completed();
    };
    headers.toasts = [this](CustomToast t) { toasts.show(std::move(t)); };
    // Any other key is returned as it is, so an unexpected lookup shows up as a raw key in the
    // toast.
    headers.texts = [](const std::string& k) {
      return k == "about.exportDeviceInfoToClipboardSuccess"
                 ? "Device info copied. Send it to support to help diagnose the issue"
                 : k;
    };
    HomeVmDeps v{.page = d,
                 .elapsed = elapsed,
                 .latency = &latency,
                 .notice = notice,
                 .theme = themeMode,
                 .locale = locale,
                 .appearance = looks,
                 .notices = looks,
                 .deviceHeaders = headers};
    vm = std::make_unique<HomeVm>(std::move(v));
    // A fatal assertion in SetUp makes the test body be skipped, so tests can assume a loaded
    // page.
    ASSERT_TRUE(ui->load(kRoot, {{"vm", QVariant::fromValue<QObject*>(vm.get())},
                                 {"placer", QVariant::fromValue<QObject*>(&placer)},
                                 {"confirmVm", QVariant::fromValue<QObject*>(&confirm)},
                                 {"toastVm", QVariant::fromValue<QObject*>(&toastVm)}}))
        << ui->lastError().toStdString();
  }
  // The QML bindings hold a raw pointer to the view model, so the scene goes first.
  void TearDown() override {
    ui.reset();
    vm.reset();
  }
  // Matches the whole string anywhere in the list. The list is not cleared between steps, so a
  // check that something was not called has to come before the step that calls it.
  bool called(const std::string& what) {
    return std::find(calls.begin(), calls.end(), what) != calls.end();
  }
  void shootPhases(const std::string& suffix) {
    connection.set(conn(P::idle));
    // A condition that stays false turns waitFor into a plain pause that keeps the event loop, and
    // so the animations, running for the full 600 ms.
    ui->waitFor([] { return false; }, 600);  // the panel's move settles
    ui->screenshot(QString::fromStdString("home_idle_" + suffix));
    connection.set(conn(P::connecting));
    ui->waitFor([] { return false; }, 600);
    ui->screenshot(QString::fromStdString("home_connecting_" + suffix));
    // Set before the connected phase so the shot shows 01:15 rather than zero.
    elapsed.set(75s);
    connection.set(conn(P::connected, "jp-1"));
    ui->waitFor([] { return false; }, 1800);  // the radar rings grow past the button
    ui->screenshot(QString::fromStdString("home_connected_" + suffix));
  }
};

TEST_F(HomeUi, ConnectButtonRunsTheControllersConnect) {
  QQuickItem* button = ui->waitForItem("home_connect");
  ASSERT_TRUE(button);
  EXPECT_EQ(testing::accessibleName(button), "Click To Connect");
  EXPECT_EQ(testing::accessibleRole(button), int(QAccessible::Button));
  EXPECT_EQ(testing::accessibleName(ui->find("home_node_chip")), "Japan · Tokyo 01");
  EXPECT_EQ(ui->find("home_node_latency")->property("text").toString(), "35 ms");
  ASSERT_TRUE(ui->click(button));
  EXPECT_TRUE(ui->waitFor([&] { return called("connect jp-1"); }));
  EXPECT_TRUE(called("prewarm"));  // the launch checks ran after the first frame

  connection.set(conn(P::connected, "jp-1"));
  ui->settle();
  EXPECT_EQ(testing::accessibleName(button), "Connected");
  EXPECT_TRUE(ui->find("home_radar"));
  EXPECT_EQ(ui->find("home_elapsed")->property("text").toString(), "00:00");
  visible.set(false);
  ui->settle();
  EXPECT_FALSE(ui->find("home_radar"));

  // An error code becomes a 5-second error toast.
  connection.set(conn(P::failed));
  // The code arrives as a second change while the phase stays failed, so the page has to react to
  // the code and not just to the phase.
  connection.update([](HomeConnection& c) { c.errorCode = "engine_unavailable"; });
  EXPECT_TRUE(ui->waitForItem("toast_error"));

  // A failure worth a report offers it after the next frame; confirming exports it.
  visible.set(true);
  // Still the failed phase: only the code differs from the previous step, and this one leads to
  // the question asked through confirmDiagnostics.
  connection.update([](HomeConnection& c) { c.errorCode = "connect_failed"; });
  QQuickItem* ok = ui->waitForItem("confirm_ok");
  ASSERT_TRUE(ok);
  ASSERT_TRUE(ui->click(ok));
  EXPECT_TRUE(ui->waitFor([&] { return called("share"); }));
}

TEST_F(HomeUi, ConnectedPageSweepsTheRadarAtAFewFramesASecond) {
  elapsed.set(75s);
  connection.set(conn(P::connected, "jp-1"));
  ui->waitFor([] { return false; }, 600);  // the panel's move settles
  QQuickItem* radar = ui->find("home_radar");
  ASSERT_TRUE(radar);
  EXPECT_TRUE(radar->property("running").toBool());
  EXPECT_EQ(ui->find("home_elapsed")->property("text").toString(), "01:15");

  // Over two seconds the rings take about eight steps of their sweep, and the window draws
  // about one frame for each step and each new second of the connected time, not every frame.
  int frames = 0;
  std::set<qreal> values;
  // Passing the radar as context makes the handler run in the radar's thread even if the signal
  // comes from a render thread, so the counters and the property are touched from one thread.
  QObject::connect(&ui->window(), &QQuickWindow::frameSwapped, radar, [&] {
    ++frames;
    values.insert(radar->property("t").toReal());
  });
  QTimer ticker;
  // Plays the part of the connection clock. Two ticks fit into the 2200 ms wait, taking 75 s to 77
  // s, hence "01:17" below.
  QObject::connect(&ticker, &QTimer::timeout, [&] { elapsed.set(elapsed.value() + 1s); });
  ticker.start(1000);
  ui->waitFor([] { return false; }, 2200);
  ticker.stop();
  // A step lasts 250 ms, so 2200 ms holds eight or nine; asking for four leaves room for a slow
  // machine. The upper limit is what catches continuous redrawing: about nine steps plus two ticks
  // is 11 frames, while a 60 Hz window drawing all the time would give over 130.
  EXPECT_GE(values.size(), 4u);
  EXPECT_LE(frames, 16);
  EXPECT_EQ(ui->find("home_elapsed")->property("text").toString(), "01:17");

  // Hidden, the radar stops at 0 and the window draws nothing more for it.
  visible.set(false);
  ui->settle();
  // The pointer is still valid here although find() no longer returns a hidden radar, so the item
  // is hidden rather than destroyed.
  EXPECT_FALSE(radar->property("running").toBool());
  EXPECT_EQ(radar->property("t").toReal(), 0.0);
  // Counting restarts after the change has settled; one straggling frame is tolerated.
  frames = 0;
  ui->waitFor([] { return false; }, 600);
  EXPECT_LE(frames, 1);
  visible.set(true);
  ui->settle();
  EXPECT_TRUE(radar->property("running").toBool());
}

// A cycle is 6000 ms cut into 24 steps of 250 ms. 100 ms is 0.4 of a step and rounds down to 0,
// while 130 ms is 0.52 and rounds up to 250. 5880 ms is 23.52 steps, rounds to 24 and must wrap to
// 0 instead of giving 1. 60,000,100 ms is 10,000 whole cycles plus 100 ms, again 0, and a slightly
// negative time gives 0 as well.
TEST(RadarSteps, TheValueIsTheCycleFractionAtTheNearestStep) {
  const std::pair<qint64, qreal> cases[] = {
      {0, 0.0},    {100, 0.0},  {130, 250.0 / 6000},  {1500, 0.25}, {2820, 2750.0 / 6000},
      {5880, 0.0}, {6000, 0.0}, {6250, 250.0 / 6000}, {-40, 0.0},   {60'000'100, 0.0}};
  for (const auto& [ms, t] : cases) {
    SCOPED_TRACE(ms);
    EXPECT_NEAR(RadarItem::valueAt(ms), t, 1e-9);
  }
}

// The rings drawn by the radar's own rasterizer look as the painter's antialiased stroke of the
// same circles: each pixel's coverage within a small tolerance, at 1x and 2x, on an image edge.
TEST(RadarRings, MatchThePaintersAntialiasedStroke) {
  for (const qreal dpr : {1.0, 2.0}) {
    SCOPED_TRACE(dpr);
    for (const qreal t : {0.0, 0.3, 0.85}) {
      const std::array<RadarRing, 4> rings = radarRings(t, 300);
      // The pixel size grows with the ratio, 600 by 600 at 2x, while the rings stay in logical
      // units of a 300 square. This image is handed over unfilled, so the rasterizer has to write
      // the transparent background too.
      QImage ours(QSize(300, 300) * dpr, QImage::Format_ARGB32_Premultiplied);
      ours.setDevicePixelRatio(dpr);
      drawRadarRings(ours, rings);
      QImage painted(ours.size(), QImage::Format_ARGB32_Premultiplied);
      painted.setDevicePixelRatio(dpr);
      painted.fill(Qt::transparent);
      {
        // The inner block ends the painter before the pixels are read back.
        QPainter p(&painted);
        p.setRenderHint(QPainter::Antialiasing);
        for (const RadarRing& ring : rings) {
          if (ring.opacity <= 0) continue;
          // The constant supplies just the colour; the ring's opacity becomes the alpha, so
          // overlapping rings blend as the painter would blend them.
          QColor c = QColor::fromRgb(kRadarRingRgb);
          c.setAlphaF(ring.opacity);
          p.setPen(QPen(c, kRadarPenWidth));
          p.drawEllipse(QPointF(150, 150), ring.radius, ring.radius);
        }
      }
      int worst = 0;
      long total = 0, inked = 0;
      for (int y = 0; y < ours.height(); ++y) {
        for (int x = 0; x < ours.width(); ++x) {
          // Both images share one colour, so alpha alone, from 0 to 255, carries coverage times
          // opacity.
          const int a = qAlpha(ours.pixel(x, y)), b = qAlpha(painted.pixel(x, y));
          worst = std::max(worst, std::abs(a - b));
          total += std::abs(a - b);
          // Counts pixels that either image drew on. Averaging over these instead of the whole
          // image keeps the empty background from hiding a bad edge.
          inked += std::max(a, b) > 0;
        }
      }
      EXPECT_GT(inked, 0);
      // A single edge pixel may differ by 40 of 255, about 16 percent, but the mean over drawn
      // pixels may be no more than 5, about 2 percent. The divisor is kept at 1 or more because
      // the check above does not stop the test.
      EXPECT_LE(worst, 40) << "t " << t;
      EXPECT_LE(static_cast<double>(total) / std::max(1L, inked), 5) << "t " << t;
      // The colour is the rings' own wherever a ring is drawn.
      const QRgb mid =
          ours.pixel(ours.width() / 2 + qRound(rings[0].radius * dpr), ours.height() / 2);
      // The sampled pixel lies where the first ring crosses the horizontal middle on the right.
      // Undoing premultiplication is coarse at low alpha: at 0.2 the alpha is 51, so one stored
      // unit is worth 5 of colour, which is why fainter rings are left out.
      if (rings[0].opacity > 0.2) {
        EXPECT_NEAR(qBlue(qUnpremultiply(mid)), 0xF6, 8);
      }
    }
  }
}

TEST_F(HomeUi, ScreenshotsOfThePhasesInBothThemesAndInChinese) {
  shootPhases("dark");
  ASSERT_TRUE(ui->click("theme_item_1"));
  EXPECT_TRUE(called("theme light"));
  ASSERT_TRUE(ui->click("theme_item_1"));  // the selected item still reports its index
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "theme light"), 2);
  shootPhases("light");
  // Writing the cell directly bypasses the fakes, so nothing is recorded; the page has to follow a
  // change it did not start.
  locale.set(l10n::AppLocale::zhCn);
  themeMode.set(theme::AppThemeMode::dark);  // changed elsewhere (the tray): the knob follows
  ui->settle();
  EXPECT_TRUE(ui->find("theme_item_0")->property("selected").toBool());
  shootPhases("zh");
  // shootPhases ends in the connected phase, so the button carries the connected name, now in
  // Chinese.
  EXPECT_EQ(testing::accessibleName(ui->find("home_connect")), "已连接");
  themeMode.set(theme::AppThemeMode::light);
  ui->settle();
  shootPhases("light_zh");
}

// Where the helper cannot be elevated the page says why, and its toast stays in the room between
// the node chip and the premium bar in both themes and languages: the chip it would cover is
// what the user needs next.
TEST_F(HomeUi, ElevationToastsLeaveTheNodeChipClear) {
  // Gives the item's rectangle in window coordinates, so items with different parents can be
  // compared. A missing item gives an empty rectangle, which the assertions below catch before it
  // could pass as a position.
  const auto box = [&](const char* name) {
    QQuickItem* item = ui->find(name);
    return item ? item->mapRectToScene(QRectF(0, 0, item->width(), item->height())) : QRectF();
  };
  const QRectF chip = box("home_node_chip");
  const QRectF bar = box("home_premium_bar");
  ASSERT_FALSE(chip.isEmpty());
  ASSERT_FALSE(bar.isEmpty());
  struct Look {
    theme::AppThemeMode theme;
    l10n::AppLocale locale;
    const char* suffix;
  };
  for (const Look& look : {Look{theme::AppThemeMode::dark, l10n::AppLocale::en, "dark_en"},
                           Look{theme::AppThemeMode::light, l10n::AppLocale::en, "light_en"},
                           Look{theme::AppThemeMode::dark, l10n::AppLocale::zhCn, "dark_zhCn"},
                           Look{theme::AppThemeMode::light, l10n::AppLocale::zhCn, "light_zhCn"}}) {
    themeMode.set(look.theme);
    locale.set(look.locale);
    for (const char* code : {"elevation_refused", "elevation_missing", "elevation_dismissed"}) {
      SCOPED_TRACE(std::string(code) + " " + look.suffix);
      connection.set(conn(P::failed));
      connection.update([&](HomeConnection& c) { c.errorCode = code; });
      ASSERT_TRUE(ui->waitForItem("toast_error"));
      ui->waitFor([] { return false; }, 200);  // the fade-in
      const QRectF toast = box("toast_error");
      // The expected text comes from the same function the fake uses, so this checks that the
      // right message reaches the toast unaltered in this language, not how it is worded.
      EXPECT_EQ(testing::accessibleName(ui->find("toast_error")).toStdString(),
                shell::userFacingConnectionError(*l10n::buildSync(look.locale), code));
      EXPECT_GE(toast.top(), chip.bottom() + 4) << "the toast covers the node chip";
      EXPECT_LE(toast.bottom(), bar.top());
      EXPECT_LT(toast.left(), ui->window().width() / 2.0);  // the bottom-left corner
      ui->screenshot(QString("home_toast_%1_%2").arg(code, look.suffix));
      // The old toast must be gone before the next round; otherwise waitForItem would find it at
      // once and the checks would run against the previous code's text.
      toasts.dismissAll();
      connection.set(conn(P::idle));  // the next code is toasted again
      ASSERT_TRUE(ui->waitFor([&] { return ui->find("toast_error") == nullptr; }));
    }
  }
}

TEST_F(HomeUi, LanguagePopupChangesTheLocaleAndCloses) {
  ASSERT_TRUE(ui->click("home_language"));
  QQuickItem* zh = ui->waitForItem("home_language_zhCn");
  ASSERT_TRUE(zh);
  // The click needs the popup at its final place and size, and so does the screenshot.
  ui->waitFor([] { return false; }, 300);  // the opening animation
  ui->screenshot("language_popup");
  ASSERT_TRUE(ui->click(zh));
  EXPECT_TRUE(ui->waitFor([&] { return called("locale zhCn"); }));
  EXPECT_TRUE(ui->waitFor([&] { return ui->find("home_language_zhCn") == nullptr; }));
  // Shows the whole round trip: the click reaches changeLocale, which sets the cell, and the view
  // model's locale flag then switches the page's texts.
  EXPECT_EQ(ui->find("home_connect_status")->property("text").toString(), "点击连接");
}

TEST_F(HomeUi, LongPressOnTheWordmarkShowsTheDeviceHeaders) {
  QQuickItem* mark = ui->waitForItem("home_wordmark");
  ASSERT_TRUE(mark);
  // A point just inside the wordmark, in window coordinates; it is reused for the second long
  // press further down.
  const QPoint at = mark->mapToScene(QPointF(20, 9)).toPoint();
  QTest::mousePress(&ui->window(), Qt::LeftButton, Qt::NoModifier, at);
  // Waiting with qWait keeps events flowing while the button is held, so the long-press timer can
  // fire before the release.
  QTest::qWait(1000);
  QTest::mouseRelease(&ui->window(), Qt::LeftButton, Qt::NoModifier, at);
  QQuickItem* text = ui->waitForItem("device_headers_text");
  ASSERT_TRUE(text);
  // Version, name, identifier and network come straight from the fixture's input, and its false
  // Chinese flag becomes en-us. The os and app-id lines have no counterpart in that input.
  const QString expected =
      "version: 1.4.0\ndevice-name: Studio PC\nos: windows\nimei: a1b2c3d4-device\n"
      "content-language: en-us\napp-id: 4\nnetwork-type: ethernet";
  EXPECT_EQ(text->property("plainText").toString(), expected);
  // Seven lines, each 1.45 times the 13-pixel font's line.
  const qreal lineHeight = text->property("contentHeight").toReal() / 7;
  // An ordinary line of a 13-pixel font is about 1.2 times its size, 15.6 pixels. The bound is
  // 20.28, so default spacing fails while a factor of 1.45, about 22.6, passes with room for font
  // differences.
  EXPECT_GT(lineHeight, 13 * 1.2 * 1.3);
  ui->waitFor([] { return false; }, 200);
  ui->screenshot("device_headers_dialog");

  ASSERT_TRUE(ui->click("device_headers_copy"));
  // Copying also closes the dialog, which the second long press relies on to open it afresh.
  EXPECT_TRUE(ui->waitFor([&] { return ui->find("device_headers_text") == nullptr; }));
  EXPECT_EQ(QString::fromStdString(clipboard), expected);
  EXPECT_TRUE(ui->waitForItem("toast_success"));

  // The same dialog in the light theme in Chinese.
  themeMode.set(theme::AppThemeMode::light);
  locale.set(l10n::AppLocale::zhCn);
  ui->settle();
  QTest::mousePress(&ui->window(), Qt::LeftButton, Qt::NoModifier, at);
  QTest::qWait(1000);
  QTest::mouseRelease(&ui->window(), Qt::LeftButton, Qt::NoModifier, at);
  ASSERT_TRUE(ui->waitForItem("device_headers_text"));
  ui->waitFor([] { return false; }, 200);
  ui->screenshot("device_headers_dialog_light_zhCn");
}

TEST_F(HomeUi, ChipWithoutNodeSignInGateAndNoticeBanner) {
  // The latency shown is the measured one, capped only where the chip has no room.
  latency.update([](NodeLatencyUiState& l) {
    // Copies the fixture's sample and changes just the time, so the other fields stay as they
    // were; the dereference relies on SetUp having stored one under this key.
    LatencySample s = *l.sampleFor("jp-1");
    s.ms = 1500;
    l.samples.set("jp-1", s);
  });
  ui->settle();
  EXPECT_EQ(ui->find("home_node_latency")->property("text").toString(), "999+ ms");

  session.update([](HomeSession& s) { s.selectedNode.reset(); });
  ui->settle();
  // With no node there is no title to announce, so the chip falls back to this name, and the
  // latency disappears with it.
  EXPECT_EQ(testing::accessibleName(ui->find("home_node_chip")), "node_chip");
  EXPECT_FALSE(ui->find("home_node_latency"));

  session.update([](HomeSession& s) {
    s.needLogin = true;
    s.loggedIn = false;
    s.allowConnect = false;
  });
  notice.set(HomeNotice{42, "Scheduled maintenance tonight", "Nodes in Tokyo restart at 02:00",
                        "2026-12-19"});
  ui->settle();
  EXPECT_FALSE(ui->find("home_node_chip"));
  QQuickItem* signIn = ui->find("home_sign_in");
  ASSERT_TRUE(signIn);
  EXPECT_EQ(testing::accessibleName(signIn), "Sign In");
  // Every place is measured from the top of the home body, just below the 44-high bar: the
  // banner 4 below it, clear of the connect button 80 below it, the gate at 270.
  const auto top = [&](const char* name) {
    // A missing item gives -1, which fails the position checks instead of crashing on a null
    // pointer.
    QQuickItem* item = ui->find(name);
    return item ? item->mapToScene(QPointF(0, 0)).y() : -1.0;
  };
  QQuickItem* banner = ui->find("home_notice_banner");
  ASSERT_TRUE(banner);
  EXPECT_EQ(top("home_body"), 44);
  EXPECT_EQ(top("home_notice_banner"), 44 + 4);
  EXPECT_EQ(top("home_connect_panel"), 44 + 80);
  // Compares the banner's bottom edge with the button itself, since the banner's height depends on
  // its text.
  EXPECT_LT(top("home_notice_banner") + banner->height(), top("home_connect"));
  EXPECT_GE(top("home_sign_in"), top("home_body") + 270);
  ui->screenshot("home_sign_in_notice_dark");
  ASSERT_TRUE(ui->click(signIn));
  EXPECT_TRUE(ui->waitFor([&] { return called("signIn"); }));

  // The close button dismisses without the detail; a tap elsewhere opens the detail.
  ASSERT_TRUE(ui->click("home_notice_close"));
  EXPECT_TRUE(called("dismiss"));
  // Has to be checked here, before the tap below records the very same string.
  EXPECT_FALSE(called("detail 42"));
  EXPECT_FALSE(ui->find("home_notice_banner"));
  // The same id is shown again after being dismissed, because the fake only empties the cell and
  // remembers nothing.
  notice.set(HomeNotice{42, "Scheduled maintenance tonight", "Tokyo", ""});
  ui->settle();
  ASSERT_TRUE(ui->click("home_notice_banner"));
  EXPECT_TRUE(called("detail 42"));
}

}  // namespace
}  // namespace korvix::screens
