// The payment page's dialog and close question through the dialog host, with a stand-in for the
// browser (a plain QML item), in both themes and both languages.
#include <QFile>
#include <QQuickItem>
#include <QTemporaryDir>
#include <QTest>
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include "app/async/qt/qt_executor.h"
#include "app/screens/payweb/pay_web_vm.h"
#include "app/screens/testing/ui_harness.h"

// Drives the payment page and its close question as a user would, with clicks and the escape key,
// and checks the result task, the poller's cancel count and the launched addresses. The fixture
// keeps one dialog host: load() builds the scene around it, open() then shows the page, and the
// stub browser holds the preparation back until a test calls finish(). Tests that loop over
// themes, languages or sizes unload each scene before they load the next. The last three build
// their own window, because they vary its size or go without a browser.
Q_IMPORT_QML_PLUGIN(Korvix_TextsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_PayWebPlugin)

namespace korvix::screens {
namespace {

using async::Promise;
using async::Task;
using testing::UiHarness;

// Stands in for the browser: what a page would show, and the address it was given.
constexpr char kStubBrowser[] = R"(
import QtQuick
Rectangle {
    id: b
    required property var vm
    required property var browserProfile
    required property url startUrl
    objectName: "stub_browser"
    color: "#EEF3FF"
    Text {
        anchors.centerIn: parent
        text: "Checkout: " + b.startUrl
        font.pixelSize: 18
        color: "#333333"
    }
})";

// Counts cancels, so a test can tell an abandoned order (1) from one that is left watched (0). A
// test sets isPaid to play the order being paid while the page is open.
class FakePoller final : public PayPagePoller {
 public:
  bool paid() const override { return isPaid; }
  void nudge() override {}
  void cancel() override { ++cancels; }
  int cancels = 0;
  bool isPaid = false;
};

// Version and data root resolve at once, so createEnvironment is the one step that stays pending:
// the page remains in its preparing state until the test calls finish().
class StubBrowser final : public PayBrowserPlatform {
 public:
  struct View final : PayBrowserView {
    explicit View(QUrl c) : component_(std::move(c)) {}
    QUrl component() const override { return component_; }
    QObject* profile() const override { return nullptr; }
    QUrl pageUrl(const std::string& payUrl) const override {
      return QUrl(QString::fromStdString(payUrl));
    }
    QUrl component_;
  };
  Task<std::string> runtimeVersion() override { return Task<std::string>::fromValue(version); }
  Task<std::string> dataRoot() override { return Task<std::string>::fromValue(std::string("/t")); }
  Task<std::shared_ptr<PayBrowserEnvironment>> createEnvironment(PayBrowserSetup,
                                                                 PayRequestHooks) override {
    // Each call gets a fresh promise, so one stub can serve several pages in turn; finish()
    // settles the latest.
    created = Promise<std::shared_ptr<PayBrowserEnvironment>>();
    return created.task();
  }
  void finish() {
    // Moved to a local first, so that a continuation which calls createEnvironment again while the
    // value is being set cannot replace the promise in use.
    Promise<std::shared_ptr<PayBrowserEnvironment>> p = std::move(created);
    // Handed over as the base type the promise carries; PayWebViewVm::view() casts it back to
    // PayBrowserView to reach the component and the address.
    p.setValue(std::static_pointer_cast<PayBrowserEnvironment>(std::make_shared<View>(component)));
  }
  std::string version = "108";
  QUrl component;
  Promise<std::shared_ptr<PayBrowserEnvironment>> created;
};

class PayWebUi : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test runs without the QML
    // file.
    ASSERT_TRUE(dir.isValid());
    // Written to disk because the page loads its browser by URL. The file is flushed and closed
    // when f leaves scope, before the test body can load it.
    QFile f(dir.filePath("StubBrowser.qml"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(kStubBrowser);
    browser.component = QUrl::fromLocalFile(dir.filePath("StubBrowser.qml"));
  }
  // Order matters: closing the dialogs ends pages that hold references to poller and browser,
  // settling lets that finish, and only then does the scene go. Members are destroyed in reverse
  // order, so host dies before ui, and the scene must not still be using it by then.
  ~PayWebUi() override {
    host.closeAll();
    ui.settle();
    ui.unload();
  }

  // An ASSERT leaves only the function it stands in, so callers wrap this in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  void load(bool dark, const char* locale) {
    host.setDark(dark);
    ASSERT_TRUE(ui.load(testing::kDialogLayerRoot, {{"host", QVariant::fromValue<QObject*>(&host)},
                                                    {"locale", QString::fromLatin1(locale)}}))
        << ui.lastError().toStdString();
  }
  // The link opener records each address and then reports launchWorks, so a test can play a failed
  // launch and still see what was asked for. The returned task finishes when the page closes.
  Task<std::optional<DesktopPayCloseAction>> open() {
    PayWebViewDeps deps{
        browser, [] { return Task<bool>::fromValue(true); },
        [](business::WebResourceRequest) {
          return Task<std::optional<business::WebResourceResponse>>::fromValue(std::nullopt);
        },
        [this](std::string url) {
          launched.push_back(url);
          return Task<bool>::fromValue(launchWorks);
        },
        [this] { ++toasts; }};
    return showDesktopPayWebViewSheet(host, std::move(deps), "https://pay.example/pay/A1", poller);
  }
  // Reads the view model from the frame's QML property, so it is null until the frame exists. The
  // host owns the object: don't keep the pointer past the page's closing.
  PayWebViewVm* page() {
    QQuickItem* frame = ui.find("pay_web_frame");
    return frame ? qobject_cast<PayWebViewVm*>(frame->property("pageVm").value<QObject*>())
                 : nullptr;
  }
  bool visible(const char* name) { return ui.find(name) != nullptr; }

