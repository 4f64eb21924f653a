/*
 * Loads small QML scenes built from the shared widgets into a window, clicks, types and scrolls in
 * them, and checks both what is drawn and what the view models answer. A scene receives its view
 * models as properties, and the tests wait for items to appear or vanish because the scene changes
 * over time. The dialog tests write their QML to a temporary directory and open it by URL through
 * a dialog host, whose tasks carry the answers. View models are declared before the harness, so
 * the window is destroyed before the objects it shows.
 */
#include <QtQml/qqmlextensionplugin.h>
#include <algorithm>
#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QImage>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QFile>
#include <QWheelEvent>

#include "app/async/qt/qt_executor.h"
#include "app/screens/testing/ui_harness.h"
#include "app/screens/widgets/dialog_host.h"
#include "app/screens/widgets/qml/svg_icon.h"
#include "app/screens/widgets/widgets_vm.h"

// A statically linked QML plugin is registered only when it is imported like this; the scenes' own
// import of Korvix.Widgets relies on it.
Q_IMPORT_QML_PLUGIN(Korvix_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_TextsPlugin)

namespace korvix::screens {
namespace {

using testing::UiHarness;

class WidgetsUi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // DialogHostUi inherits this set-up and runs it again for its own suite, and the static keeps
    // that to one application per process. argc and argv are static as well because
    // QGuiApplication goes on referring to them after its constructor returns.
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

  // Asking is enough to bring the dialog up; the task stays open until the user answers, and the
  // dialog's items leave the scene afterwards.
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

