// The user's routing rules at 10, 1,000 and 10,000 stored rules: the routing rules page opened
// over them (store read, page view model, the page drawn offscreen to its first frame), and the
// connection controller's connect and disconnect that reads them from the preference store and
// sends their engine forms with "start" (over the fake engine and service). Each prints its time
// per rule; the program then prints the ratio of the time per rule at 10,000 to that at 1,000
// (goal: linear, so about 1).
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "app/async/qt/qt_executor.h"
#include "app/business/prefs/fake_preference_store.h"
#include "app/screens/node/fake_connection_hooks.h"
#include "app/screens/routing/routing_rules_vm.h"
#include "bench/common/connection_rig.h"
#include "support/json/json.h"

Q_IMPORT_QML_PLUGIN(Korvix_TextsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_Screens_NodePlugin)
Q_IMPORT_QML_PLUGIN(Korvix_Screens_RoutingPlugin)

namespace {

using namespace korvix;

std::map<std::string, std::map<int, double>> g_perRule;  // benchmark -> rules -> µs per rule

// `n` stored rules of every mode, as the rules page writes them.
std::string storedRules(int n) {
  const char* modes[] = {"domainExact", "domainSuffix", "ipCidr", "processName"};
  const char* outbounds[] = {"proxy", "direct", "block"};
  json::Record array = json::Record::array();
  for (int i = 0; i < n; ++i) {
    json::Record r = json::Record::object();
    r["id"] = "rule-" + std::to_string(i);
    r["name"] = "Rule " + std::to_string(i);
    r["enabled"] = i % 7 != 3;
    r["mode"] = modes[i % 4];
    r["target"] = i % 4 == 2   ? "10." + std::to_string(i % 250) + ".0.0/16"
                  : i % 4 == 3 ? "app" + std::to_string(i) + ".exe"
                               : "site" + std::to_string(i) + ".example";
    r["outbound"] = outbounds[i % 3];
    array.push_back(std::move(r));
  }
  return json::Marshal(array).value();
}

void record(benchmark::State& state, const char* name, double secondsPerIteration) {
  const int n = static_cast<int>(state.range(0));
  const double us = secondsPerIteration * 1e6 / n;
  g_perRule[name][n] = us;
  state.counters["us_per_rule"] = us;
}

constexpr char kPage[] = R"(
import QtQuick
import QtQuick.Window
import Korvix.Texts
import Korvix.Screens.Routing
Window {
    id: window
    required property var vm
    width: 480
    height: 720
    visible: true
    RoutingRulesPage { anchors.fill: parent; vm: window.vm }
}
)";

// The page opened over the stored rules until its first frame is on screen, then closed.
void BM_RoutingPageOpen(benchmark::State& state) {
  async::QtExecutor ex;
  business::FakePreferenceFile file;
  auto prefs = business::FakePreferenceStore::open(file).value();
  business::MaintenanceWrites writes;
  const std::string text = storedRules(static_cast<int>(state.range(0)));
  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/"));
  QQmlComponent component(&engine);
  component.setData(kPage, QUrl());
  screens::testing::FakeConnectionHooks hooks;
  QElapsedTimer clock;
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    prefs->setString("user_routing_rules", text);
    clock.start();
    business::RoutingRulesStore store(*prefs, writes);
    business::ProxyModeStore proxyMode(*prefs, writes);
    business::RoutingRulesController rules(store);
    screens::RoutingRulesVm vm(rules, proxyMode, hooks);
    std::unique_ptr<QObject> root(component.createWithInitialProperties(
        {{QStringLiteral("vm"), QVariant::fromValue<QObject*>(&vm)}}));
    auto* window = qobject_cast<QQuickWindow*>(root.get());
    if (window == nullptr) {
      state.SkipWithError(component.errorString().toStdString().c_str());
      return;
    }
    bool drawn = false;
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { drawn = true; });
    vm.open();
    while (!drawn) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    total += clock.nsecsElapsed() / 1e9;
    ++runs;
    root.reset();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  record(state, "routing page open", total / runs);
}
BENCHMARK(BM_RoutingPageOpen)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

// Connect and disconnect with the rules read from the preference store at each connect, as the
// app's providers do.
void BM_ConnectWithRules(benchmark::State& state) {
  business::FakePreferenceFile file;
  auto prefs = business::FakePreferenceStore::open(file).value();
  business::MaintenanceWrites writes;
  prefs->setString("user_routing_rules", storedRules(static_cast<int>(state.range(0))));
  bench::ConnectionRig rig(prefs.get(), &writes);
  QElapsedTimer clock;
  double total = 0;
  int runs = 0;
  for (auto _ : state) {
    clock.start();
    async::runToCompletion(rig.ex, rig.connectDisconnect());
    total += clock.nsecsElapsed() / 1e9;
    ++runs;
  }
  record(state, "connect and disconnect", total / runs);
}
BENCHMARK(BM_ConnectWithRules)->Arg(10)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QT_QUICK_BACKEND", "software", 0);
  QGuiApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [name, byRules] : g_perRule) {
    for (const auto& [n, us] : byRules)
      std::printf("%s, %5d rules: %.2f us per rule\n", name.c_str(), n, us);
    if (byRules.count(1000) && byRules.count(10000)) {
      std::printf("ratio %s: per rule at 10,000 / at 1,000 = %.2f (goal: linear, about 1)\n",
                  name.c_str(), byRules.at(10000) / byRules.at(1000));
    }
  }
  return 0;
}