  // The 844 by 552 frame expected below follows from this size: 900 - 56 and 600 - 48.
  UiHarness ui{900, 600};
  // Not used by name: PayWebViewVm's constructor asks for one through async::Executor::require(),
  // so it has to exist before a page is made.
  async::QtExecutor ex;
  DialogHostVm host;
  QTemporaryDir dir;
  StubBrowser browser;
  FakePoller poller;
  bool launchWorks = true;
  int toasts = 0;
  std::vector<std::string> launched;
};

TEST_F(PayWebUi, PreparingReadyAndLoadedInBothThemesAndLanguages) {
  for (const auto& [dark, locale] : {std::pair{false, "en"}, std::pair{true, "zhCn"},
                                     std::pair{true, "en"}, std::pair{false, "zhCn"}}) {
    SCOPED_TRACE(locale);
    ASSERT_NO_FATAL_FAILURE(load(dark, locale));
    Task<std::optional<DesktopPayCloseAction>> result = open();
    QQuickItem* frame = ui.waitForItem("pay_web_frame");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 844);
    EXPECT_EQ(frame->height(), 552);
    // Nothing has settled the environment promise yet, so the preparing view is stable here and
    // can be captured without a race.
    EXPECT_TRUE(visible("pay_web_preparing"));
    EXPECT_TRUE(visible("pay_web_progress"));
    const QString theme = QString("%1_%2").arg(dark ? "dark" : "light", locale);
    ui.screenshot("pay_web_preparing_" + theme);
    // The loading views are drawn on the dialog's colour of the theme, never on white in the
    // dark theme: near their corners and in the margin around them.
    const QColor dialogColour = frame->property("color").value<QColor>();
    EXPECT_EQ(dialogColour, QColor(dark ? "#2A2250" : "#FFFFFF"));
    // Samples three points in the view's own coordinates: near the bottom left corner, near the
    // top right corner, and 3 pixels outside the left edge, which lies in the margin. Scene
    // positions index the grabbed image directly, which holds at a device pixel ratio of 1.
    const auto onDialogColour = [&](const char* name) {
      QQuickItem* view = ui.find(name);
      if (!view) return false;
      const QImage shot = ui.window().grabWindow();
      for (const QPointF p : {QPointF(30, view->height() - 30), QPointF(view->width() - 30, 30),
                              QPointF(-3, view->height() / 2)}) {
        if (shot.pixelColor(view->mapToScene(p).toPoint()) != dialogColour) return false;
      }
      return true;
    };
    EXPECT_TRUE(onDialogColour("pay_web_preparing"));

    browser.finish();
    ASSERT_TRUE(ui.waitForItem("stub_browser"));
    // The browser item exists now, but its page has not reported back, so the loading view has
    // taken over from the preparing one.
    EXPECT_TRUE(visible("pay_web_loading"));
    EXPECT_FALSE(visible("pay_web_preparing"));
    // The stub sends no load signals, so the test calls the view model in the browser's place.
    page()->setProgress(60);
    ui.settle();
    EXPECT_TRUE(onDialogColour("pay_web_loading"));
    ui.screenshot("pay_web_loading_" + theme);
    page()->loadFinished();
    ui.settle();
    EXPECT_FALSE(visible("pay_web_loading"));
    EXPECT_FALSE(visible("pay_web_progress"));
    ui.screenshot("pay_web_ready_" + theme);

    ASSERT_TRUE(ui.click("pay_web_close"));
    ASSERT_TRUE(ui.waitForItem("pay_close_paid"));
    ui.screenshot("pay_close_confirm_" + theme);
    ASSERT_TRUE(ui.click("pay_close_paid"));
    ASSERT_TRUE(ui.waitFor([&] { return result.done(); }));
    EXPECT_EQ(result.result(), DesktopPayCloseAction::iHavePaid);
    EXPECT_EQ(poller.cancels, 0);
    ui.unload();
  }
}

