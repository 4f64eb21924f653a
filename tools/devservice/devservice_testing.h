// For tests that talk to the stand-in service through the Qt sender: the Qt loop driven until a
// task is done (real time, bounded), its ApiException code, and the service started with a fresh
// certificate folder.
#pragma once

#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "app/async/task.h"
#include "app/business/errors/errors.h"
#include "tools/devservice/devservice.h"

namespace korvix::devservice::testing {

template <class T>
T awaitOnQtLoop(const async::Task<T>& t, std::chrono::seconds limit = std::chrono::seconds(20)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!t.done() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  if (!t.done()) throw std::runtime_error("task did not finish");
  if constexpr (std::is_void_v<T>) {
    t.result();
  } else {
    return t.result();
  }
}

// "ok", or the code of the ApiException the task failed with.
template <class T>
std::string apiCodeOf(const async::Task<T>& t) {
  try {
    awaitOnQtLoop(t);
  } catch (const app::ApiException& e) {
    return e.code();
  }
  return "ok";
}

// Starts `service` quietly with the build's envelope key and a new certificate folder named after
// `tag` and this process; "" on success, else the reason.
inline std::string startForTest(DevService& service, const std::string& tag,
                                std::filesystem::path* caDir) {
  *caDir = std::filesystem::temp_directory_path() / (tag + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(*caDir);
  Options o;
  o.caFolder = caDir->string();
  o.keyFile = KORVIX_NODE_URL_KEY_PATH;
  o.quiet = true;
  return service.start(o);
}

}  // namespace korvix::devservice::testing
