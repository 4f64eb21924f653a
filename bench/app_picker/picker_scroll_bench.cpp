// The node picker scrolled from the top to the end of its list, as a user drags it: 240 logical
// pixels per frame, the next page loaded 200 px above the end, every row measured once by a
// prober that answers at once. Each size runs in a fresh process (offscreen, software rendering)
// that prints its resident memory after the scroll, the time per row and the longest gap between
// two frames; the parent takes the medians and prints the ratios between the sizes:
//   memory after 10,000 rows / after 10 rows (goal <= 1.2)
//   time per row at 10,000 / at 1,000 (goal <= 1.5)
//   longest frame gap (goal <= 50 ms)
#include <QtQml/qqmlextensionplugin.h>
#include <benchmark/benchmark.h>

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPainter>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/async/qt/qt_executor.h"
#include "app/business/prefs/fake_preference_store.h"
#include "app/screens/node/fake_connection_hooks.h"
#include "app/screens/node/node_picker_vm.h"
#include "app/screens/node/test_support.h"
#include "bench/common/resident.h"

Q_IMPORT_QML_PLUGIN(Korvix_TextsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_WidgetsPlugin)
Q_IMPORT_QML_PLUGIN(Korvix_Screens_NodePlugin)

namespace {

using namespace korvix;
using namespace korvix::screens;

constexpr char kRoot[] = R"(
import QtQuick
import QtQuick.Window
import Korvix.Texts
import Korvix.Screens.Node
Window {
    id: window
    required property var vm
    property string locale: "en"
    onLocaleChanged: Texts.locale = locale
    width: 480
    height: 480
    visible: true
    NodePickerSheet {
        anchors.fill: parent
        vm: window.vm
    }
}
)";

NodeSummary row(int i) {
  const char* cities[] = {"Hong Kong", "Tokyo", "Singapore", "Los Angeles", "Frankfurt"};
  NodeSummary n;
  n.key = "k" + std::to_string(i);
  n.title = std::string(cities[i % 5]) + " " + std::to_string(i + 1);
  n.nodeUrl = "env-" + n.key;
  n.nationIcon = i % 3 == 0 ? "https://img/hk.png" : (i % 3 == 1 ? "https://img/jp.png" : "");
  n.rate = (i % 4) + 1;
  n.type = i % 6 == 2 ? 1 : 0;
  return n;
}

// Pages of `total` rows, answered on the next turn of the loop as a reply would be.
class Pages : public NodePageSource {
 public:
  Pages(async::Executor& ex, int total) : ex_(ex), total_(total) {}
  async::Task<NodeGroupPage> fetchGroup(std::int64_t page, std::int64_t pageSize,
                                        std::int64_t) override {
    auto promise = std::make_shared<async::Promise<NodeGroupPage>>();
    NodeGroupPage p;
    p.total = total_;
    p.currentPage = page;
    for (std::int64_t i = (page - 1) * pageSize;
         i < std::min<std::int64_t>(page * pageSize, total_); ++i) {
      p.rows.push_back(row(static_cast<int>(i)));
    }
    ex_.post([promise, p = std::move(p)]() mutable { promise->setValue(std::move(p)); });
    return promise->task();
  }

 private:
  async::Executor& ex_;
  int total_;
};

// Every node answers in a few milliseconds, on the next turn of the loop.
class Prober : public LatencyProber {
 public:
  explicit Prober(async::Executor& ex) : ex_(ex) {}
  async::Task<std::map<std::string, LatencySample>> probeMany(std::vector<NodeLatencyTarget> t,
                                                              std::function<bool()>) override {
    auto promise = std::make_shared<async::Promise<std::map<std::string, LatencySample>>>();
    LatencySample s;
    s.key = t.at(0).key;
    s.ms = static_cast<std::int64_t>(std::hash<std::string>{}(s.key) % 180 + 20);
    std::map<std::string, LatencySample> m{{s.key, s}};
    ex_.post([promise, m = std::move(m)]() mutable { promise->setValue(std::move(m)); });
    return promise->task();
  }

 private:
  async::Executor& ex_;
};

