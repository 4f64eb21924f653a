// For tests that talk to the stand-in service: the Qt loop driven until a task is done (real
// time, bounded), its ApiException code, the service started with a fresh certificate folder, the
// API request sender as the app composes it, and the API client over it on fake preferences.
#pragma once

#include <unistd.h>

#include <QCoreApplication>
#include <chrono>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <type_traits>

#include "app/async/task.h"
#include "app/business/api/api_types.h"
#include "app/business/api/korvix_http_client.h"
#include "app/business/engine/fake_engine_channel.h"
#include "app/business/engine/method_channel_korvix_engine.h"
#include "app/business/errors/errors.h"
#include "app/business/physical_http/api_request_sender.h"
#include "app/business/physical_http/post_stop_settle.h"
#include "app/business/physical_http/qt/qt_process_http_client.h"
#include "app/business/prefs/fake_preference_store.h"
#include "app/business/session/prefs_token_store.h"
#include "tools/devservice/devservice.h"

namespace korvix::devservice::testing {

// Makes the process's QCoreApplication named `name` unless there is one; it lives as long as the
// process.
inline void ensureCoreApplication(const char* name) {
  if (QCoreApplication::instance()) return;
  static int argc = 1;
  static std::string appName;
  appName = name;
  static char* argv[] = {appName.data(), nullptr};
  new QCoreApplication(argc, argv);
}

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
  } catch (const business::ApiException& e) {
    return e.code();
  }
  return "ok";
}

// Starts `service` quietly with the build's envelope key and a new certificate folder named after
// `tag` and this process (`generatedNodes` generated nodes when not 0); "" on success, else the
// reason.
inline std::string startForTest(DevService& service, const std::string& tag,
                                std::filesystem::path* caDir, std::size_t generatedNodes = 0) {
  *caDir = std::filesystem::temp_directory_path() / (tag + "-" + std::to_string(::getpid()));
  std::filesystem::create_directories(*caDir);
  Options o;
  o.caFolder = caDir->string();
  o.keyFile = KORVIX_NODE_URL_KEY_PATH;
  o.quiet = true;
  o.generatedNodes = generatedNodes;
  return service.start(o);
}

// The stand-in service of one test: started quietly when made (startError() says why it did not
// start), stopped and its certificate folder removed when it goes.
class StandInService {
 public:
  explicit StandInService(const std::string& tag, std::size_t generatedNodes = 0) {
    error_ = startForTest(service_, tag, &caDir_, generatedNodes);
  }
  ~StandInService() {
    service_.stop();
    std::error_code ec;
    std::filesystem::remove_all(caDir_, ec);
  }
  StandInService(const StandInService&) = delete;
  StandInService& operator=(const StandInService&) = delete;

  const std::string& startError() const { return error_; }
  DevService& service() { return service_; }
  const std::filesystem::path& caDir() const { return caDir_; }
  DevService* operator->() { return &service_; }

 private:
  std::filesystem::path caDir_;
  DevService service_;
  std::string error_;
};

// The API request sender as the app composes it while no tunnel can be up: the post-stop settle
// gate (switched on, as the connection controller does), the engine channel on which the
// plug-in answers {"bypass": true} and "Idle", and the app's own HTTP client, which trusts the
// service's authority as a non-release build does. Loop thread only; `executor` outlives it.
class AppSender {
 public:
  AppSender(async::Executor& executor, const DevService& service)
      : channel_(executor),
        engine_(std::make_shared<business::MethodChannelKorvixEngine>(&channel_, executor)) {
    using Reply = business::FakeEngineChannel::Reply;
    settle_.setEnabled(true);
    channel_.setDefault("directNetworkHttp",
                        Reply::success(toolkit::EncodableValue(toolkit::EncodableMap{
                            {toolkit::EncodableValue("bypass"), toolkit::EncodableValue(true)}})));
    channel_.setDefault("status", Reply::success(toolkit::EncodableValue("Idle")));
    trusted_ = business::trustExtraAuthority(service.caPath());
  }

  // Whether the service's authority was found and trusted.
  bool authorityTrusted() const { return trusted_; }
  business::RequestSender sender(std::shared_ptr<business::ApiTransportLabel> label) {
    return business::physicalApiSender(
        business::PhysicalNetwork{settle_, business::KorvixEngine(engine_),
                                  business::qtProcessHttpClients()},
        std::move(label));
  }
  business::FakeEngineChannel& channel() { return channel_; }
  business::WindowsPostStopSettle& settle() { return settle_; }

 private:
  business::FakeEngineChannel channel_;
  std::shared_ptr<business::MethodChannelKorvixEngine> engine_;
  business::WindowsPostStopSettle settle_;
  bool trusted_ = false;
};

// The app's API client on production settings over the stand-in service, as the app composes it:
// a fake preference file and store, the token store on it, the sender above and its transport
// label. `deps` brings what a test hooks in (the unauthorized callback, the diagnostics); the
// sender, the label and the rate limit are filled in here. Loop thread only; `executor` and
// `service` outlive it.
class ServiceClient {
 public:
  ServiceClient(async::Executor& executor, const DevService& service, const std::string& imei,
                const std::string& deviceName, business::KorvixHttpClient::Dependencies deps = {})
      : prefs(business::FakePreferenceStore::open(file).value()),
        store(*prefs, writes, business::KorvixApiEnv::prod),
        sender(executor, service),
        send(sender.sender(label)),
        client(config(service, imei, deviceName), store, withSender(std::move(deps), send, label)) {
  }
  ServiceClient(const ServiceClient&) = delete;
  ServiceClient& operator=(const ServiceClient&) = delete;

  business::FakePreferenceFile file;
  std::unique_ptr<business::FakePreferenceStore> prefs;
  business::MaintenanceWrites writes;
  business::PrefsTokenStore store;
  std::shared_ptr<business::ApiTransportLabel> label =
      std::make_shared<business::ApiTransportLabel>();
  AppSender sender;
  business::RequestSender send;
  business::KorvixHttpClient client;

 private:
  static business::KorvixApiConfig config(const DevService& service, const std::string& imei,
                                          const std::string& deviceName) {
    business::KorvixApiConfig c;
    c.imei = imei;
    c.appVersion = "1.0.0";
    c.deviceName = deviceName;
    c.baseUrl = service.baseUrl();
    return c;
  }
  static business::KorvixHttpClient::Dependencies withSender(
      business::KorvixHttpClient::Dependencies d, business::RequestSender send,
      std::shared_ptr<business::ApiTransportLabel> label) {
    d.sender = std::move(send);
    d.transportLabel = std::move(label);
    d.rateLimit =
        std::make_shared<business::ApiRateLimit>([] { return std::chrono::steady_clock::now(); });
    return d;
  }
};

}  // namespace korvix::devservice::testing
