// The feedback dialog against the stand-in service over real HTTPS on loopback, through the app's
// own sender and repository: the captcha the service draws shows its code, a wrong code is
// refused and the drawn one is taken, in both themes and languages.
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QQuickItem>
#include <QQuickWindow>
#include <memory>

#include "app/business/repositories/repositories.h"
#include "app/business/shell_session/shell_session_controller.h"
#include "app/screens/feedback/qml/feedback_vm.h"
#include "app/screens/testing/dialog_ui_fixture.h"
#include "tools/devservice/devservice.h"
#include "tools/devservice/devservice_testing.h"

Q_IMPORT_QML_PLUGIN(Korvix_TextsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_FeedbackPlugin)

namespace korvix::screens {
namespace {

class FeedbackDevServiceUi : public testing::DialogUiFixture {
 protected:
  void SetUp() override {
    ASSERT_EQ(service.startError(), "");
    api = std::make_unique<devservice::testing::ServiceClient>(ex, service.service(),
                                                               "kx-feedback-device", "test-pc");
    ASSERT_TRUE(api->sender.authorityTrusted());
    account = std::make_unique<business::AccountRepository>(api->client, api->store);
    session = std::make_unique<business::ShellSessionController>(
        business::ShellSessionController::Dependencies{
            *account, api->store, *api->prefs, api->writes, isGr, business::KorvixApiEnv::prod});
    system = std::make_unique<business::SystemRepository>(api->client);
    async::Task<void> guest = session->ensureGuestDeviceSession();
    ASSERT_TRUE(ui.waitFor([&] { return guest.done(); }, 20000));
    ASSERT_TRUE(session->current().session);
  }
  void TearDown() override {
    host.closeAll();
    ui.unload();
  }
  FeedbackDeps services() {
    FeedbackDeps s;
    s.fetchCaptcha = [this] { return system->fetchCaptcha(); };
    s.submitFeedback = [this](std::string t, std::string d, std::string c, std::string k) {
      return system->submitFeedback(std::move(t), std::move(d), std::move(c), std::move(k));
    };
    s.toasts = &toasts;
    s.text = [this](const std::string& key) { return text(key); };
    return s;
  }
  std::string lastToast() {
    const auto& v = toasts.shown().value();
    return v.empty() ? std::string() : v.back().message;
  }

  devservice::testing::StandInService service{"korvix-feedback-devservice"};
  std::unique_ptr<devservice::testing::ServiceClient> api;
  std::unique_ptr<business::AccountRepository> account;
  async::StateCell<bool> isGr{true};
  std::unique_ptr<business::ShellSessionController> session;
  std::unique_ptr<business::SystemRepository> system;
};

// The picture shows dark strokes on its light ground: a blank or undecodable image would not.
int inkedColumns(const QImage& image) {
  int columns = 0;
  for (int x = 0; x < image.width(); ++x) {
    for (int y = 0; y < image.height(); ++y) {
      if (qGray(image.pixel(x, y)) < 110) {
        ++columns;
        break;
      }
    }
  }
  return columns;
}

TEST_F(FeedbackDevServiceUi, TheServicesCaptchaShowsItsCodeAndIsTaken) {
  for (const auto& [dark, locale] : {std::pair{false, "en"}, std::pair{true, "en"},
                                     std::pair{false, "zhCn"}, std::pair{true, "zhCn"}}) {
    SCOPED_TRACE(shot("case").toStdString());
    ASSERT_NO_FATAL_FAILURE(load(dark, locale));
    const std::vector<ShownToast> open = toasts.shown().value();  // closing changes the list
    for (const auto& t : open) toasts.close(t.id);
    ASSERT_TRUE(ui.waitFor([&] { return toasts.shown().value().empty(); }));
    async::Task<void> dialog = showFeedbackDialog(services(), host);
    ASSERT_TRUE(ui.waitForItem("feedback_captcha_image", 20000)) << lastToast();
    // Found afresh on every look: the picture's item is made again when its source arrives.
    QQuickItem* image = nullptr;
    ASSERT_TRUE(ui.waitFor([&] {
      image = ui.find("feedback_captcha_image");
      return image && image->property("status").toInt() == 1;  // Ready
    }));
    EXPECT_FALSE(ui.find("feedback_captcha_refresh"));
    ui.settle();
    // What the window shows where the picture is: the code's strokes, over most of its width.
    const QImage window = ui.window().grabWindow();
    const QRectF r = image->mapRectToScene(QRectF(0, 0, image->width(), image->height()));
    const QImage drawn = window.copy(r.toAlignedRect());
    EXPECT_GT(inkedColumns(drawn), drawn.width() / 4);

    ui.type(ui.find("feedback_title"), "Slow nodes");
    ui.type(ui.find("feedback_description"), "Tokyo is slow in the evening");
    ui.type(ui.find("feedback_code"), "AB12");
    ui.screenshot(shot("feedback_devservice_captcha"));
    ui.clearText(ui.find("feedback_code"));
    ui.type(ui.find("feedback_code"), "AB13");
    ASSERT_TRUE(ui.click("feedback_submit"));
    ASSERT_TRUE(ui.waitFor([&] { return lastToast() == "wrong captcha"; }, 20000)) << lastToast();
    // A new picture comes in place of the refused one, the code field emptied.
    ASSERT_TRUE(ui.waitFor(
        [&] {
          QQuickItem* fresh = ui.find("feedback_captcha_image");
          return fresh && !ui.find("feedback_captcha_loading") &&
                 fresh->property("status").toInt() == 1;
        },
        20000));
    EXPECT_EQ(ui.find("feedback_code")->property("text").toString(), "");
    ui.type(ui.find("feedback_code"), "AB12");
    ASSERT_TRUE(ui.click("feedback_submit"));
    ASSERT_TRUE(ui.waitFor([&] { return dialog.done(); }, 20000))
        << lastToast() << " " << ui.screenshot(shot("feedback_devservice_stuck")).toStdString();
    EXPECT_EQ(lastToast(), text("feedbackSuccess"));
  }
}

}  // namespace
}  // namespace korvix::screens
