// The node picker of the app as the host starts it, against the stand-in service over real HTTPS
// on loopback, when the service is restarted under the open window: its accounts and tokens are
// gone, the next request is refused and the app goes on as a new guest device. The picker, open
// across that change or opened after it, shows the nodes of the new guest, never only its
// loading dots.
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>
#include <filesystem>
#include <memory>

#include "app/root/startup/app_start_fixture.h"
#include "tools/devservice/devservice.h"
#include "tools/devservice/devservice_testing.h"

namespace korvix::app {
namespace {

using uitest::clickItem;
using uitest::findItem;

class NodePickerRestart : public uitest::AppStart {
 protected:
  void SetUp() override {
    ASSERT_EQ(service_.startError(), "");
    sender_ = std::make_unique<devservice::testing::AppSender>(channelLoop_, service_.service());
    ASSERT_TRUE(sender_->authorityTrusted());
  }
  void TearDown() override { instance_.reset(); }

  // The app on the stand-in, its home page shown.
  QQuickWindow* startHome() {
    writePreferences(R"({"locale":"en","desktop_core_migration_v1":true})");
    AppStartOptions options;
    options.preferencesFolder = dir_.path().toStdString();
    options.systemLocales = std::vector<l10n::SystemLocale>{{"en", "", "US"}};
    options.requestSender = [this](std::shared_ptr<business::ApiTransportLabel> label) {
      return sender_->sender(std::move(label));
    };
    options.apiBaseUrl = service_->baseUrl();
    options.exitProcess = [this](int code) { exits_.push_back(code); };
    options.debugConsole = [this](const std::string& line) { console_.push_back(line); };
    instance_ = StartApp(engine_, AppHostContext{&engineChannel_, {}}, std::move(options));
    if (!instance_ || !instance_->rootWindow()) return nullptr;
    QQuickWindow* w = instance_->rootWindow();
    w->show();
    if (!QTest::qWaitFor([w] { return findItem(w, "home_page") != nullptr; }, 20000)) {
      return nullptr;
    }
    return w;
  }

  // The service stopped and started again on its port and with its authority; the tokens it
  // kept in memory are gone.
  void restartService() {
    const int port = service_->port();
    service_->stop();
    service_->expireAllTokens();
    devservice::Options o;
    o.caFolder = service_.caDir().string();
    o.keyFile = KORVIX_NODE_URL_KEY_PATH;
    o.port = port;
    o.quiet = true;
    ASSERT_EQ(service_->start(o), "");
  }

  static bool visible(QQuickWindow* w, const char* name) {
    QQuickItem* item = findItem(w, name);
    return item != nullptr && item->isVisible();
  }
  static bool showsRows(QQuickWindow* w) {
    QQuickItem* list = findItem(w, "node_list");
    return list != nullptr && list->isVisible() && list->property("count").toInt() > 0;
  }

  // Whether the service, since request `from` of its log, registered a device and then answered
  // a page of nodes.
  bool reinitialisedAndListed(std::size_t from) {
    const std::vector<devservice::LoggedRequest> log = service_.service().requestLog();
    bool registered = false;
    for (std::size_t i = from; i < log.size(); ++i) {
      if (log[i].path == "device/init") registered = true;
      if (registered && log[i].path == "node/group") return true;
    }
    return false;
  }

  void openPicker(QQuickWindow* w) {
    clickItem(w, findItem(w, "home_node_chip"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return findItem(w, "node_group_sheet") != nullptr; }, 5000));
  }
  // What the open picker's body shows once it has left the loading dots ("loading" when it stays
  // on them).
  static std::string settledBody(QQuickWindow* w) {
    // Whether it left them is what the answer says.
    (void)QTest::qWaitFor([&] { return showsRows(w) || visible(w, "node_list_error"); }, 10000);
    if (showsRows(w)) return "rows";
    if (visible(w, "node_list_error")) return "error";
    return visible(w, "node_list_loading") ? "loading" : "other";
  }
  void dismissPicker(QQuickWindow* w) {
    QTest::mouseClick(w, Qt::LeftButton, {}, QPoint(5, 5));  // the scrim above the sheet
    ASSERT_TRUE(QTest::qWaitFor([&] { return findItem(w, "node_group_sheet") == nullptr; }, 5000));
  }

  devservice::testing::StandInService service_{"korvix-picker-restart"};
  std::unique_ptr<devservice::testing::AppSender> sender_;
  std::unique_ptr<AppInstance> instance_;
};

TEST_F(NodePickerRestart, PickerOpenedAfterARestartShowsTheNewGuestsNodes) {
  QQuickWindow* w = startHome();
  ASSERT_TRUE(w);
  ASSERT_NO_FATAL_FAILURE(openPicker(w));
  ASSERT_EQ(settledBody(w), "rows");
  dismissPicker(w);
  ASSERT_EQ(findItem(w, "node_group_sheet"), nullptr);

  const std::size_t before = service_.service().requestLog().size();
  ASSERT_NO_FATAL_FAILURE(restartService());
  // The first request after the restart is the picker's own: it is refused, and the app
  // registers a new guest device and lists its nodes while the sheet is open.
  ASSERT_NO_FATAL_FAILURE(openPicker(w));
  ASSERT_TRUE(QTest::qWaitFor([&] { return reinitialisedAndListed(before); }, 15000));
  QTest::qWait(200);
  EXPECT_EQ(settledBody(w), "rows");
  uitest::shoot(w, "node_picker_after_service_restart");
  dismissPicker(w);
  ASSERT_NO_FATAL_FAILURE(openPicker(w));
  EXPECT_EQ(settledBody(w), "rows");
}

}  // namespace
}  // namespace korvix::app