QImage icon(const QString& url) {
  QImage img(48, 48, QImage::Format_ARGB32);
  img.fill(url.contains("hk") ? QColor("#D7263D") : QColor("#1B998B"));
  QPainter p(&img);
  p.fillRect(0, 16, 48, 16, Qt::white);
  return img;
}

QQuickItem* findItem(QQuickItem* item, const QString& name) {
  if (item->objectName() == name) return item;
  for (QQuickItem* child : item->childItems()) {
    if (QQuickItem* found = findItem(child, name)) return found;
  }
  return nullptr;
}

// One scroll in this process; prints "result <rss KiB> <µs per row> <longest frame gap ms>".
int runChild(int argc, char** argv, int total) {
  QGuiApplication app(argc, argv);
  async::QtExecutor ex;
  business::FakePreferenceFile file;
  auto prefs = business::FakePreferenceStore::open(file).value();
  business::MaintenanceWrites writes;
  ProxyModeStore proxyStore{*prefs, writes};
  Pages pages(ex, total);
  Prober prober(ex);
  NodeListController list{pages, NodeListScope{[] { return std::int64_t{1}; }, [] { return false; },
                                               [] { return true; }, [] { return AppLocale::en; }}};
  NodeLatencyController latency{prober, ex};
  testing::StubPickerSession session;  // generation 1, English, no conflict label
  testing::FakeConnectionHooks hooks;  // idle, no node
  NodePickerVm vm(
      NodePickerController::Deps{list, latency, proxyStore, hooks, session, ex, nullptr}, false,
      row(1));

  QQmlEngine engine;
  engine.addImportPath(QStringLiteral("qrc:/"));
  engine.addImageProvider(NationImageProvider::kId, new NationImageProvider(icon));
  QQmlComponent component(&engine);
  component.setData(kRoot, QUrl());
  std::unique_ptr<QObject> root(component.createWithInitialProperties(
      {{QStringLiteral("vm"), QVariant::fromValue<QObject*>(&vm)}}));
  auto* window = qobject_cast<QQuickWindow*>(root.get());
  if (window == nullptr) {
    std::fprintf(stderr, "%s\n", component.errorString().toLocal8Bit().constData());
    return 2;
  }
  QElapsedTimer clock;
  clock.start();
  qint64 lastFrame = -1, longestGap = 0;
  bool scrolling = false;
  QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] {
    const qint64 now = clock.nsecsElapsed();
    if (scrolling && lastFrame >= 0) longestGap = std::max(longestGap, now - lastFrame);
    lastFrame = now;
  });
  auto runUntil = [&](const std::function<bool()>& done, int timeoutMs) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < timeoutMs) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return done();
  };
  vm.open();
  QQuickItem* view = nullptr;
  runUntil(
      [&] {
        view = findItem(window->contentItem(), QStringLiteral("node_list"));
        return view != nullptr && view->isVisible() && !list.state().nodes.empty();
      },
      10000);
  if (view == nullptr) return 3;

  // A frame per step: move the view, then wait in the app's own loop (where the rows that left
  // the view are let go) until that frame is on screen.
  qint64 start = 0, end = 0;
  int failure = 0, idle = 0;
  qint64 stepFrame = -2;
  QTimer ticker;
  ticker.setInterval(1);
  QObject::connect(&ticker, &QTimer::timeout, [&] {
    if (lastFrame == stepFrame && idle < 1000) {
      ++idle;  // this step's frame is not on screen yet
      return;
    }
    const double y = view->property("contentY").toDouble();
    const double last = view->property("contentHeight").toDouble() - view->height() +
                        view->property("originY").toDouble();
    const bool atEnd = y >= last - 0.5;
    if (atEnd && list.state().reachedEnd && !list.state().loadingMore) {
      end = clock.nsecsElapsed();
      scrolling = false;
      ticker.stop();
      // Let the loop settle before the memory is read.
      QTimer::singleShot(300, [] { QCoreApplication::exit(0); });
      return;
    }
    if (atEnd && ++failure > 20000) {
      ticker.stop();
      QCoreApplication::exit(4);  // paging stalled
      return;
    }
    if (!atEnd) {
      failure = 0;
      view->setProperty("contentY", std::min(last, y + 240));
    }
    idle = 0;
    stepFrame = lastFrame;
  });
  start = clock.nsecsElapsed();
  scrolling = true;
  ticker.start();
  if (const int rc = app.exec(); rc != 0) return rc;
  const double elapsedUs = static_cast<double>(end - start) / 1e3;
  if (static_cast<int>(list.state().nodes.size()) != total) return 5;
  // KORVIX_PICKER_SHOTS=<folder>: the end of the list in both themes and both languages.
  if (const QByteArray dir = qgetenv("KORVIX_PICKER_SHOTS"); !dir.isEmpty()) {
    for (const auto& [dark, locale] : {std::pair{true, "en"}, std::pair{false, "en"},
                                       std::pair{true, "zhCn"}, std::pair{false, "zhCn"}}) {
      vm.setDark(dark);
      window->setProperty("locale", QString::fromLatin1(locale));
      QElapsedTimer settle;
      settle.start();
      while (settle.elapsed() < 300) QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
      window->grabWindow().save(QString("%1/picker_%2_rows_%3_%4.png")
                                    .arg(QString::fromLocal8Bit(dir))
                                    .arg(total)
                                    .arg(dark ? "dark" : "light", locale));
    }
  }
  std::printf("result %ld %.3f %.3f\n", korvix::bench::residentKib(), elapsedUs / total,
              static_cast<double>(longestGap) / 1e6);
  std::fflush(stdout);
  root.reset();
  return 0;
}

