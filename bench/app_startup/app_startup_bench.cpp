// Cold start to first frame. Each run is a fresh process of this program: either the app's real
// entry on a QML engine (its first frame is the splash), or a minimal QML window with one text.
// The parent times each child from its start to the line it prints at its first frame, runs
// both kinds alternately, and prints the medians and their ratio.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "app/business/api/fake_request_sender.h"
#include "app/root/startup/app_entry.h"

namespace {

constexpr char kMinimalQml[] = R"(
import QtQuick
import QtQuick.Window
Window {
    width: 480
    height: 600
    color: "#261C4E"
    Text { anchors.centerIn: parent; text: "Korvix"; color: "white"; font.pixelSize: 28 }
}
)";

void reportFirstFrame(QQuickWindow* w) {
  QObject::connect(
      w, &QQuickWindow::frameSwapped, w,
      [] {
        std::puts("frame");
        std::fflush(stdout);
        QCoreApplication::exit(0);
      },
      Qt::SingleShotConnection);
}

int runMinimal(int argc, char** argv) {
  QApplication app(argc, argv);
  QQmlEngine engine;
  QQmlComponent component(&engine);
  component.setData(kMinimalQml, QUrl());
  std::unique_ptr<QObject> root(component.create());
  auto* w = qobject_cast<QQuickWindow*>(root.get());
  if (!w) return 2;
  reportFirstFrame(w);
  w->show();
  return app.exec();
}

int runApp(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setOrganizationName(QStringLiteral("com.korvixvpn"));
  QApplication::setApplicationName(QStringLiteral("Korvix"));
  QTemporaryDir prefs;
  korvix::app::FakeRequestSender service;
  korvix::app::AppStartOptions options;
  options.preferencesFolder = prefs.path().toStdString();
  options.requestSender = [&service](std::shared_ptr<korvix::app::ApiTransportLabel>) {
    return service.sender();
  };
  QQmlEngine engine;
  auto instance =
      korvix::app::StartApp(engine, korvix::app::AppHostContext{nullptr, {}}, std::move(options));
  if (!instance || !instance->rootWindow()) return 2;
  reportFirstFrame(instance->rootWindow());
  instance->rootWindow()->show();
  return app.exec();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Milliseconds from starting the child to its "frame" line; negative on failure.
double timeChild(const QString& self, const char* kind) {
  QProcess child;
  child.setProcessChannelMode(QProcess::SeparateChannels);
  QElapsedTimer timer;
  timer.start();
  child.start(self, {QString::fromLatin1(kind)});
  while (child.waitForReadyRead(10000)) {
    if (child.readAllStandardOutput().contains("frame")) {
      const double ms = static_cast<double>(timer.nsecsElapsed()) / 1e6;
      child.waitForFinished(5000);
      return ms;
    }
  }
  child.kill();
  child.waitForFinished();
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::strcmp(argv[1], "minimal") == 0) return runMinimal(argc, argv);
  if (argc > 1 && std::strcmp(argv[1], "app") == 0) return runApp(argc, argv);

  QCoreApplication driver(argc, argv);
  const QString self = QCoreApplication::applicationFilePath();
  constexpr int kRuns = 9;
  std::vector<double> minimal, app;
  // One warm-up of each, so that both kinds find the libraries in the page cache.
  timeChild(self, "minimal");
  timeChild(self, "app");
  for (int i = 0; i < kRuns; ++i) {
    const double m = timeChild(self, "minimal");
    const double a = timeChild(self, "app");
    if (m < 0 || a < 0) {
      std::fprintf(stderr, "a child did not draw its first frame\n");
      return 1;
    }
    minimal.push_back(m);
    app.push_back(a);
  }
  const double m = median(minimal), a = median(app);
  std::printf("%-34s %10s\n", "cold start to first frame", "median ms");
  std::printf("%-34s %10.1f\n", "minimal QML window", m);
  std::printf("%-34s %10.1f\n", "app (entry, splash)", a);
  std::printf("ratio app / minimal: %.2fx (goal <= 1.30x)\n", a / m);
  return 0;
}
