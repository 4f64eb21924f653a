/*
 * Drives the feedback dialog through its QML items while the test itself holds the promises behind
 * the captcha and submit calls. A captcha request queues a promise in `captchas` and a submit puts
 * a new one in `submit`, so a test picks the moment and the result of an answer. A test loads a
 * theme and language, shows the dialog and answers or fails its captcha request, then types and
 * clicks as needed. What came of it is read from `sent`, the toasts and the dialog's own task.
 */
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QQuickItem>
#include <deque>
#include <optional>

#include "app/async/qt/qt_executor.h"
#include "app/business/errors/errors.h"
#include "app/screens/feedback/qml/feedback_vm.h"
#include "app/screens/testing/dialog_ui_fixture.h"
#include "app/screens/widgets/widgets_vm.h"
#include "app/shell/gen/translations.h"

Q_IMPORT_QML_PLUGIN(Korvix_TextsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_FeedbackPlugin)

namespace korvix::screens {
namespace {

using testing::UiHarness;

// A captcha as the service sends it: a PNG with the characters, in Base64.
std::string captchaPng(const QString& chars, QColor ink) {
  // The ground is light and the ink is the caller's, so the characters stand out in the
  // screenshots of both themes.
  QImage image(120, 30, QImage::Format_ARGB32);
  image.fill(QColor("#F4F1FC"));
  QPainter p(&image);
  p.setPen(ink);
  QFont f = p.font();
  f.setPixelSize(20);
  f.setBold(true);
  p.setFont(f);
  p.drawText(image.rect(), Qt::AlignCenter, chars);
  // Painting ends before the image is encoded; the painter would otherwise still be active on it.
  p.end();
  QByteArray png;
  QBuffer buffer(&png);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return png.toBase64().toStdString();
}

// The arguments of one submitFeedback call. The defaulted equality lets a test compare all four at
// once, in the order title, description, code, key.
struct Sent {
  std::string title, desc, code, key;
  friend bool operator==(const Sent&, const Sent&) = default;
};

class FeedbackUi : public testing::DialogUiFixture {
 protected:
  // The functions capture the fixture and hand out a pointer to its toasts, so a dialog made with
  // them must not outlive the fixture.
  FeedbackDeps services() {
    FeedbackDeps s;
    // The task stays pending until the test settles the queued promise, which keeps the dialog in
    // its loading state for as long as a test wants to look at it.
    s.fetchCaptcha = [this] {
      captchas.emplace_back();
      return captchas.back().task();
    };
    s.submitFeedback = [this](std::string t, std::string d, std::string c, std::string k) {
      sent.push_back({t, d, c, k});
      // A new submit replaces the promise of the one before, so `submit` stands for the latest
      // call. It is empty until the first submit; tests wait for `sent` to grow before they settle
      // it.
      submit.emplace();
      return submit->task();
    };
    s.toasts = &toasts;
    s.text = [this](const std::string& key) { return text(key); };
    return s;
  }
  // Settles the oldest open captcha request and returns once the loading dots are gone. A failed
  // assertion leaves only this function, so callers wrap it in ASSERT_NO_FATAL_FAILURE to end the
  // test as well.
  void answerCaptcha(std::string image, std::string key) {
    ASSERT_TRUE(ui.waitFor([&] { return !captchas.empty(); }));
    captchas.front().setValue(business::CaptchaChallenge{std::move(image), std::move(key)});
    // Answered requests leave the queue, so a later size of 1 means that the dialog has asked
    // again.
    captchas.pop_front();
    ASSERT_TRUE(ui.waitFor([&] { return ui.find("feedback_captcha_loading") == nullptr; }));
  }
  std::vector<std::string> toastTexts() {
    std::vector<std::string> out;
    for (const auto& t : toasts.shown().value()) out.push_back(t.message);
    return out;
  }
  void clearToasts() {
    for (const auto& t : toasts.shown().value()) toasts.close(t.id);
  }
  // The named item must be on screen: the result of find is used without a check.
  QString fieldText(const char* name) { return ui.find(name)->property("text").toString(); }