TEST_F(PayWebUi, FailedStateAndTheSystemBrowser) {
  // With this version the page reaches its failed state without any call to finish().
  browser.version = "";
  // Launches now report failure, which separates the two buttons: the one in the failed view stays
  // quiet, while the one in the header raises the toast.
  launchWorks = false;
  ASSERT_NO_FATAL_FAILURE(load(false, "en"));
  Task<std::optional<DesktopPayCloseAction>> result = open();
  ASSERT_TRUE(ui.waitForItem("pay_web_failed"));
  EXPECT_FALSE(visible("pay_web_preparing"));
  ui.screenshot("pay_web_failed_light_en");
  ASSERT_TRUE(ui.click("pay_web_failed_open"));
  ASSERT_TRUE(ui.waitFor([&] { return launched.size() == 1; }));
  // Gives a wrong toast time to arrive; without the wait the count could be 0 merely because it
  // was read too early.
  ui.settle();
  EXPECT_EQ(toasts, 0);
  ASSERT_TRUE(ui.click("pay_web_open_browser"));
  ASSERT_TRUE(ui.waitFor([&] { return toasts == 1; }));
  EXPECT_EQ(launched,
            (std::vector<std::string>{"https://pay.example/pay/A1", "https://pay.example/pay/A1"}));
  // A failed launch does not end the page, so the user can try again.
  EXPECT_FALSE(result.done());
}

TEST_F(PayWebUi, EscapeAsksTheQuestionDismissingReturnsAbandonCancelsFirst) {
  ASSERT_NO_FATAL_FAILURE(load(true, "en"));
  Task<std::optional<DesktopPayCloseAction>> result = open();
  ASSERT_TRUE(ui.waitForItem("pay_web_frame"));
  browser.finish();
  ASSERT_TRUE(ui.waitForItem("stub_browser"));

  // The page is shown with escapeCloses off, so the key has to lead to the question and not close
  // the page.
  QTest::keyClick(&ui.window(), Qt::Key_Escape);
  ASSERT_TRUE(ui.waitForItem("pay_close_abandon"));
  EXPECT_TRUE(page()->closing());
  // The question's own close icon dismisses it: back to the page, which can ask again.
  ASSERT_TRUE(ui.click("pay_close_dismiss"));
  ASSERT_TRUE(ui.waitFor([&] { return !visible("pay_close_abandon"); }));
  // closing() has to drop back after a dismissal, otherwise the second request below would not
  // bring the question up again.
  ASSERT_TRUE(ui.waitFor([&] { return !page()->closing(); }));
  EXPECT_FALSE(result.done());

  ASSERT_TRUE(ui.click("pay_web_close"));
  ASSERT_TRUE(ui.waitForItem("pay_close_abandon"));
  // Fetched before the click, because the frame that page() looks in goes away with the dialog.
  PayWebViewVm* vm = page();
  bool closedBeforeCancel = false;
  // Takes its reading at the moment the page's open state changes: a count still at 0 means the
  // page closed first, a count of 1 means the cancel came first.
  QObject::connect(vm, &DialogVm::openChanged, [&] { closedBeforeCancel = poller.cancels == 0; });
  ASSERT_TRUE(ui.click("pay_close_abandon"));
  ASSERT_TRUE(ui.waitFor([&] { return result.done(); }));
  EXPECT_EQ(result.result(), DesktopPayCloseAction::abandon);
  EXPECT_EQ(poller.cancels, 1);
  EXPECT_FALSE(closedBeforeCancel);  // the poller was cancelled before the page closed
  ASSERT_TRUE(ui.waitFor([&] { return !visible("pay_web_frame"); }));
}

