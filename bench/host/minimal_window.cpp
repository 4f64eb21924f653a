// The baseline of the host's memory benchmark: the smallest QML window the same Qt can show.
#include <QGuiApplication>
#include <QQmlApplicationEngine>

int main(int argc, char** argv) {
  QGuiApplication app(argc, argv);
  QQmlApplicationEngine engine;
  engine.loadData(
      "import QtQuick\nimport QtQuick.Window\nWindow { width: 480; height: 600; visible: true }");
  return engine.rootObjects().isEmpty() ? 1 : app.exec();
}
