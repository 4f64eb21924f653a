// The app's real entry on a QML engine, its service answered in process by a fake sender and its
// preferences in a folder of their own: the start the app benchmarks measure.
#pragma once

#include <QQmlEngine>
#include <QTemporaryDir>
#include <memory>

#include "app/business/api/fake_request_sender.h"
#include "app/root/startup/app_entry.h"

namespace korvix::bench {

struct BenchApp {
  QTemporaryDir prefs;
  business::FakeRequestSender service;
  QQmlEngine engine;
  std::unique_ptr<app::AppInstance> instance;

  // Starts the app; `instance` is null when it could not start.
  void start() {
    app::AppStartOptions options;
    options.preferencesFolder = prefs.path().toStdString();
    options.requestSender = [this](std::shared_ptr<business::ApiTransportLabel>) {
      return service.sender();
    };
    instance = app::StartApp(engine, app::AppHostContext{nullptr, {}}, std::move(options));
  }
};

}  // namespace korvix::bench