TEST_F(PayWebUi, OnlyTheFirstAnswerCounts) {
  ASSERT_NO_FATAL_FAILURE(load(false, "en"));
  Task<std::optional<DesktopPayCloseAction>> question = showDesktopPayCloseConfirmDialog(host);
  ASSERT_TRUE(ui.waitForItem("pay_close_later"));
  // Both buttons are looked up before either is pressed, since the first answer may take the
  // question off the screen.
  QQuickItem* later = ui.find("pay_close_later");
  QQuickItem* paid = ui.find("pay_close_paid");
  ASSERT_TRUE(later && paid);
  // Two taps that land before the question is gone.
  QMetaObject::invokeMethod(later, "clicked");
  // The signals are raised directly, with no event loop turn between them, so this second answer
  // arrives as early as it can. The result must still be "later".
  QMetaObject::invokeMethod(paid, "clicked");
  ASSERT_TRUE(ui.waitFor([&] { return question.done(); }));
  EXPECT_EQ(question.result(), DesktopPayCloseAction::later);
}

// Without an embedded browser the page opens in its failed state, in the app's own 480-wide
// window with its title whole; the user pays in the system browser and the order, still watched,
// closes the page once it is paid.
TEST(PayWebNoBrowserUi, FailedStateOffersTheSystemBrowserWhileTheOrderIsWatched) {
  async::QtExecutor ex;
  DialogHostVm host;
  FakePoller poller;
  UiHarness ui(480, 600);
  for (const testing::UiLook& look : testing::kUiLooks) {
    SCOPED_TRACE(look.suffix().toStdString());
    host.setDark(look.dark);
    ASSERT_TRUE(ui.load(testing::kDialogLayerRoot, {{"host", QVariant::fromValue<QObject*>(&host)},
                                                    {"locale", QString::fromLatin1(look.locale)}}));
    std::vector<std::string> launched;
    // Reset for each look, because the round before left it true and the page would find its order
    // already paid.
    poller.isPaid = false;
    // The empty function is fetchPhysical: calling it would throw, which is fine only because no
    // embedded browser is there to request anything.
    PayWebViewDeps deps{noPayBrowser(),
                        [] { return Task<bool>::fromValue(false); },
                        {},
                        [&launched](std::string url) {
                          launched.push_back(url);
                          return Task<bool>::fromValue(true);
                        },
                        [] {}};
    Task<std::optional<DesktopPayCloseAction>> result =
        showDesktopPayWebViewSheet(host, std::move(deps), "https://pay.example/pay/A1", poller);
    ASSERT_TRUE(ui.waitForItem("pay_web_failed"));
    QQuickItem* title = ui.find("pay_web_title");
    ASSERT_TRUE(title);
    EXPECT_FALSE(title->property("truncated").toBool());
    ui.screenshot("pay_web_no_browser_" + look.suffix());
    ASSERT_TRUE(ui.click("pay_web_failed_open"));
    ASSERT_TRUE(ui.waitFor([&] { return launched.size() == 1; }));
    EXPECT_FALSE(result.done());
    // From here the page closes by itself through its own paid check, with no click. The result
    // then holds no action, and the poller is not cancelled.
    poller.isPaid = true;
    ASSERT_TRUE(ui.waitFor([&] { return result.done(); }));
    EXPECT_FALSE(result.result());
    EXPECT_EQ(poller.cancels, 0);
    ui.unload();
  }
}

