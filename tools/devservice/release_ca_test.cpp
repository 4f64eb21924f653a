// The Qt sender as a release build compiles it: the stand-in's test authority is never trusted,
// whatever the settings say.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <chrono>
#include <cstdlib>
#include <filesystem>

#include "app/async/qt/qt_executor.h"
#include "app/business/api/qt/qt_request_sender.h"
#include "tools/devservice/devservice.h"

namespace korvix::devservice {
namespace {

TEST(ReleaseBuildSenderTest, NeverTrustsTheTestAuthority) {
  int argc = 1;
  char name[] = "app_api_release_ca_test";
  char* argv[] = {name, nullptr};
  QCoreApplication app(argc, argv);
  async::QtExecutor executor;
  // The process id in the name keeps parallel runs out of each other's CA folder.
  const auto dir =
      std::filesystem::temp_directory_path() / ("korvix-release-ca-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  devservice::DevService service;
  devservice::Options o;
  o.caFolder = dir.string();
  o.keyFile = KORVIX_NODE_URL_KEY_PATH;
  o.quiet = true;
  ASSERT_EQ(service.start(o), "");

  ::setenv("KORVIX_DEV_CA_FILE", service.caPath().c_str(), 1);
  EXPECT_FALSE(business::QtRequestSender::extraCaAllowed());
  EXPECT_EQ(business::QtRequestSender::extraCaFileFromEnvironment(), "");
  // The path is also given directly, so the refusal has to hold without the environment variable.
  business::QtRequestSender sender(business::QtRequestSender::Options{service.caPath()});
  EXPECT_FALSE(sender.extraCaLoaded());
  async::Task<business::ApiHttpResponse> t = sender.send(
      business::ApiHttpRequest{"GET", service.baseUrl() + "system/upgrade", {}, std::nullopt});
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // The request advances only while this thread handles Qt events; the deadline ends the test if
  // it never finishes.
  while (!t.done() && std::chrono::steady_clock::now() < deadline) {
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  }
  ASSERT_TRUE(t.done());
  EXPECT_TRUE(t.failed());
  // serveApi logs a request before checking it, so an empty log shows that the connection failed
  // before any HTTP request arrived, not that an error status came back.
  EXPECT_TRUE(service.requestLog().empty());
  ::unsetenv("KORVIX_DEV_CA_FILE");
  service.stop();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvix::devservice
