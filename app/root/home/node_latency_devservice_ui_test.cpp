// The node list against the stand-in service over real HTTPS on loopback: its pages through the
// app's client and repository, each share link opened with the build's key and its entry measured
// by a TCP connect to the port the link names, as the engine's protected probe does. Every node
// shows a number, in both themes and languages.
#include <QtQml/qqmlextensionplugin.h>
#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTcpSocket>
#include <memory>
#include <stdexcept>

#include "app/async/qt/qt_executor.h"
#include "app/business/repositories/repositories.h"
#include "app/business/shell_session/shell_session_controller.h"
#include "app/root/home/home_wiring.h"
#include "app/screens/node/fake_connection_hooks.h"
#include "app/screens/node/node_picker_vm.h"
#include "app/screens/node/test_support.h"
#include "app/screens/testing/ui_harness.h"
#include "tools/devservice/devservice.h"
#include "tools/devservice/devservice_testing.h"

// Statically linked QML plugins have to be imported by name, or the engine would not find the
// modules that the QML below and its components import.
Q_IMPORT_QML_PLUGIN(Korvix_TextsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_Screens_NodePlugin)

namespace korvix::screens {
namespace {

using testing::UiHarness;

// Both properties are set by show() when it loads the view; vm is required, so the root cannot be
// created without it. The locale is passed on to Texts once the root is complete.
constexpr char kRoot[] = R"(
import QtQuick
import Korvix.Texts
import Korvix.Screens.Node
Item {
    id: root
    required property var vm
    property string locale: "en"
    Component.onCompleted: Texts.locale = root.locale
    NodePickerSheet { anchors.fill: parent; vm: root.vm }
}
)";

// The engine's protected probe, on the platform's side: the time a TCP connect to the entry takes.
async::Task<int64_t> connectTime(std::string host, int port) {
  QTcpSocket socket;
  QElapsedTimer clock;
  clock.start();
  socket.connectToHost(QString::fromStdString(host), static_cast<quint16>(port));
  // Blocks the calling thread for up to 3000 ms instead of suspending, so the socket can live on
  // this frame and connects do not overlap.
  if (!socket.waitForConnected(3000)) {
    // Recorded before the throw, so the test fails and names the address whatever the probe makes
    // of the exception.
    ADD_FAILURE() << "no listener on " << host << ":" << port;
    throw std::runtime_error("connect failed");
  }
  // elapsed() counts whole milliseconds and a loopback connect can take less than one. The floor
  // turns 0 into 1, so a successful connect gives a positive number.
  co_return std::max<int64_t>(1, clock.elapsed());
}

// SetUp builds two chains over one client: the guest session, repository and page source feed the
// node list, while the probe and prober feed the latency controller. Objects are declared after
// those they refer to, so destruction in reverse order keeps the references valid.
class NodeLatencyDevServiceUi : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(UiHarness::ensureApplication());
    ASSERT_EQ(service.startError(), "");
    api = std::make_unique<devservice::testing::ServiceClient>(ex, service.service(),
                                                               "kx-node-device", "test-pc");
    ASSERT_TRUE(api->sender.authorityTrusted());
    account = std::make_unique<business::AccountRepository>(api->client, api->store);
    session = std::make_unique<business::ShellSessionController>(
        business::ShellSessionController::Dependencies{
            *account, api->store, *api->prefs, api->writes, isGr, business::KorvixApiEnv::prod});
    // Created before the guest session starts, because its waitFor is what waits for that sign-in.
    ui = std::make_unique<UiHarness>(480, 560);
    async::Task<void> guest = session->ensureGuestDeviceSession();
    // The replies arrive through Qt's event loop, so the task is polled for up to 20 seconds; it
    // stays a local until it is done.
    ASSERT_TRUE(ui->waitFor([&] { return guest.done(); }, 20000));
    ASSERT_TRUE(session->current().session);
    proxyStore = std::make_unique<ProxyModeStore>(*api->prefs, api->writes);
    nodes = std::make_unique<business::NodeRepository>(api->client);
    pages = std::make_unique<root::RepositoryPageSource>(*nodes);
    // The scope reads the generation and locale_ on each call, so show() can change the language
    // without rebuilding the list.
    list = std::make_unique<NodeListController>(
        *pages,
        NodeListScope{[this] { return api->client.credentialGeneration(); }, [] { return false; },
                      [] { return true; }, [this] { return locale_; }});
    prober = std::make_unique<root::ProbeLatencyProber>(
        business::NodeLatencyProbe(
            business::NodeUrlDeobfuscator(business::ShareUrlValidator(8192), 16384), connectTime),
        ex);
    latency = std::make_unique<NodeLatencyController>(*prober, ex);
  }
  void TearDown() override {
    ui.reset();  // the view goes before the objects it shows
    vm.reset();
  }
  void show(bool dark, const char* locale) {
    // The loaded view still points at the old model, so it is unloaded before the model is
    // replaced. The locale and the stub are set before the new model is built over them.
    ui->unload();
    vm.reset();
    locale_ = std::string(locale) == "zhCn" ? AppLocale::zhCn : AppLocale::en;
    stub.localeNow = [this] { return locale_; };
    stub.generation = [this] { return api->client.credentialGeneration(); };
    vm = std::make_unique<NodePickerVm>(
        NodePickerController::Deps{*list, *latency, *proxyStore, hooks, stub, ex, nullptr}, false,
        std::nullopt);
    vm->setDark(dark);
    ASSERT_NE(ui->load(kRoot, {{"vm", QVariant::fromValue<QObject*>(vm.get())},
                               {"locale", QString::fromLatin1(locale)}}),
              nullptr)
        << ui->lastError().toStdString();
    // Opened last, when the theme is set and the view is loaded; this is what starts the batch the
    // test waits for.
    vm->open();
  }
  // For example, "node_list_devservice_latency" in the dark theme and Chinese becomes
  // "node_list_devservice_latency_dark_zhCn".
  QString shot(const char* name, bool dark) const {
    return QString("%1_%2_%3")
        .arg(name, dark ? "dark" : "light", locale_ == AppLocale::zhCn ? "zhCn" : "en");
  }

  devservice::testing::StandInService service{"korvix-node-devservice"};
  async::QtExecutor ex;
  std::unique_ptr<devservice::testing::ServiceClient> api;
  std::unique_ptr<business::AccountRepository> account;
  async::StateCell<bool> isGr{true};
  std::unique_ptr<business::ShellSessionController> session;
  std::unique_ptr<UiHarness> ui;
  std::unique_ptr<ProxyModeStore> proxyStore;
  AppLocale locale_ = AppLocale::en;
  testing::StubPickerSession stub;
  std::unique_ptr<business::NodeRepository> nodes;
  std::unique_ptr<root::RepositoryPageSource> pages;
  std::unique_ptr<NodeListController> list;
  std::unique_ptr<root::ProbeLatencyProber> prober;
  std::unique_ptr<NodeLatencyController> latency;
  testing::FakeConnectionHooks hooks;  // idle, no node: outlives the picker
  std::unique_ptr<NodePickerVm> vm;
};