  // One view model serves question after question, as long as the last one has been answered. The
  // close icon counts as a no.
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
  // finish settles the task within the call, so the result can be read without a wait.
  vm.finish(false);
  EXPECT_FALSE(dropped.result());
}

// Every picture the screens share draws; a colour tints what it paints and leaves the rest clear.
TEST_F(WidgetsUi, SharedPicturesDrawAndTakeTheirTint) {
  UiHarness ui(120, 120);
  const char* names[] = {
      "icon_close", "icon_back", "icon_edit",  "icon_delete",  "icon_check",
      "icon_crown", "icon_info", "icon_error", "icon_success", "home_container_background",
      "icon_add"};
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const QString qml = QString(R"(
import QtQuick
import Korvix.Widgets
Rectangle {
  color: "black"
  SvgIcon { objectName: "icon"; width: 96; height: 96; color: "#FF0000"
            source: "qrc:/Korvix/Widgets/assets/images/%1.svg" }
})")
                            .arg(name);
    ASSERT_TRUE(ui.load(qml.toUtf8())) << ui.lastError().toStdString();
    ASSERT_TRUE(ui.find("icon")->property("valid").toBool());
    ui.settle();
    const QImage shot = ui.window().grabWindow();
    int red = 0, other = 0;
    // The icon sits at the origin and is 96 units on each side, so with one pixel per unit this
    // loop visits just its area.
    for (int y = 0; y < 96; ++y) {
      for (int x = 0; x < 96; ++x) {
        const QColor c = shot.pixelColor(x, y);
        // The ground is black and the tint pure red, so green or blue above 8 means that a
        // picture's own colour shows through.
        if (c.green() > 8 || c.blue() > 8) ++other;
        // Counts painted pixels, including partly covered edges that are a darker red. More than
        // 20 of them are needed for the picture to pass as drawn.
        if (c.red() > 20) ++red;
      }
    }
    EXPECT_GT(red, 20);
    EXPECT_EQ(other, 0);
  }
  // A source that does not exist still yields an item, which reports itself as not valid instead
  // of failing the load.
  ASSERT_TRUE(ui.load(R"(
import QtQuick
import Korvix.Widgets
SvgIcon { objectName: "icon"; source: "qrc:/Korvix/Widgets/assets/images/none.svg" })"));
  EXPECT_FALSE(ui.find("icon")->property("valid").toBool());
}

TEST_F(WidgetsUi, IconsParseEachSourceOnceAndDrawAtEverySizeAndTint) {
  // Two pictures of this test's own, so no other test has parsed them: a full square and a
  // square in the left half.
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto write = [&](const char* name, const char* body) {
    // The file closes when f goes out of scope at the end of the lambda, so its content is written
    // before a scene opens the URL.
    QFile f(dir.filePath(name));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(QByteArray(R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">)") + body +
            "</svg>");
    return QUrl::fromLocalFile(f.fileName()).toString();
  };
  // Neither rectangle names a fill, so SVG paints it black and the colours sampled below can only
  // come from the tint. In a view box 10 wide, a width of 5 is exactly the left half.
  const QString full = write("full.svg", R"(<rect width="10" height="10"/>)");
  const QString half = write("half.svg", R"(<rect width="5" height="10"/>)");
  const int before = svgIconParses();

  UiHarness ui(200, 140);
  const QString qml = QString(R"(
import QtQuick
import Korvix.Widgets
Rectangle {
  color: "black"
  Repeater {
    model: 40
    SvgIcon { required property int index; x: (index % 8) * 25; y: Math.floor(index / 8) * 25
              width: 20; height: 20; color: "#FF0000"; source: "%1" }
  }
  SvgIcon { objectName: "big"; x: 0; y: 128; width: 96; height: 10; color: "#00FF00"
            source: "%1" }
})")
                          .arg(full);
  ASSERT_TRUE(ui.load(qml.toUtf8())) << ui.lastError().toStdString();
  ui.settle();
  // The 40 small icons and the big one share a source, so 41 items may add only one parse to the
  // count taken before the scene.
  EXPECT_EQ(svgIconParses(), before + 1);
  QImage shot = ui.window().grabWindow();
  EXPECT_EQ(shot.pixelColor(2, 2), QColor("#FF0000"));
  // Icons are 20 wide and 25 apart. The last, index 39, is in column 7 and row 4 and starts at
  // (175, 100), so (194, 119) is its last pixel and (196, 110) lies in the gap. The big picture is
  // stretched to 96 by 10 instead of staying square, so its edge falls between the samples at 95
  // and 97.
  EXPECT_EQ(shot.pixelColor(7 * 25 + 19, 4 * 25 + 19), QColor("#FF0000"));
  EXPECT_EQ(shot.pixelColor(7 * 25 + 21, 4 * 25 + 10), QColor("#000000"));
  EXPECT_EQ(shot.pixelColor(95, 133), QColor("#00FF00"));
  EXPECT_EQ(shot.pixelColor(97, 133), QColor("#000000"));

  // A new source is parsed once; going back to the first parses nothing; a resize draws the
  // picture at the new size.
  QQuickItem* big = ui.find("big");
  big->setProperty("source", half);
  ui.settle();
  shot = ui.window().grabWindow();
  // Half of 96 is 48, so x = 40 is painted and x = 60 shows the ground.
  EXPECT_EQ(shot.pixelColor(40, 133), QColor("#00FF00"));
  EXPECT_EQ(shot.pixelColor(60, 133), QColor("#000000"));
  big->setProperty("source", full);
  big->setWidth(150);
  ui.settle();
  EXPECT_EQ(svgIconParses(), before + 2);
  shot = ui.window().grabWindow();
  // The right edge has moved from 96 to 150, between these two samples.
  EXPECT_EQ(shot.pixelColor(149, 133), QColor("#00FF00"));
  EXPECT_EQ(shot.pixelColor(152, 133), QColor("#000000"));
}

TEST_F(WidgetsUi, ToastsStackAndCloseOnTheirTimersOrTheirButton) {
  // The order of these three matters: the view model subscribes to the queue, and the queue
  // cancels its timers on the executor when destroyed, so each must go before the one declared
  // above it.
  async::QtExecutor ex;
  bool expired = false;
  ToastQueue queue(ex, [&] { return expired; });
  ToastHostVm vm(queue);
  UiHarness ui(480, 600);
  ASSERT_TRUE(ui.load(R"(
import QtQuick
import Korvix.Widgets
Rectangle {
  id: r
  required property QtObject vm
  color: "#1B1536"
  ToastHost { vm: r.vm }
})",
                      {{"vm", QVariant::fromValue<QObject*>(&vm)}}))
      << ui.lastError().toStdString();
  queue.show({"Could not start the VPN engine.", AlertType::error});
  queue.show(
      {"Device info copied. Send it to support to help diagnose the issue", AlertType::success});
  ASSERT_TRUE(ui.waitForItem("toast_error"));
  ASSERT_TRUE(ui.waitForItem("toast_success"));
  // The condition never holds, so this only lets the time limit of 200 pass while the scene keeps
  // running.
  ui.waitFor([] { return false; }, 200);  // the fade-in
  ui.screenshot("toasts");
  queue.show(
      {"Diagnostic log saved; its folder is now open: "
       "korvix-connect-diag-20261224T175800Z.txt",
       AlertType::info});
  ASSERT_TRUE(ui.waitForItem("toast_info"));
  ui.waitFor([] { return false; }, 200);
  ui.screenshot("toasts_diagnostics");  // the long file name breaks at its hyphens
  EXPECT_EQ(testing::accessibleName(ui.find("toast_error")), "Could not start the VPN engine.");