struct Figures {
  double rssMiB = 0, usPerRow = 0, gapMs = 0;
};
std::map<int, Figures> g_medians;

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

bool runOnce(int rows, Figures& out) {
  QProcess child;
  child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
  child.start(QCoreApplication::applicationFilePath(),
              {QStringLiteral("child"), QString::number(rows)});
  if (!child.waitForFinished(600000) || child.exitCode() != 0) return false;
  const QByteArray text = child.readAllStandardOutput();
  const int at = text.indexOf("result ");
  if (at < 0) return false;
  long kib = 0;
  if (std::sscanf(text.constData() + at, "result %ld %lf %lf", &kib, &out.usPerRow, &out.gapMs) !=
      3)
    return false;
  out.rssMiB = kib / 1024.0;
  return true;
}

void BM_PickerScroll(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  std::vector<double> rss, perRow, gap;
  for (auto _ : state) {
    for (int i = 0; i < 3; ++i) {
      Figures f;
      if (!runOnce(rows, f)) {
        state.SkipWithError("the scroll did not finish");
        return;
      }
      rss.push_back(f.rssMiB);
      perRow.push_back(f.usPerRow);
      gap.push_back(f.gapMs);
    }
  }
  Figures m{median(rss), median(perRow), median(gap)};
  g_medians[rows] = m;
  state.counters["rss_MiB"] = m.rssMiB;
  state.counters["us_per_row"] = m.usPerRow;
  state.counters["max_frame_gap_ms"] = m.gapMs;
}
BENCHMARK(BM_PickerScroll)->Arg(10)->Arg(1000)->Arg(10000)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::setenv("QT_QUICK_BACKEND", "software", 0);
  if (argc > 2 && std::strcmp(argv[1], "child") == 0) {
    return runChild(argc, argv, std::atoi(argv[2]));
  }
  QCoreApplication driver(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& [rows, f] : g_medians) {
    std::printf("picker %5d rows: RSS after %.1f MiB, %.1f us per row, longest frame gap %.1f ms\n",
                rows, f.rssMiB, f.usPerRow, f.gapMs);
  }
  if (g_medians.count(10) && g_medians.count(10000)) {
    std::printf("ratio RSS after 10,000 / after 10 rows = %.2f (goal <= 1.2)\n",
                g_medians[10000].rssMiB / g_medians[10].rssMiB);
  }
  if (g_medians.count(1000) && g_medians.count(10000)) {
    std::printf("ratio time per row at 10,000 / at 1,000 = %.2f (goal <= 1.5)\n",
                g_medians[10000].usPerRow / g_medians[1000].usPerRow);
  }
  double gap = 0;
  for (const auto& [rows, f] : g_medians) gap = std::max(gap, f.gapMs);
  if (!g_medians.empty()) std::printf("longest frame gap %.1f ms (goal <= 50 ms)\n", gap);
  return 0;
}
