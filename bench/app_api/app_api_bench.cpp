// One API request ("system/upgrade") through KorvixHttpClient and the Qt sender to the stand-in
// service over HTTPS on loopback, against curl asking the same URL with the same headers: one
// curl process making 20 requests over one connection (as the Qt client keeps its connection),
// and one curl process per request.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/async/qt/qt_executor.h"
#include "app/business/api/korvix_http_client.h"
#include "app/business/api/qt/qt_request_sender.h"
#include "app/business/models/account_models.h"
#include "app/business/prefs/fake_preference_store.h"
#include "app/business/session/prefs_token_store.h"
#include "bench/common/ratio_reporter.h"
#include "tools/devservice/devservice.h"

// POSIX leaves the declaration of this variable to the program; posix_spawnp needs it to hand the
// environment on to curl.
extern char** environ;

namespace {

using namespace korvix;
using namespace korvix::business;

// Requests per curl process in the keep-alive case. The time of that benchmark is divided by it to
// get the time of one request.
constexpr int kCurlBatch = 20;

// What the benchmarks share, built once in main. Later members depend on earlier ones: the token
// store works on prefs and writes, and the client on the store and the sender. Keep the
// declaration order, since destruction runs in reverse.
struct World {
  devservice::DevService service;
  std::unique_ptr<async::QtExecutor> executor;
  FakePreferenceFile file;
  std::unique_ptr<FakePreferenceStore> prefs;
  MaintenanceWrites writes;
  std::unique_ptr<PrefsTokenStore> store;
  std::unique_ptr<QtRequestSender> sender;
  std::unique_ptr<KorvixHttpClient> client;
  std::string url;
  ApiHttpHeaders headers;
};
// Benchmark functions receive only their state, so they reach the shared objects through this
// pointer; main sets it before running them.
World* world = nullptr;

// Runs the Qt event loop on the calling thread until the task is done, because the network replies
// arrive there as events. Waiting for more events sleeps instead of polling in a busy loop.
template <class T>
T await(const async::Task<T>& t) {
  while (!t.done()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 20);
  return t.result();
}

void BM_ClientQtSender(benchmark::State& state) {
  for (auto _ : state) {
    auto data = await(world->client->getData("system/upgrade"));
    benchmark::DoNotOptimize(data);
  }
}

bool runCurl(int requests) {
  // With --fail an HTTP error status becomes a nonzero exit code, which the check at the end
  // relies on. The CA file lets curl accept the local service's certificate.
  std::vector<std::string> args = {"curl", "-s", "--fail", "--cacert", world->service.caPath()};
  for (const auto& [name, value] : world->headers) {
    args.push_back("-H");
    args.push_back(name + ": " + value);
  }
  // curl pairs each -o with one URL, so the option is repeated: 20 requests add 60 arguments.
  for (int i = 0; i < requests; ++i) {
    args.push_back("-o");
    args.push_back("/dev/null");
    args.push_back(world->url);
  }
  std::vector<char*> argv;
  // These pointers refer into the strings of args, so args must not grow after this point.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // The call returns an error number, with zero for success, and looks curl up on the PATH.
  if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) return false;
  int status = 0;
  waitpid(pid, &status, 0);
  // The exit code means something only after a normal exit; a curl ended by a signal counts as
  // failed.
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// One iteration covers the whole batch, so the time reported for it is not that of a single
// request.
void BM_CurlKeepAlive(benchmark::State& state) {
  for (auto _ : state) {
    if (!runCurl(kCurlBatch)) state.SkipWithError("curl failed");
  }
}

// Each iteration pays for a process start and a new TLS connection as well as for the request.
void BM_CurlOneShot(benchmark::State& state) {
  for (auto _ : state) {
    if (!runCurl(1)) state.SkipWithError("curl failed");
  }
}

BENCHMARK(BM_ClientQtSender)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CurlKeepAlive)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CurlOneShot)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  // Removes the flags it knows from argv, so that what remains can be reported as unrecognized.
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  QCoreApplication app(argc, argv);
  World w;
  world = &w;
  // The process id keeps the folders of benchmarks running at the same time apart.
  const auto caDir =
      std::filesystem::temp_directory_path() / ("korvix-bench-ca-" + std::to_string(::getpid()));
  std::filesystem::create_directories(caDir);
  devservice::Options o;
  o.caFolder = caDir.string();
  o.keyFile = KORVIX_NODE_URL_KEY_PATH;
  o.quiet = true;
  // start returns an error text; empty means the service is up.
  if (std::string e = w.service.start(o); !e.empty()) {
    std::fprintf(stderr, "devservice: %s\n", e.c_str());
    return 1;
  }
  w.executor = std::make_unique<async::QtExecutor>();
  w.prefs = FakePreferenceStore::open(w.file).value();
  w.store = std::make_unique<PrefsTokenStore>(*w.prefs, w.writes, KorvixApiEnv::prod);
  w.sender = std::make_unique<QtRequestSender>(QtRequestSender::Options{w.service.caPath()});
  KorvixApiConfig config;
  config.imei = "kx-bench";
  config.appVersion = "1.0.0";
  config.deviceName = "bench";
  config.baseUrl = w.service.baseUrl();
  KorvixHttpClient::Dependencies d;
  auto label = std::make_shared<ApiTransportLabel>();
  d.sender = w.sender->sender(label);
  d.transportLabel = label;
  w.client = std::make_unique<KorvixHttpClient>(config, *w.store, std::move(d));
  // The answer to this request carries the token. It is committed to the store before anything is
  // measured, and the headers built for curl below use the same token.
  auto init = await(w.client->getData("device/init"));
  const std::string token = DeviceInitResult::fromJson(*init).userInfo.token;
  auto& tx = SessionTransactions::of(*w.store);
  await(tx.commit(*w.store, tx.capture(), token));
  w.url = w.client->uri("system/upgrade", std::nullopt);
  w.headers = w.client->headers(token, "unknown");

  korvix::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double client = reporter.time("BM_ClientQtSender");
  // A batch that takes 4000 µs counts as 200 µs per request; a client time of 300 µs then gives a
  // ratio of 1.50.
  const double keepAlive = reporter.time("BM_CurlKeepAlive") / kCurlBatch;
  const double oneShot = reporter.time("BM_CurlOneShot");
  // Without a positive time for both sides the ratio is left out, which also avoids dividing by
  // zero.
  if (client > 0 && keepAlive > 0) {
    std::printf("ratio BM_ClientQtSender / curl per request on one connection = %.2f\n",
                client / keepAlive);
  }
  if (client > 0 && oneShot > 0) {
    std::printf("ratio BM_ClientQtSender / curl process per request = %.2f\n", client / oneShot);
  }
  benchmark::Shutdown();
  // Taken down from the user to the used: the client holds a function from the sender, the service
  // stops once both are gone, and the folder it was given goes last.
  w.client.reset();
  w.sender.reset();
  w.executor.reset();
  w.service.stop();
  std::filesystem::remove_all(caDir);
  return 0;
}