// The header's button shows its whole label in the app's own window and in a wide one, in both
// languages and themes: beside the title where it fits, on a line of its own below it otherwise.
TEST(PayWebSizeUi, HeaderButtonLabelIsNeverCut) {
  async::QtExecutor ex;
  DialogHostVm host;
  StubBrowser browser;
  FakePoller poller;
  // At 300 the page is at its narrowest, 280 wide, which is the hardest case for the label.
  for (int width : {480, 900, 300}) {
    for (const auto& [dark, locale] : {std::pair{false, "en"}, std::pair{true, "zhCn"},
                                       std::pair{true, "en"}, std::pair{false, "zhCn"}}) {
      SCOPED_TRACE(std::to_string(width) + " " + locale + (dark ? " dark" : " light"));
      // A new harness for each round, as the window's size is given at construction; host, browser
      // and poller carry over.
      UiHarness ui(width, 600);
      host.setDark(dark);
      ASSERT_TRUE(
          ui.load(testing::kDialogLayerRoot, {{"host", QVariant::fromValue<QObject*>(&host)},
                                              {"locale", QString::fromLatin1(locale)}}));
      // The browser is never finished, so the header is measured while the page is preparing. The
      // launch and toast functions can stay empty because no button is clicked.
      PayWebViewDeps deps{browser, [] { return Task<bool>::fromValue(false); }, {}, {}, {}};
      Task<std::optional<DesktopPayCloseAction>> result =
          showDesktopPayWebViewSheet(host, std::move(deps), "https://pay.example/p", poller);
      QQuickItem* button = ui.waitForItem("pay_web_open_browser");
      QQuickItem* title = ui.find("pay_web_title");
      QQuickItem* close = ui.find("pay_web_close");
      ASSERT_TRUE(button && title && close);
      ui.settle();
      // The button's label: its one text item.
      QQuickItem* label = nullptr;
      // Only an item with a "truncated" property can be the label; the button's other children
      // return an invalid value and are passed over.
      for (QQuickItem* child : button->childItems()) {
        if (child->property("truncated").isValid()) label = child;
      }
      ASSERT_TRUE(label);
      EXPECT_FALSE(label->property("truncated").toBool())
          << label->property("text").toString().toStdString();
      EXPECT_FALSE(title->property("truncated").toBool());
      // Mapped to scene coordinates, as the three items may have different parents and their own
      // rectangles could not be compared.
      const QRectF b = button->mapRectToScene(button->boundingRect());
      const QRectF t = title->mapRectToScene(title->boundingRect());
      const QRectF c = close->mapRectToScene(close->boundingRect());
      EXPECT_FALSE(b.intersects(t));
      EXPECT_FALSE(b.intersects(c));
      if (width == 900) {
        // A button whose top lies above the title's bottom shares its line; one moved below the
        // title would start at or under that edge.
        EXPECT_EQ(b.top() < t.bottom(), true) << "one line in a wide window";
      }
      if (width != 300) {
        ui.screenshot(
            QString("pay_web_header_%1_%2_%3").arg(width).arg(dark ? "dark" : "light", locale));
      }
      host.closeAll();
      // Wait for the task here: the page refers to poller and to this round's scene, so it has to
      // end before the round does.
      ASSERT_TRUE(ui.waitFor([&] { return result.done(); }));
      ui.unload();
    }
  }
}

TEST(PayWebSizeUi, ContentBoxFollowsTheWindow) {
  async::QtExecutor ex;
  DialogHostVm host;
  StubBrowser browser;
  FakePoller poller;
  for (const auto& [w, h, bw, bh] :
       {std::tuple{2000, 1200, 880, 720}, std::tuple{300, 300, 280, 320}}) {
    UiHarness ui(w, h);
    ASSERT_TRUE(
        ui.load(testing::kDialogLayerRoot, {{"host", QVariant::fromValue<QObject*>(&host)}}));
    PayWebViewDeps deps{browser, [] { return Task<bool>::fromValue(false); }, {}, {}, {}};
    Task<std::optional<DesktopPayCloseAction>> result =
        showDesktopPayWebViewSheet(host, std::move(deps), "https://pay.example/p", poller);
    QQuickItem* frame = ui.waitForItem("pay_web_frame");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), bw);
    EXPECT_EQ(frame->height(), bh);
    host.closeAll();
    ASSERT_TRUE(ui.waitFor([&] { return result.done(); }));
    // Closed by the host and not by an answer, so no action comes back.
    EXPECT_FALSE(result.result());
    ui.unload();
  }
}

}  // namespace
}  // namespace korvix::screens