  // The toasts' close buttons share one name and the click reaches the newest, so repeated clicks
  // work down the stack. This runs in real time: the clicks must come before the 3 s timers end,
  // or the toasts would already have closed by themselves.
  ASSERT_TRUE(ui.click("toast_close"));  // the newest, on top
  EXPECT_TRUE(ui.waitFor([&] { return ui.find("toast_info") == nullptr; }));
  ASSERT_TRUE(ui.click("toast_close"));
  EXPECT_TRUE(ui.waitFor([&] { return ui.find("toast_success") == nullptr; }));
  EXPECT_TRUE(ui.find("toast_error"));

  // The earlier info toast has been closed, so a toast_info found below could only be the one that
  // should be held back.
  expired = true;
  queue.show({"hidden", AlertType::info});
  ui.settle();
  EXPECT_FALSE(ui.find("toast_info"));
}

// A hosted dialog for the tests: its title and a field whose text shows whether the dialog kept
// its state while others came and went.
constexpr char kTestDialog[] = R"(
import QtQuick
import QtQuick.Controls.Basic
import Korvix.Widgets
HostedDialog {
  id: d
  title: d.vm.objectName
  bodyWidth: 240
  bodyHeight: 80
  closeObjectName: d.vm.objectName + "_close"
  TextField { objectName: d.vm.objectName + "_field"; width: 200 }
})";

// Keeps the dialog's QML in a directory that lives as long as the test, so the URL stays good for
// every dialog the test opens.
class DialogHostUi : public WidgetsUi {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir_.isValid());
    QFile f(dir_.filePath("TestDialog.qml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kTestDialog);
  }
  QUrl dialogUrl() const { return QUrl::fromLocalFile(dir_.filePath("TestDialog.qml")); }
  // The object name becomes the dialog's title and the prefix of its item names, which lets a test
  // tell stacked dialogs of the same QML apart.
  static std::unique_ptr<DialogVm> named(const char* name) {
    auto vm = std::make_unique<DialogVm>();
    vm->setObjectName(name);
    return vm;
  }

 private:
  QTemporaryDir dir_;
};

TEST_F(DialogHostUi, DialogsStackKeepTheirStateAndAnswerHowTheyClosed) {
  async::QtExecutor ex;
  ToastQueue queue(ex, [] { return false; });
  ToastHostVm toasts(queue);
  DialogHostVm host;
  host.setDark(true);
  UiHarness ui(480, 600);
  ASSERT_TRUE(
      ui.load(testing::kDialogLayerRoot, {{"host", QVariant::fromValue<QObject*>(&host)},
                                          {"toasts", QVariant::fromValue<QObject*>(&toasts)}}))
      << ui.lastError().toStdString();

  auto firstVm = named("first");
  // The token is taken before the view model moves into the host. It can still be read through the
  // shared pointer after the dialog has closed, and then says false.
  std::shared_ptr<const bool> firstOpen = firstVm->openToken();
  async::Task<QVariant> first =
      host.show(dialogUrl(), std::move(firstVm), DialogHostVm::Options::guarded("first"));
  QQuickItem* field = ui.waitForItem("first_field");
  ASSERT_TRUE(field) << ui.lastError().toStdString();
  ui.type(field, "typed");

  // Another dialog of the same name is refused at once; one of another name opens on top.
  EXPECT_EQ(
      host.show(dialogUrl(), named("first"), DialogHostVm::Options::guarded("first")).result(),
      QVariant());
  auto secondVm = named("second");
  // The host takes over the view model, so this pointer is good only while the dialog is open; it
  // is not used after close(42).
  DialogVm* second = secondVm.get();
  async::Task<QVariant> answered = host.show(dialogUrl(), std::move(secondVm), {});
  ASSERT_TRUE(ui.waitForItem("second_field"));
  // A dialog's failure is shown above it, not under its barrier.
  queue.show({"Invalid email address. Please try again", AlertType::error});
  ASSERT_TRUE(ui.waitForItem("toast_error"));
  ui.waitFor([] { return false; }, 200);  // the fade-in
  ui.screenshot("dialog_host_stacked");
  second->close(42);
  ASSERT_TRUE(ui.waitFor([&] { return ui.find("second_field") == nullptr; }));
  // The value handed to close travels through the host and comes out of the task that show
  // returned.
  EXPECT_EQ(answered.result(), QVariant(42));

  // The dialog below kept what was typed; its close icon answers none and frees its name.
  EXPECT_EQ(ui.find("first_field")->property("text").toString(), "typed");
  EXPECT_TRUE(host.isOpen("first"));
  ASSERT_TRUE(ui.click("first_close"));
  ASSERT_TRUE(ui.waitFor([&] { return first.done(); }));
  EXPECT_EQ(first.result(), QVariant());
  EXPECT_FALSE(*firstOpen);
  EXPECT_FALSE(host.isOpen("first"));
  EXPECT_EQ(host.openCount(), 0);
}