TEST_F(NodeLatencyDevServiceUi, EveryNodeOfTheStandInShowsAMeasuredLatency) {
  // The four passes share the fixture's list and latency controller; only the picker's model and
  // its view are new each time.
  for (const auto& [dark, locale] : {std::pair{false, "en"}, std::pair{true, "en"},
                                     std::pair{false, "zhCn"}, std::pair{true, "zhCn"}}) {
    SCOPED_TRACE(std::string(locale) + (dark ? " dark" : " light"));
    // A fatal assertion inside show() returns from show() alone; this wrapper makes it end the
    // test as well.
    ASSERT_NO_FATAL_FAILURE(show(dark, locale));
    // The batch of this opening has measured every listed node.
    ASSERT_TRUE(ui->waitFor(
        [&] {
          const NodeListState& s = list->state();
          // An empty list would pass the loop below without checking a single node, so it counts
          // as not ready, as does a batch still running.
          if (s.nodes.empty() || latency->state().probing) return false;
          for (const NodeSummary& n : s.nodes) {
            if (!latency->state().sampleFor(n.key)) return false;
          }
          return true;
        },
        30000));
    for (const NodeSummary& n : list->state().nodes) {
      // The wait above has seen a sample for each listed node, which is why the pointer is used
      // without a null check.
      const LatencySample* sample = latency->state().sampleFor(n.key);
      // A sample can also record a failure or a timeout, so its presence alone does not prove a
      // measured latency.
      EXPECT_TRUE(sample->ms.has_value() && !sample->failed && !sample->timedOut)
          << n.title << " host=" << sample->host.value_or("(none)") << " failed=" << sample->failed
          << " timedOut=" << sample->timedOut;
    }
    ui->settle();
    ui->screenshot(shot("node_list_devservice_latency", dark));
  }
}

}  // namespace
}  // namespace korvix::screens