  // Requests not yet answered, oldest first. A deque keeps the other promises in place when one is
  // added at the back or taken from the front.
  std::deque<async::Promise<business::CaptchaChallenge>> captchas;
  std::optional<async::Promise<void>> submit;
  std::vector<Sent> sent;
};

TEST_F(FeedbackUi, FormWithItsCaptchaInBothThemesAndLanguages) {
  for (const auto& [dark, locale] : {std::pair{true, "en"}, std::pair{false, "en"},
                                     std::pair{true, "zhCn"}, std::pair{false, "zhCn"}}) {
    SCOPED_TRACE(shot("case").toStdString());
    ASSERT_NO_FATAL_FAILURE(load(dark, locale));
    // Drops promises left from the round before, so the count awaited below is this dialog's
    // request alone.
    captchas.clear();
    async::Task<void> dialog = showFeedbackDialog(services(), host);
    // Loading dots until the first captcha is there.
    ASSERT_TRUE(ui.waitForItem("feedback_captcha_loading"));
    // Opening asks for one captcha. The dots can be on screen before that request is made, so it
    // is awaited on its own.
    ASSERT_TRUE(ui.waitFor([&] { return captchas.size() == 1; }));
    ui.screenshot(shot("feedback_loading"));
    // This answer carries the full data address in front of its Base64; another test sends the
    // bare Base64.
    ASSERT_NO_FATAL_FAILURE(
        answerCaptcha("data:image/png;base64," + captchaPng("AB12", "#7864F6"), "k1"));
    QQuickItem* image = ui.waitForItem("feedback_captcha_image");
    ASSERT_TRUE(image);
    // The image item can exist before its picture is decoded, so its status is awaited separately.
    ASSERT_TRUE(ui.waitFor([&] { return image->property("status").toInt() == 1; }));  // Ready
    EXPECT_FALSE(ui.find("feedback_captcha_refresh"));

    ui.type(ui.find("feedback_title"), "Slow nodes");
    ui.type(ui.find("feedback_description"), "Tokyo is slow in the evening");
    ui.type(ui.find("feedback_code"), "AB12");
    ui.screenshot(shot("feedback_filled"));
    // Closing without a submit must also complete the task that showed the dialog.
    ASSERT_TRUE(ui.click("feedback_close"));
    ASSERT_TRUE(ui.waitFor([&] { return dialog.done(); }));
  }
}

// A second show under the same guard name completes by itself, while the first dialog stays open
// and its task pending.
TEST_F(FeedbackUi, GuardedUnderItsName) {
  ASSERT_NO_FATAL_FAILURE(load(true, "en"));
  async::Task<void> first = showFeedbackDialog(services(), host);
  ASSERT_TRUE(ui.waitForItem("feedback_title"));
  async::Task<void> second = showFeedbackDialog(services(), host);
  ASSERT_TRUE(ui.waitFor([&] { return second.done(); }));
  EXPECT_EQ(host.openCount(), 1);
  EXPECT_TRUE(host.isOpen("feedback"));
  EXPECT_FALSE(first.done());
}

TEST_F(FeedbackUi, PlainBase64ShowsTooAndAnUndecodableImageShowsTheRefreshIcon) {
  ASSERT_NO_FATAL_FAILURE(load(false, "en"));
  async::Task<void> dialog = showFeedbackDialog(services(), host);
  ASSERT_NO_FATAL_FAILURE(answerCaptcha(captchaPng("XY34", "#261C4E"), "k1"));
  QQuickItem* image = ui.waitForItem("feedback_captcha_image");
  ASSERT_TRUE(image);
  ASSERT_TRUE(ui.waitFor([&] { return image->property("status").toInt() == 1; }));

  // A tap on the image fetches a new one; "data:" without a comma is decoded whole and fails.
  ASSERT_TRUE(ui.click("feedback_captcha_image"));
  ASSERT_NO_FATAL_FAILURE(answerCaptcha("data:iVBORw0KGgo", "k2"));
  ASSERT_TRUE(ui.waitForItem("feedback_captcha_refresh"));
  EXPECT_FALSE(ui.find("feedback_captcha_image"));
  ui.screenshot("feedback_refresh_light_en");

  // That captcha's key is still sent.
  ui.type(ui.find("feedback_title"), "t");
  ui.type(ui.find("feedback_description"), "d");
  ui.type(ui.find("feedback_code"), "c");
  ASSERT_TRUE(ui.click("feedback_submit"));
  ASSERT_TRUE(ui.waitFor([&] { return sent.size() == 1; }));
  EXPECT_EQ(sent[0].key, "k2");
}

// Walks one dialog through two local checks, a refusal by the service and a success, so each step
// starts with the fields the previous one left.
TEST_F(FeedbackUi, ChecksInOrderThenARejectedCodeThenSuccess) {
  ASSERT_NO_FATAL_FAILURE(load(true, "en"));
  async::Task<void> dialog = showFeedbackDialog(services(), host);
  ASSERT_NO_FATAL_FAILURE(answerCaptcha(captchaPng("AB12", "#7864F6"), "k1"));

  // Three spaces count as an empty title. The check on the title comes first: description and code
  // are empty too, yet only the title's message shows.
  ui.type(ui.find("feedback_title"), "   ");
  ASSERT_TRUE(ui.click("feedback_submit"));
  ASSERT_TRUE(ui.waitFor([&] { return !toastTexts().empty(); }));
  EXPECT_EQ(toastTexts(), std::vector<std::string>{"Title is required"});
  ASSERT_NO_FATAL_FAILURE(waitForToast("toast_error"));
  ui.screenshot("feedback_title_required_dark_en");
  clearToasts();

  // Typing adds to what is there, so the field now holds "   Slow", while the title sent further
  // down is "Slow" without the spaces.
  ui.type(ui.find("feedback_title"), "Slow");
  ui.type(ui.find("feedback_description"), "Evenings");
  ASSERT_TRUE(ui.click("feedback_submit"));
  ASSERT_TRUE(ui.waitFor([&] { return !toastTexts().empty(); }));
  EXPECT_EQ(toastTexts(), std::vector<std::string>{"Verification code is required"});
  clearToasts();

  // The service rejects the code: the field empties, its message shows, a new captcha comes.
  ui.type(ui.find("feedback_code"), "ZZZZ");
  ASSERT_TRUE(ui.click("feedback_submit"));
  ASSERT_TRUE(ui.waitFor([&] { return sent.size() == 1; }));
  // The code goes out with "k1", the key that came with the picture on screen.
  EXPECT_EQ(sent[0], (Sent{"Slow", "Evenings", "ZZZZ", "k1"}));
  ui.screenshot("feedback_submitting_dark_en");
  // The text of this exception reaches the user as it is, unlike the "network" failure in the last
  // test, which shows the generic error.
  submit->fail(business::ApiException("1060", "wrong captcha"));
  // The first request left the queue when it was answered, so one entry here is the new captcha
  // asked for after the refusal.
  ASSERT_TRUE(ui.waitFor([&] { return captchas.size() == 1; }));
  EXPECT_EQ(fieldText("feedback_code"), "");
  EXPECT_EQ(fieldText("feedback_title"), "   Slow");
  EXPECT_EQ(toastTexts(), std::vector<std::string>{"wrong captcha"});
  ASSERT_NO_FATAL_FAILURE(answerCaptcha(captchaPng("CD56", "#E5484D"), "k2"));
  ASSERT_NO_FATAL_FAILURE(waitForToast("toast_error"));
  ui.screenshot("feedback_rejected_dark_en");
  clearToasts();

  ui.type(ui.find("feedback_code"), "CD56");
  ASSERT_TRUE(ui.click("feedback_submit"));
  ASSERT_TRUE(ui.waitFor([&] { return sent.size() == 2; }));
  // The retry must carry "k2" from the new picture; "k1" belongs to the refused one.
  EXPECT_EQ(sent[1], (Sent{"Slow", "Evenings", "CD56", "k2"}));
  // Success closes the dialog without a click on close, and its toast outlives it.
  submit->setValue();
  ASSERT_TRUE(ui.waitFor([&] { return dialog.done(); }));
  EXPECT_EQ(toastTexts(), std::vector<std::string>{"Feedback submitted successfully! Thank you!"});
  EXPECT_FALSE(host.isOpen("feedback"));
}

TEST_F(FeedbackUi, NetworkDownOnOpening) {
  for (const auto& [dark, locale] : {std::pair{true, "zhCn"}, std::pair{false, "zhCn"}}) {
    ASSERT_NO_FATAL_FAILURE(load(dark, locale));
    captchas.clear();
    clearToasts();
    async::Task<void> dialog = showFeedbackDialog(services(), host);
    ASSERT_TRUE(ui.waitFor([&] { return captchas.size() == 1; }));
    // The message "offline" must not appear: the toast is the generic error in the current
    // language.
    captchas.front().fail(business::ApiException("network", "offline"));
    captchas.pop_front();
    ASSERT_TRUE(ui.waitForItem("feedback_captcha_refresh"));
    EXPECT_EQ(toastTexts(), std::vector<std::string>{text("genericError")});
    ASSERT_NO_FATAL_FAILURE(waitForToast("toast_error"));
    ui.screenshot(shot("feedback_offline"));
  }
}

}  // namespace
}  // namespace korvix::screens