TEST_F(DialogHostUi, DismissalFollowsTheOptionsAndTheExpiryKeepsTheNamedRoute) {
  async::QtExecutor ex;
  ToastQueue queue(ex, [] { return false; });
  ToastHostVm toasts(queue);
  DialogHostVm host;
  UiHarness ui(480, 600);
  ASSERT_TRUE(
      ui.load(testing::kDialogLayerRoot, {{"host", QVariant::fromValue<QObject*>(&host)},
                                          {"toasts", QVariant::fromValue<QObject*>(&toasts)}}))
      << ui.lastError().toStdString();

  // A forced dialog ignores the barrier and the escape key.
  async::Task<QVariant> forced =
      host.show(dialogUrl(), named("forced"), DialogHostVm::Options().forced("kept"));
  QQuickItem* forcedField = ui.waitForItem("forced_field");
  ASSERT_TRUE(forcedField);
  // Neither way out may finish the task. The light dialog below gets the same click, which shows
  // that it does reach the barrier.
  QTest::mouseClick(&ui.window(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  QTest::keyClick(&ui.window(), Qt::Key_Escape);
  ui.settle();
  EXPECT_FALSE(forced.done());

  async::Task<QVariant> light =
      host.show(dialogUrl(), named("light"), DialogHostVm::Options().dismissibleByBarrier());
  ASSERT_TRUE(ui.waitForItem("light_field"));
  ui.screenshot("dialog_host_light");
  QTest::mouseClick(&ui.window(), Qt::LeftButton, Qt::NoModifier, QPoint(5, 5));
  ASSERT_TRUE(ui.waitFor([&] { return light.done(); }));
  EXPECT_EQ(light.result(), QVariant());

  async::Task<QVariant> other = host.show(dialogUrl(), named("other"), {});
  ASSERT_TRUE(ui.waitForItem("other_field"));
  // The name to keep is the one given to forced, not the view model's object name, which is
  // "forced" here.
  host.closeAllExcept({"kept"});
  // The task is answered inside closeAllExcept, while the item leaves the scene later; only the
  // item needs a wait.
  EXPECT_TRUE(other.done());
  EXPECT_FALSE(forced.done());
  ASSERT_TRUE(ui.waitFor([&] { return ui.find("other_field") == nullptr; }));
  EXPECT_TRUE(ui.find("forced_field"));
  // Being forced holds off the user, not the program: closeAll ends this dialog too, with an empty
  // answer.
  host.closeAll();
  EXPECT_EQ(forced.result(), QVariant());
}

// A hosted dialog with a list longer than its body, scrolled by the mouse wheel.
constexpr char kScrollDialog[] = R"(
import QtQuick
import Korvix.Widgets
HostedDialog {
  id: d
  title: d.vm.objectName
  bodyWidth: 240
  bodyHeight: 160
  closeObjectName: d.vm.objectName + "_close"
  ListView {
    objectName: d.vm.objectName + "_list"
    anchors.fill: parent
    clip: true
    model: 40
    delegate: Text { required property int index; height: 24; text: "row " + index }
  }
})";

// Turns the wheel by one notch down over the centre of `item`, as a mouse does.
void WheelDown(QQuickWindow& window, QQuickItem* item) {
  // The centre is turned into scene coordinates because the event goes to the window. A delta of
  // -120 is one notch in Qt's eighths of a degree, 15 x 8, and the minus sign means down.
  const QPointF at = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QWheelEvent wheel(at, window.mapToGlobal(at.toPoint()), QPoint(), QPoint(0, -120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  // Each turn later than the last, as the list measures the wheel's speed.
  static ulong stamp = 0;
  wheel.setTimestamp(stamp += 1000);
  // Sent to the window and not to the item, so the scene itself picks the receiver; that choice is
  // what the stacking test checks.
  QGuiApplication::sendEvent(&window, &wheel);
}

TEST_F(DialogHostUi, TheWheelScrollsTheTopDialogAndNotTheOneBelow) {
  QTemporaryDir dir;
  QFile f(dir.filePath("ScrollDialog.qml"));
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(kScrollDialog);
  // f lives until the end of the test, so it is closed by hand to get the text onto the disk
  // before the host loads it.
  f.close();
  const QUrl scroll = QUrl::fromLocalFile(dir.filePath("ScrollDialog.qml"));
  DialogHostVm host;
  UiHarness ui(480, 600);
  ASSERT_TRUE(ui.load(testing::kDialogLayerRoot, {{"host", QVariant::fromValue<QObject*>(&host)}}))
      << ui.lastError().toStdString();

  // Alone, and then over another dialog that scrolls too: the wheel reaches the top one only.
  async::Task<QVariant> below = host.show(scroll, named("below"), {});
  QQuickItem* belowList = ui.waitForItem("below_list");
  ASSERT_TRUE(belowList) << ui.lastError().toStdString();
  ui.waitFor([] { return false; }, 100);
  WheelDown(ui.window(), belowList);
  ASSERT_TRUE(ui.waitFor([&] { return belowList->property("contentY").toReal() > 0; }));
  // The list may glide on after the notch. Its position is noted only once it has come to rest, or
  // it would change by itself and spoil the comparison below.
  ASSERT_TRUE(ui.waitFor([&] { return !belowList->property("moving").toBool(); }));
  const qreal belowAt = belowList->property("contentY").toReal();

  async::Task<QVariant> above = host.show(scroll, named("above"), {});
  QQuickItem* aboveList = ui.waitForItem("above_list");
  ASSERT_TRUE(aboveList);
  ui.waitFor([] { return false; }, 100);
  WheelDown(ui.window(), aboveList);
  EXPECT_TRUE(ui.waitFor([&] { return aboveList->property("contentY").toReal() > 0; }));
  ui.settle();
  // The lower list was at rest before the second dialog opened, so even the smallest difference
  // would mean that the wheel went through.
  EXPECT_EQ(belowList->property("contentY").toReal(), belowAt);

  // Once the top one has gone, the wheel reaches the one below again.
  ASSERT_TRUE(ui.click("above_close"));
  ASSERT_TRUE(ui.waitFor([&] { return above.done(); }));
  ASSERT_TRUE(ui.waitFor([&] { return ui.find("above_list") == nullptr; }));
  WheelDown(ui.window(), belowList);
  EXPECT_TRUE(ui.waitFor([&] { return belowList->property("contentY").toReal() > belowAt; }));
  host.closeAll();
  EXPECT_TRUE(below.done());
}

TEST_F(DialogHostUi, TheOpenListenerSeesEveryDialogAndCanCloseIt) {
  DialogHostVm host;
  std::vector<std::string> open;
  std::vector<std::function<void()>> closers;
  std::vector<async::Task<void>> gone;
  // The listener is given the route, a function that closes the dialog and a task that finishes
  // once it has closed. The function it returns runs at the close, here to take the route off the
  // list again.
  host.setOpenListener([&](const std::string& route, std::function<void()> close,
                           async::Task<void> closed) -> std::function<void()> {
    open.push_back(route);
    closers.push_back(std::move(close));
    gone.push_back(std::move(closed));
    // The route is copied, since the argument is a reference that need not last until the dialog
    // closes.
    return [&open, route] { open.erase(std::find(open.begin(), open.end(), route)); };
  });
  async::Task<QVariant> kept =
      host.show(dialogUrl(), named("kept"), DialogHostVm::Options().forced("korvix.system.kept"));
  async::Task<QVariant> plain = host.show(dialogUrl(), named("plain"), {});
  EXPECT_EQ(open, (std::vector<std::string>{"korvix.system.kept", ""}));
  // The lists fill in the order of opening, so index 1 is the plain dialog in closers and gone
  // alike. Its closer must leave the kept one open.
  closers[1]();
  EXPECT_EQ(plain.result(), QVariant());
  EXPECT_TRUE(gone[1].done());
  EXPECT_FALSE(gone[0].done());
  EXPECT_EQ(open, std::vector<std::string>{"korvix.system.kept"});
  host.closeAll();
  EXPECT_TRUE(open.empty());
  EXPECT_TRUE(kept.done());
}

}  // namespace
}  // namespace korvix::screens
