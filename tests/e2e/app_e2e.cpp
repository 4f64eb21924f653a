// The app's end-to-end checks, run by app_e2e.sh inside its lab as the host program "Korvix"
// beside the engine plug-in, the helper and the stand-in core: the plug-in is registered on a
// toolkit messenger as the host program does, and everything above it is the app's own code
// against the stand-in service.
//
//   Korvix controller|ui|routing --service URL --prefs DIR --record FILE --shots DIR
//
// controller: a connect and a disconnect through the container's connection controller.
// ui:         the same from the home page's connect button of the app started on a QML engine.
// routing:    the user's rules as the routing rules page stores them reach the helper's "start"
//             line and the core's configuration, in rule mode and in global mode.
// enginedeath: connected from the home page, the helper is killed; the page must leave
//             connected with the engine's error, and the recovery must leave the lab's routes
//             as they were.
// damagedjournal: a recovery record left cut short; a tap on Connect says so, Reset network from
//             the drawer sets it aside, and the next tap connects.
// orphan-crash, orphan-restart: connected, then the program ends with no teardown; started
//             again, the page shows the tunnel the helper still runs as connected.
// connectbench: the figures of the click -> connected benchmark (bench/app_connect_lab), one
//             "BENCH" line per round: the home page's click to its first connected frame, and
//             beside it the plug-in's prepare + start of a loopback link and one request to the
//             service.
//
// Each check prints "PASS <name>" or "FAIL <name>: <why>"; the exit status is 1 when any failed.
// Nothing printed holds a share link: of the start lines and the core's configuration only the
// routing fields are shown.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTest>
#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/async/qt/qt_executor.h"
#include "app/business/api/korvix_http_client.h"
#include "app/business/device/device_identity.h"
#include "app/business/engine/method_channel_korvix_engine.h"
#include "app/business/physical_http/qt/qt_process_http_client.h"
#include "app/business/prefs/json_file_preference_store.h"
#include "app/business/prefs/maintenance_writes.h"
#include "app/business/routing/proxy_mode_store.h"
#include "app/business/routing/routing_rules_store.h"
#include "app/root/providers/api_sender.h"
#include "app/root/providers/app_providers.h"
#include "app/root/startup/app_entry.h"
#include "app/root/stages/cold_start.h"
#include "app/screens/testing/visible_item.h"
#include "engine_plugin/core/plugin_export.h"
#include "korvix/platform/secret_store.h"
#include "support/json/json.h"
#include "toolkit/qt/qt_window_messages.h"
#include "toolkit/view_controller.h"

namespace korvix::e2e {
namespace {

using json::Tree;
using shell::ShellConnectionPhase;

constexpr int kConnectTimeoutMs = 90'000;
constexpr int kStepTimeoutMs = 30'000;

int failures = 0;
void pass(const std::string& name) { std::printf("PASS %s\n", name.c_str()); }
void fail(const std::string& name, const std::string& why) {
  ++failures;
  std::printf("FAIL %s: %s\n", name.c_str(), why.c_str());
}
void check(bool ok, const std::string& name, const std::string& why) {
  if (ok) {
    pass(name);
  } else {
    fail(name, why);
  }
}

struct Args {
  std::string mode;
  std::string service;  // the API's base URL, "https://127.0.0.1:<port>/v1/"
  std::string prefs;
  std::string record;
  std::string shots;
};

std::optional<Args> parseArgs(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Args a;
  a.mode = argv[1];
  std::map<std::string, std::string*> flags{{"--service", &a.service},
                                            {"--prefs", &a.prefs},
                                            {"--record", &a.record},
                                            {"--shots", &a.shots}};
  for (int i = 2; i + 1 < argc; i += 2) {
    auto it = flags.find(argv[i]);
    if (it == flags.end()) return std::nullopt;
    *it->second = argv[i + 1];
  }
  if (a.service.empty() || a.prefs.empty()) return std::nullopt;
  return a;
}

template <class T>
bool await(const async::Task<T>& task, int timeoutMs) {
  return QTest::qWaitFor([&task] { return task.done(); }, timeoutMs);
}

std::string errorText(std::exception_ptr e) {
  try {
    if (e) std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
  }
  return "unknown error";
}

// The stand-in service's authority, from the file the lab names, trusted for the app's own
// client (as the app does outside release builds) and for the admin requests below.
void trustLabAuthority() {
  const QList<QSslCertificate> ca =
      QSslCertificate::fromPath(qEnvironmentVariable("KORVIX_DEV_CA_FILE"), QSsl::Pem);
  QSslConfiguration config = QSslConfiguration::defaultConfiguration();
  config.addCaCertificates(ca);
  QSslConfiguration::setDefaultConfiguration(config);
}

// The host's side of the plug-in: a view controller over Qt window messages with the engine
// plug-in registered, as the host program's window does it.
class LabHost {
 public:
  LabHost() : messages_(std::make_shared<toolkit::QtWindowMessages>()) {
    controller_ = std::make_unique<toolkit::ViewController>(&target_, messages_);
    messages_->AttachWindow(&target_,
                            [this](toolkit::WindowHandle w, uint32_t m, uint64_t wp,
                                   int64_t lp) -> std::optional<int64_t> {
                              if (!controller_) return std::nullopt;
                              return controller_->HandleTopLevelWindowProc(w, m, wp, lp);
                            });
    KorvixEnginePluginCApiRegisterWithRegistrar(
        controller_->GetRegistrarHandleForPlugin("KorvixEnginePluginCApi"));
  }
  ~LabHost() { controller_.reset(); }
  toolkit::BinaryMessenger* messenger() { return controller_->engine_messenger(); }

 private:
  QObject target_;
  std::shared_ptr<toolkit::QtWindowMessages> messages_;
  std::unique_ptr<toolkit::ViewController> controller_;
};

// The helper's state as it answers "status" through the plug-in; "error: ..." when the plug-in
// could not ask it.
std::string helperState(business::MethodChannelKorvixEngine& engine) {
  async::Task<std::string> status = engine.status();
  if (!await(status, kStepTimeoutMs)) return "error: no answer";
  if (status.failed()) return "error: " + errorText(status.error());
  return status.result();
}

// Waits, the loop running, until the helper reports `state` and `also` holds; one status call
// at a time.
bool waitForHelper(business::MethodChannelKorvixEngine& engine, const std::string& state,
                   const std::function<bool()>& also, int timeoutMs, std::string* last) {
  std::optional<async::Task<std::string>> pending;
  return QTest::qWaitFor(
      [&] {
        if (pending && pending->done()) {
          *last = pending->failed() ? "error: " + errorText(pending->error()) : pending->result();
          pending.reset();
          if (*last == state && also()) return true;
        }
        if (!pending) pending = engine.status();
        return false;
      },
      timeoutMs);
}

// The paths of the stand-in service's request log, in order ("node/connect", ...).
std::optional<std::vector<std::string>> serviceLog(const std::string& baseUrl) {
  const QString origin = QString::fromStdString(baseUrl).section(QStringLiteral("/v1/"), 0, 0);
  QNetworkAccessManager manager;
  QNetworkRequest request(QUrl(origin + QStringLiteral("/admin/log")));
  request.setTransferTimeout(kStepTimeoutMs);
  QNetworkReply* reply = manager.get(request);
  QEventLoop loop;
  QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
  if (!reply->isFinished()) loop.exec();
  const QByteArray body = reply->readAll();
  if (reply->error() != QNetworkReply::NoError) return std::nullopt;
  Result<Tree> entries = json::Parse(body.toStdString());
  if (!entries.ok() || !entries->is_array()) return std::nullopt;
  std::vector<std::string> paths;
  for (const Tree& e : *entries) paths.push_back(e.value("path", ""));
  return paths;
}

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (const std::string& s : v) out += (out.empty() ? "" : " ") + s;
  return out;
}

// The service's node session: one node/connect for the attempt and, once the background end of
// the session has gone out, one node/disconnect after it.
void checkNodeSession(const std::string& baseUrl) {
  std::vector<std::string> paths;
  auto where = [&paths](std::string_view name) {
    std::vector<size_t> at;
    for (size_t i = 0; i < paths.size(); ++i) {
      if (paths[i].ends_with(name)) at.push_back(i);
    }
    return at;
  };
  const bool seen = QTest::qWaitFor(
      [&] {
        std::optional<std::vector<std::string>> log = serviceLog(baseUrl);
        if (log) paths = std::move(*log);
        return !where("node/disconnect").empty();
      },
      kStepTimeoutMs);
  const std::vector<size_t> connects = where("node/connect");
  const std::vector<size_t> disconnects = where("node/disconnect");
  check(seen && connects.size() == 1 && disconnects.size() == 1 && connects[0] < disconnects[0],
        "the service saw one node/connect and then one node/disconnect",
        "log=[" + joined(paths) + "]");
}

// ------------------------------------------------------------------------ the container

// The container as the app's root builds it, after the cold start against the service.
class Container {
 public:
  Container(async::QtExecutor& loop, toolkit::BinaryMessenger* messenger, const Args& args)
      : loop_(loop),
        args_(args),
        engine_(std::make_shared<business::MethodChannelKorvixEngine>(messenger, loop)) {}

  ~Container() {
    providers_.reset();
    engine_.reset();
  }

  bool openPreferences() {
    QDir().mkpath(QString::fromStdString(args_.prefs));
    auto opened = business::JsonFilePreferenceStore::open(args_.prefs);
    if (!opened.ok()) return false;
    prefs_ =
        startup::OpenedPreferences{std::shared_ptr<business::PreferenceStore>(std::move(*opened)),
                                   std::make_shared<business::MaintenanceWrites>()};
    return true;
  }
  startup::OpenedPreferences& preferences() { return prefs_; }

  // The cold start (a guest device session), then the container over its outcome.
  bool start() {
    secrets_ = platform::OpenSecretStore("Korvix");
    const business::ShellApiEnvironment env = business::resolveShellApiEnvironment("3.0.3");
    const std::string deviceId = "kx-0e2e0001";
    auto label = std::make_shared<business::ApiTransportLabel>();
    startup::ColdStartDeps c;
    c.sender = providers::physicalApiSender(
        business::PhysicalNetwork{settle_, business::KorvixEngine(engine_),
                                  business::qtProcessHttpClients()},
        label);
    c.transportLabel = label;
    c.rateLimit = rateLimit_;
    c.systemLocales = {{"en", "", "US"}};
    c.baseUrl = args_.service;
    c.secrets = secrets_;
    async::Task<startup::FirstSessionState> cold =
        startup::bootstrapGuestBeforeRunApp(env, deviceId, prefs_, std::move(c));
    if (!await(cold, kStepTimeoutMs) || cold.failed()) return false;
    startup::FirstSessionState first = cold.result();
    if (!first.session || !first.selected) return false;
    nodeKey_ = first.selected->key;

    providers::ProviderPlatform platform{loop_};
    platform.engine = engine_;
    platform.processClients = business::qtProcessHttpClients();
    platform.systemLocales = {{"en", "", "US"}};
    platform.secrets = secrets_;
    platform.settle = settle_;
    platform.rateLimit = rateLimit_;
    platform.baseUrl = args_.service;
    providers_ = std::make_unique<providers::AppProviders>(
        std::move(platform), startup::StartOverrides{prefs_, deviceId, env, std::move(first)});
    return true;
  }

  // One request to the service through the app's sender, as every API request goes: the HTTP
  // status it got (0: none) and the transport that carried it.
  int serviceStatus(std::string* transport) {
    auto label = std::make_shared<business::ApiTransportLabel>();
    business::RequestSender send = providers::physicalApiSender(
        business::PhysicalNetwork{settle_, business::KorvixEngine(engine_),
                                  business::qtProcessHttpClients()},
        label);
    async::Task<business::ApiHttpResponse> sent =
        send(business::ApiHttpRequest{"GET", args_.service + "system/upgrade", {}, std::nullopt});
    const bool done = await(sent, kStepTimeoutMs) && !sent.failed();
    *transport = label->text();
    return done ? sent.result().statusCode : 0;
  }

  providers::AppProviders& providers() { return *providers_; }
  business::MethodChannelKorvixEngine& engine() { return *engine_; }
  const std::string& nodeKey() const { return nodeKey_; }

  // Connects the selected node; true when the controller's record says connected.
  bool connect(std::string* why) {
    shell::ShellConnectionController& c = providers_->connectionController();
    async::Task<void> run = c.connect(nodeKey_);
    if (!await(run, kConnectTimeoutMs)) {
      *why = "the connect did not end";
      return false;
    }
    *why = "phase=" + std::to_string(static_cast<int>(c.record().phase)) +
           " error=" + c.record().errorCode.value_or("");
    return c.record().phase == ShellConnectionPhase::connected &&
           c.record().activeNodeKey == nodeKey_;
  }
  bool disconnect(std::string* why) {
    shell::ShellConnectionController& c = providers_->connectionController();
    async::Task<void> run = c.disconnect();
    if (!await(run, kConnectTimeoutMs)) {
      *why = "the disconnect did not end";
      return false;
    }
    *why = "phase=" + std::to_string(static_cast<int>(c.record().phase)) +
           " error=" + c.record().errorCode.value_or("");
    return c.record().phase == ShellConnectionPhase::idle;
  }

 private:
  async::QtExecutor& loop_;
  const Args& args_;
  std::shared_ptr<business::MethodChannelKorvixEngine> engine_;
  business::WindowsPostStopSettle settle_;
  std::shared_ptr<business::ApiRateLimit> rateLimit_ =
      std::make_shared<business::ApiRateLimit>([] { return std::chrono::steady_clock::now(); });
  std::shared_ptr<platform::SecretStore> secrets_;
  startup::OpenedPreferences prefs_;
  std::string nodeKey_;
  std::unique_ptr<providers::AppProviders> providers_;
};

// The lab's own tunnel adapters ("Korvix-" and the journal id), as the lab's sysfs lists them.
qsizetype ownAdapters() {
  return QDir(QStringLiteral("/sys/class/net"))
      .entryList({QStringLiteral("Korvix-*")}, QDir::AllEntries | QDir::System)
      .size();
}

void runController(async::QtExecutor& loop, LabHost& host, const Args& args) {
  Container box(loop, host.messenger(), args);
  if (!box.openPreferences() || !box.start()) {
    fail("the cold start opens a guest session with a selected node", "no session");
    return;
  }
  std::string why;
  check(box.connect(&why), "connect ends in the connected phase on the selected node", why);
  std::string state = helperState(box.engine());
  check(state == "Running", "the helper answers status with Running", state);
  check(ownAdapters() == 1, "the helper's tunnel adapter is up",
        std::to_string(ownAdapters()) + " adapters");
  // While the tunnel is up the plug-in carries API requests over the physical path; it trusts
  // the stand-in's authority as the app's own client does, and reaches it on loopback.
  std::string transport;
  const int status = box.serviceStatus(&transport);
  check(status == 400 && transport == "physical",
        "while connected the service answers over the plug-in's physical path",
        "status=" + std::to_string(status) + " transport=" + transport);
  check(box.disconnect(&why), "disconnect ends in the idle phase", why);
  state = helperState(box.engine());
  check(state == "Idle", "the helper answers status with Idle", state);
  check(ownAdapters() == 0, "the helper's tunnel adapter is gone",
        std::to_string(ownAdapters()) + " adapters");
  checkNodeSession(args.service);
}

// ------------------------------------------------------------------------ routing rules

// Copies of the command lines the plug-in sends to the helper, read off the lab's loopback while
// it runs (the lab's own network namespace; the program runs there as root). Each line is one
// TCP segment on loopback. The lines hold the share link: they stay in memory.
class LoopbackTap {
 public:
  LoopbackTap() {
    fd_ = ::socket(AF_PACKET, SOCK_DGRAM, htons(ETH_P_ALL));
    if (fd_ < 0) return;
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_ALL);
    at.sll_ifindex = static_cast<int>(::if_nametoindex("lo"));
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
      ::close(fd_);
      fd_ = -1;
      return;
    }
    reader_ = std::thread([this] { read(); });
  }
  ~LoopbackTap() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  bool open() const { return fd_ >= 0; }

  // The last "start" command line seen, parsed; none when there was none.
  std::optional<Tree> lastStart() const {
    std::lock_guard<std::mutex> hold(mu_);
    for (auto it = lines_.rbegin(); it != lines_.rend(); ++it) {
      Result<Tree> line = json::Parse(*it);
      if (line.ok() && line->is_object() && line->value("cmd", "") == "start") return *line;
    }
    return std::nullopt;
  }

 private:
  void read() {
    std::vector<unsigned char> b(1 << 17);
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      sockaddr_ll from{};
      socklen_t size = sizeof from;
      const ssize_t n =
          ::recvfrom(fd_, b.data(), b.size(), 0, reinterpret_cast<sockaddr*>(&from), &size);
      // Loopback shows each packet twice: sent and received.
      if (n < 20 || from.sll_pkttype == PACKET_OUTGOING) continue;
      if ((b[0] >> 4) != 4 || b[9] != IPPROTO_TCP) continue;
      const size_t ip = (b[0] & 0x0f) * 4u;
      const size_t total = std::min<size_t>((b[2] << 8) | b[3], static_cast<size_t>(n));
      if (ip + 20 > total) continue;
      const size_t payload = ip + (b[ip + 12] >> 4) * 4u;
      if (payload >= total) continue;
      std::string text(reinterpret_cast<const char*>(b.data() + payload), total - payload);
      if (!text.starts_with("{\"cmd\":")) continue;
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      std::lock_guard<std::mutex> hold(mu_);
      lines_.push_back(std::move(text));
    }
  }

  int fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

// The last configuration the core was run with (FAKECORE_RECORD), parsed; none when absent.
std::optional<Tree> lastRunConfiguration(const std::string& recordFile) {
  std::ifstream in(recordFile);
  std::string line;
  std::optional<Tree> config;
  while (std::getline(in, line)) {
    Result<Tree> entry = json::Parse(line);
    if (!entry.ok() || entry->value("mode", "") != "run") continue;
    Result<Tree> c = json::Parse(entry->value("config", ""));
    if (c.ok()) config = std::move(*c);
  }
  return config;
}

// Where the rule list holds `wanted` as one run, in order; -1 when it does not.
int runAt(const Tree& rules, const std::vector<Tree>& wanted) {
  for (size_t i = 0; i + wanted.size() <= rules.size(); ++i) {
    bool all = true;
    for (size_t k = 0; k < wanted.size() && all; ++k) all = rules[i + k] == wanted[k];
    if (all) return static_cast<int>(i);
  }
  return -1;
}

bool isChinaDirect(const Tree& rule) {
  if (rule.value("outboundTag", "") != "direct") return false;
  return rule.value("domain", Tree::array()) == Tree::array({"geosite:cn"}) ||
         rule.value("ip", Tree::array()) == Tree::array({"geoip:cn"});
}

// A summary of the rule list that names no node: outbound tags and match keys only.
std::string summary(const Tree& rules) {
  std::string out;
  for (const Tree& r : rules) {
    std::string keys;
    for (const auto& [k, v] : r.items()) {
      if (k != "type" && k != "outboundTag") keys += k + (v.is_array() ? "=" + v.dump() : "");
    }
    out += "[" + keys + "->" + r.value("outboundTag", "") + "]";
  }
  return out;
}

void runRouting(async::QtExecutor& loop, LabHost& host, const Args& args) {
  Container box(loop, host.messenger(), args);
  if (!box.openPreferences()) {
    fail("the preference store opens", args.prefs);
    return;
  }
  // The user's list as the routing rules page stores it: every match kind and outbound, one
  // rule switched off and one with a blank target, which the engine never sees.
  using business::RuleMode;
  using business::RuleOutbound;
  std::vector<business::RoutingRule> rules{
      {"r1", "exact", true, RuleMode::domainExact, "  example.org ", RuleOutbound::proxy},
      {"r2", std::nullopt, true, RuleMode::domainSuffix, "example.net", RuleOutbound::direct},
      {"r3", std::nullopt, false, RuleMode::domainExact, "off.example", RuleOutbound::block},
      {"r4", std::nullopt, true, RuleMode::ipCidr, "198.51.100.0/24", RuleOutbound::block},
      {"r5", std::nullopt, true, RuleMode::domainExact, "   ", RuleOutbound::proxy},
      {"r6", std::nullopt, true, RuleMode::processName, "curl", RuleOutbound::direct},
  };
  // Their engine forms, as the helper must receive them: the enabled rules with a target, in the
  // user's order, the target trimmed.
  const std::vector<std::string> engineForms{
      R"({"type":"field","domain":["full:example.org"],"outboundTag":"proxy"})",
      R"({"type":"field","domain":["domain:example.net"],"outboundTag":"direct"})",
      R"({"type":"field","ip":["198.51.100.0/24"],"outboundTag":"block"})",
      R"({"type":"field","process":["curl"],"outboundTag":"direct"})",
  };
  std::vector<Tree> expected;
  for (const std::string& f : engineForms) expected.push_back(*json::Parse(f));
  business::PreferenceStore& prefs = *box.preferences().store;
  business::MaintenanceWrites& writes = *box.preferences().writes;
  business::RoutingRulesStore store(prefs, writes);
  business::ProxyModeStore mode(prefs, writes);
  async::Task<void> stored = store.write(rules);
  async::Task<void> ruleMode = mode.write(business::ProxyModeUi::rule);
  if (!await(stored, kStepTimeoutMs) || stored.failed() || !await(ruleMode, kStepTimeoutMs) ||
      ruleMode.failed()) {
    fail("the rules and the rule mode are stored", "write failed");
    return;
  }
  if (!box.start()) {
    fail("the cold start opens a guest session with a selected node", "no session");
    return;
  }

  LoopbackTap tap;
  if (!tap.open()) fail("the lab's loopback can be read", std::strerror(errno));
  struct Case {
    const char* name;
    business::ProxyModeUi mode;
    const char* routingMode;  // in the helper's "start" line
  };
  for (const Case& c : {Case{"rule mode", business::ProxyModeUi::rule, "rule"},
                        Case{"global mode", business::ProxyModeUi::global, "global"}}) {
    const std::string n = c.name;
    async::Task<void> set = mode.write(c.mode);
    await(set, kStepTimeoutMs);
    std::string why;
    if (!box.connect(&why)) {
      fail(n + ": connect", why);
      continue;
    }
    // What the helper was asked: the mode and the rule texts exactly as the app made them.
    const std::optional<Tree> start = tap.lastStart();
    const Tree sentRules = start ? start->value("routingRules", Tree()) : Tree();
    const std::string sentMode = start ? start->value("routingMode", "(none)") : "(no line)";
    check(sentMode == c.routingMode && sentRules == Tree(engineForms),
          n + ": the helper's start line carries the mode and the rules' engine forms",
          "routingMode=" + sentMode + " routingRules=" + sentRules.dump());

    // What the helper made of it: the core's configuration.
    std::optional<Tree> config = lastRunConfiguration(args.record);
    const Tree routingRules =
        config ? config->value("routing", Tree::object()).value("rules", Tree::array())
               : Tree::array();
    const int at = runAt(routingRules, expected);
    int firstChina = -1;
    for (size_t i = 0; i < routingRules.size() && firstChina < 0; ++i) {
      if (isChinaDirect(routingRules[i])) firstChina = static_cast<int>(i);
    }
    const std::string shown = config ? summary(routingRules) : "no run configuration";
    if (c.mode == business::ProxyModeUi::rule) {
      // The user's rules, in their order, right before the China-direct rules.
      check(at >= 0 && firstChina == at + static_cast<int>(expected.size()),
            n + ": the core's rules hold the user's rules right before the China-direct rules",
            shown);
    } else {
      // Global mode keeps the user's rules and drops the China-direct ones; the user's rules sit
      // right before the catch-all rule.
      check(at >= 0 && firstChina < 0 && at + expected.size() + 1 == routingRules.size(),
            n + ": the core's rules hold the user's rules before the catch-all, no China-direct",
            shown);
    }
    if (!box.disconnect(&why)) fail(n + ": disconnect", why);
  }
}

// ------------------------------------------------------------------------ the window

using screens::testing::findVisible;

bool clickItem(QQuickWindow* w, QQuickItem* item) {
  if (!item) return false;
  const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
  QTest::mouseClick(w, Qt::LeftButton, {}, centre.toPoint());
  return true;
}

// The app started on a QML engine as the host program starts it, with its home page up. The
// app and its engine go before the plug-in's host, as in the host program.
struct HomeWindow {
  std::unique_ptr<QQmlEngine> engine;
  std::unique_ptr<app::AppInstance> instance;
  QQuickWindow* window = nullptr;
  QQuickItem* button = nullptr;
  QQuickItem* status = nullptr;

  ~HomeWindow() {
    instance.reset();
    engine.reset();
  }
  QString picture() const { return button->property("picture").toString(); }
  std::string statusText() const {
    return status ? status->property("text").toString().toStdString() : "";
  }
};

// False (with the failure printed) when the home page does not come up; with `needStatus` it
// waits for the status line too, which shows once the session allows connecting.
bool openHomePage(LabHost& host, const Args& args, HomeWindow& home, bool needStatus = true,
                  std::function<void(int)> exitProcess = {}) {
  QDir().mkpath(QString::fromStdString(args.prefs));
  {
    std::ofstream prefs(args.prefs + "/preferences.json");
    // The lab may name another language and theme (KORVIX_E2E_PREFS, the preferences' JSON).
    const char* chosen = std::getenv("KORVIX_E2E_PREFS");
    prefs << (chosen && *chosen ? chosen : R"({"locale":"en","theme_mode":"dark"})");
  }
  home.engine = std::make_unique<QQmlEngine>();
  app::AppStartOptions options;
  options.preferencesFolder = args.prefs;
  options.systemLocales = std::vector<l10n::SystemLocale>{{"en", "", "US"}};
  options.apiBaseUrl = args.service;
  options.exitProcess = std::move(exitProcess);
  home.instance =
      app::StartApp(*home.engine, app::AppHostContext{host.messenger(), {}}, std::move(options));
  home.window = home.instance ? home.instance->rootWindow() : nullptr;
  if (!home.window) {
    fail("the app starts", "no window");
    return false;
  }
  home.window->show();
  // The status line under the button shows once the session allows connecting.
  const bool ready = QTest::qWaitFor(
      [&] {
        home.button = findVisible(home.window->contentItem(), QStringLiteral("home_connect"));
        home.status =
            findVisible(home.window->contentItem(), QStringLiteral("home_connect_status"));
        return home.button && (home.status || !needStatus);
      },
      // Without an answer from the service the start waits for the API client's time-out.
      needStatus ? kStepTimeoutMs : kConnectTimeoutMs);
  check(ready, "the home page shows the connect button", "no home page");
  return ready;
}

// A click on the connect button; true once the helper runs the tunnel and the page says so.
bool connectFromHome(business::MethodChannelKorvixEngine& probe, HomeWindow& home,
                     std::string* last) {
  clickItem(home.window, home.button);
  const bool running = waitForHelper(
      probe, "Running", [&] { return home.picture() == "connected"; }, kConnectTimeoutMs, last);
  check(running, "a click on home_connect runs the tunnel and the page shows connected",
        "helper=" + *last + " status=" + home.statusText());
  return running;
}

void runUi(async::QtExecutor& loop, LabHost& host, const Args& args) {
  business::MethodChannelKorvixEngine probe(host.messenger(), loop);
  HomeWindow home;
  if (!openHomePage(host, args, home)) return;
  QQuickWindow* w = home.window;
  QQuickItem* button = home.button;
  auto picture = [&] { return home.picture(); };
  auto statusText = [&] { return home.statusText(); };

  std::string last;
  const bool running = connectFromHome(probe, home, &last);
  if (running) {
    const QString dir = QString::fromStdString(args.shots);
    QDir().mkpath(dir);
    const QString file = dir + QStringLiteral("/app_e2e_home_connected.png");
    check(w->grabWindow().save(file), "the connected home page is saved as a screenshot",
          file.toStdString());
  }
  clickItem(w, button);
  const bool idle = waitForHelper(
      probe, "Idle", [&] { return picture() == "default"; }, kConnectTimeoutMs, &last);
  check(idle, "a second click stops the tunnel and the page shows disconnected",
        "helper=" + last + " status=" + statusText());
  checkNodeSession(args.service);
}

// ------------------------------------------------------------------------ the connect benchmark

// Runs the loop (never sleeping on it, so the app's own work is not delayed) until `done` holds
// or `timeoutMs` passes; `done` is checked after every event the loop handles and every ms.
bool spinUntil(const std::function<bool()>& done, int timeoutMs) {
  QEventLoop events;
  QTimer tick;
  tick.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tick, &QTimer::timeout, [&] {
    if (done()) events.quit();
  });
  tick.start(1);
  QTimer::singleShot(timeoutMs, &events, &QEventLoop::quit);
  if (!done()) events.exec();
  return done();
}

template <class T>
bool settled(const async::Task<T>& task, int timeoutMs) {
  return spinUntil([&task] { return task.done(); }, timeoutMs) && !task.failed();
}

// The plug-in's prepare and start of a loopback link, in ms, then its stop; like the app's
// disconnect, the stop leaves the helper running, so only the first prepare launches it.
std::optional<double> helperPrepareStart(business::MethodChannelKorvixEngine& engine, int round) {
  const std::string op = "bench-" + std::to_string(round);
  QElapsedTimer clock;
  clock.start();
  async::Task<void> prepared = engine.prepare();
  if (!settled(prepared, kConnectTimeoutMs)) return std::nullopt;
  async::Task<void> started = engine.start(
      op, engine_wire::RoutingMode::rule, {},
      "vless://123e4567-e89b-12d3-a456-426614174000@127.0.0.1:443?type=tcp&security=none#n");
  if (!settled(started, kConnectTimeoutMs)) return std::nullopt;
  const double ms = clock.nsecsElapsed() / 1e6;
  async::Task<void> stopped = engine.stop(op, false);
  if (!settled(stopped, kConnectTimeoutMs)) return std::nullopt;
  return ms;
}

// One request to the stand-in service as a fresh client makes it (connection and TLS included).
std::optional<double> serviceRoundTrip(const std::string& baseUrl) {
  const QString origin = QString::fromStdString(baseUrl).section(QStringLiteral("/v1/"), 0, 0);
  QNetworkAccessManager manager;
  QElapsedTimer clock;
  clock.start();
  QNetworkReply* reply = manager.get(QNetworkRequest(QUrl(origin + QStringLiteral("/admin/log"))));
  const bool done = spinUntil([reply] { return reply->isFinished(); }, kStepTimeoutMs);
  const double ms = clock.nsecsElapsed() / 1e6;
  const bool ok = done && reply->error() == QNetworkReply::NoError;
  reply->deleteLater();
  if (!ok) return std::nullopt;
  return ms;
}

void runConnectBench(async::QtExecutor& loop, LabHost& host, const Args& args) {
  constexpr int kRounds = 7;
  business::MethodChannelKorvixEngine probe(host.messenger(), loop);
  // The baseline first, before the app watches the engine.
  std::vector<double> helper, trip;
  for (int i = 0; i < kRounds; ++i) {
    const std::optional<double> h = helperPrepareStart(probe, i);
    const std::optional<double> t = serviceRoundTrip(args.service);
    if (!h || !t) {
      fail("the baseline runs", h ? "no answer from the service" : "prepare + start failed");
      return;
    }
    helper.push_back(*h);
    trip.push_back(*t);
  }
  HomeWindow home;
  if (!openHomePage(host, args, home)) return;
  // Settled on the home page: its own requests at start are not part of the click's path.
  spinUntil([] { return false; }, 1500);
  for (int i = 0; i < kRounds; ++i) {
    // The first frame that shows the connected page.
    double connectedMs = -1;
    QElapsedTimer clock;
    QMetaObject::Connection frames =
        QObject::connect(home.window, &QQuickWindow::frameSwapped, [&] {
          if (connectedMs < 0 && home.picture() == "connected") {
            connectedMs = clock.nsecsElapsed() / 1e6;
          }
        });
    clock.start();
    clickItem(home.window, home.button);
    const bool connected = spinUntil([&] { return connectedMs >= 0; }, kConnectTimeoutMs);
    QObject::disconnect(frames);
    if (!connected) {
      fail("a click connects", "status=" + home.statusText());
      return;
    }
    std::printf("BENCH click_connected_ms=%.1f prepare_start_ms=%.1f round_trip_ms=%.1f\n",
                connectedMs, helper[i], trip[i]);
    std::string last;
    clickItem(home.window, home.button);
    const bool idle = waitForHelper(
        probe, "Idle", [&] { return home.picture() == "default"; }, kConnectTimeoutMs, &last);
    if (!idle) {
      fail("a second click disconnects", "helper=" + last + " status=" + home.statusText());
      return;
    }
    // A user's next click comes after the stop has settled (the physical requests are held
    // back for 400 ms once the engine is idle again after a stop); one that comes sooner waits
    // for the rest of that.
    spinUntil([] { return false; }, 1000);
  }
  pass("the connect benchmark ran");
}

// ------------------------------------------------------------------------ a helper that dies

// The lab's helper processes (the lab is a PID namespace of its own).
std::vector<pid_t> helperPids() {
  std::vector<pid_t> out;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool number = false;
    const pid_t pid = entry.toInt(&number);
    if (!number) continue;
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    if (QFileInfo(exe).fileName().startsWith(QStringLiteral("korvix-divorovovu"))) {
      out.push_back(pid);
    }
  }
  return out;
}

// The IPv4 routes of the lab, one "iface destination/mask gateway" text each (/proc/net/route).
std::vector<std::string> routes() {
  std::vector<std::string> out;
  std::ifstream in("/proc/net/route");
  std::string line;
  std::getline(in, line);  // the header
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string iface, dest, gateway, flags, refcnt, use, metric, mask;
    fields >> iface >> dest >> gateway >> flags >> refcnt >> use >> metric >> mask;
    out.push_back(iface + " " + dest + "/" + mask + " " + gateway);
  }
  return out;
}

bool anyRouteThroughTheTunnel() {
  for (const std::string& r : routes()) {
    if (r.rfind("Korvix-", 0) == 0) return true;
  }
  return false;
}

// Whether a visible text of the window holds `needle` (the toasts included).
bool showsText(QQuickItem* item, const std::string& needle) {
  if (!item || !item->isVisible()) return false;
  const QVariant t = item->property("text");
  if (t.isValid() && t.toString().toStdString().find(needle) != std::string::npos) return true;
  for (QQuickItem* child : item->childItems()) {
    if (showsText(child, needle)) return true;
  }
  return false;
}

// Connected from the window, then the helper is killed: within seconds the page leaves
// "Connected" with the engine's error, the recovery brings a helper back to Idle, and the lab's
// routes are those it had before the connect.
void runEngineDeath(async::QtExecutor& loop, LabHost& host, const Args& args) {
  const std::vector<std::string> before = routes();
  business::MethodChannelKorvixEngine probe(host.messenger(), loop);
  HomeWindow home;
  std::string last;
  if (!openHomePage(host, args, home) || !connectFromHome(probe, home, &last)) return;
  check(anyRouteThroughTheTunnel(), "the tunnel's routes are up", joined(routes()));

  const std::vector<pid_t> helpers = helperPids();
  check(helpers.size() == 1, "one helper runs", std::to_string(helpers.size()) + " helpers");
  for (pid_t pid : helpers) ::kill(pid, SIGKILL);
  const auto killedAt = std::chrono::steady_clock::now();
  const std::string stopped = "The VPN engine stopped";
  const bool noticed = QTest::qWaitFor(
      [&] {
        return home.picture() != "connected" && showsText(home.window->contentItem(), stopped);
      },
      kStepTimeoutMs);
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - killedAt)
                        .count();
  check(noticed && took < 10'000,
        "within seconds the page leaves connected and says the engine stopped",
        "after " + std::to_string(took) + " ms: picture=" + home.picture().toStdString() +
            " status=" + home.statusText());
  const bool recovered = waitForHelper(
      probe, "Idle", [] { return true; }, kConnectTimeoutMs, &last);
  check(recovered, "the network recovery brings a helper back to Idle", "helper=" + last);
  check(!anyRouteThroughTheTunnel() && ownAdapters() == 0 && routes() == before,
        "no route leads into the dead tunnel and the lab's routes are as before",
        "before=[" + joined(before) + "] after=[" + joined(routes()) + "]");
  check(home.picture() != "connected" && home.statusText() == "Click To Connect",
        "the page offers to connect again after the recovery", home.statusText());
}

// ------------------------------------------------------------------------ no elevation

// The home page's connect as a desktop user whose helper cannot be elevated: the page says why in
// the words the lab names (KORVIX_E2E_EXPECT_TEXT), no helper runs, and the page is saved as
// app_e2e_home_<KORVIX_E2E_SHOT>.png.
void runUiUnelevated(async::QtExecutor& loop, LabHost& host, const Args& args) {
  (void)loop;
  const char* expect = std::getenv("KORVIX_E2E_EXPECT_TEXT");
  const char* shot = std::getenv("KORVIX_E2E_SHOT");
  const std::string want = expect ? expect : "";
  HomeWindow home;
  if (!openHomePage(host, args, home)) return;
  clickItem(home.window, home.button);
  const bool shown =
      QTest::qWaitFor([&] { return !want.empty() && showsText(home.window->contentItem(), want); },
                      kConnectTimeoutMs);
  check(shown, "the page says why the engine could not be started (" + want + ")",
        "picture=" + home.picture().toStdString() + " status=" + home.statusText());
  check(helperPids().empty(), "no helper runs", std::to_string(helperPids().size()) + " helpers");
  if (shot && *shot) {
    QTest::qWait(800);  // the toast's fade-in, for the picture
    const QString dir = QString::fromStdString(args.shots);
    QDir().mkpath(dir);
    const QString file =
        dir + QStringLiteral("/app_e2e_home_") + QString::fromUtf8(shot) + QStringLiteral(".png");
    check(home.window->grabWindow().save(file), "the page is saved as a screenshot",
          file.toStdString());
  }
}

// A recovery record that a killed helper left and that was then cut short: the tap on Connect
// says the record is damaged, "Reset network" from the drawer (after its confirmation) sets it
// aside beside it, and the next tap connects.
std::string textOf(QQuickItem* item) {
  return item ? item->property("text").toString().toStdString() : "";
}

void runDamagedJournal(async::QtExecutor& loop, LabHost& host, const Args& args) {
  const std::string dir = "/var/lib/korvix/KorvixRecovery-v1";
  ::mkdir("/var/lib/korvix", 0755);
  ::mkdir(dir.c_str(), 0700);
  {
    std::ofstream record(dir + "/network.json");
    record << R"({"version":2,"id":"0123456789abcdef0123456789abcdef","platform":"linux","pi)";
  }
  ::chmod((dir + "/network.json").c_str(), 0600);
  business::MethodChannelKorvixEngine probe(host.messenger(), loop);
  HomeWindow home;
  if (!openHomePage(host, args, home)) return;
  QQuickItem* content = home.window->contentItem();
  clickItem(home.window, home.button);
  const std::string damaged = "network recovery record is damaged";
  const bool told = QTest::qWaitFor([&] { return showsText(content, damaged); }, kConnectTimeoutMs);
  check(told, "a tap on Connect says the recovery record is damaged",
        "status=" + home.statusText() + " picture=" + home.picture().toStdString());

  // Reset network from the drawer, confirmed in its dialog.
  auto tap = [&](const char* name) {
    QQuickItem* item = nullptr;
    const bool found = QTest::qWaitFor(
        [&] { return (item = findVisible(content, QString::fromLatin1(name))) != nullptr; },
        kStepTimeoutMs);
    return found && clickItem(home.window, item);
  };
  check(tap("home_menu") && tap("drawer_recover_network"), "Reset network opens from the drawer",
        "");
  // Confirmed in its dialog once its button takes taps (the dialog may still be opening).
  const bool done = QTest::qWaitFor(
      [&] {
        if (findVisible(content, QStringLiteral("network_recovery_close"))) return true;
        QQuickItem* reset = findVisible(content, QStringLiteral("network_recovery_reset"));
        if (reset && reset->isEnabled()) clickItem(home.window, reset);
        return false;
      },
      kConnectTimeoutMs);
  std::vector<std::string> aside;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.rfind("network.json.damaged-", 0) == 0) aside.push_back(name);
  }
  check(done && !findVisible(content, QStringLiteral("network_recovery_retry")) &&
            !std::filesystem::exists(dir + "/network.json") && aside.size() == 1,
        "the reset finishes and sets the damaged record aside beside it",
        "journal=[" + joined(aside) +
            "] record left=" + (std::filesystem::exists(dir + "/network.json") ? "yes" : "no") +
            " done=" + (done ? "yes" : "no") + " dialog=[" +
            textOf(findVisible(content, QStringLiteral("network_recovery_body"))) + "]");
  if (!done) return;
  tap("network_recovery_close");
  (void)QTest::qWaitFor(
      [&] { return !findVisible(content, QStringLiteral("network_recovery_dialog")); },
      kStepTimeoutMs);
  std::string last;
  connectFromHome(probe, home, &last);
}

// ------------------------------------------------------------------------ a host that crashed

// Connected from the window, then the program ends at once with no teardown, as a crash: the
// helper, which runs apart from the host, keeps the tunnel up.
void runOrphanCrash(async::QtExecutor& loop, LabHost& host, const Args& args) {
  business::MethodChannelKorvixEngine probe(host.messenger(), loop);
  HomeWindow home;
  std::string last;
  if (!openHomePage(host, args, home) || !connectFromHome(probe, home, &last)) return;
  std::fflush(stdout);
  ::_exit(failures == 0 ? 0 : 1);
}

// The program started again over the tunnel the crashed one left: the page says connected.
void runOrphanRestart(async::QtExecutor& loop, LabHost& host, const Args& args) {
  business::MethodChannelKorvixEngine probe(host.messenger(), loop);
  const std::string before = helperState(probe);
  check(before == "Running", "the helper still runs the tunnel after the crash", before);
  // While the tunnel is up the service is reached over the physical network, which the lab's
  // stand-in on loopback is not: the session may stay unknown, and the status line hidden.
  HomeWindow home;
  if (!openHomePage(host, args, home, /*needStatus=*/false)) return;
  const bool shown = QTest::qWaitFor([&] { return home.picture() == "connected"; }, kStepTimeoutMs);
  check(shown, "the restarted app shows the running tunnel as connected",
        "picture=" + home.picture().toStdString());
  check(anyRouteThroughTheTunnel(), "the tunnel's routes are still up", joined(routes()));
  // The page's tap needs a session, which the lab's service on loopback cannot give while the
  // tunnel is up; the helper stops with the lab.
}

// ------------------------------------------------------------------------ the desktop's quit

// The lab's stand-in cores ("xray" beside the helper).
std::vector<pid_t> corePids() {
  std::vector<pid_t> out;
  for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
    bool number = false;
    const pid_t pid = entry.toInt(&number);
    if (!number) continue;
    const QString exe = QFile::symLinkTarget(QStringLiteral("/proc/%1/exe").arg(pid));
    if (QFileInfo(exe).fileName() == QStringLiteral("xray")) out.push_back(pid);
  }
  return out;
}

// Connected from the window, then the desktop ends the program its own way (`end`): the quit
// sequence must run once and end the app with code 0, leaving no tunnel, no helper and no core.
void runDesktopQuit(async::QtExecutor& loop, LabHost& host, const Args& args,
                    const std::string& how, const std::function<void(HomeWindow&)>& end) {
  const std::vector<std::string> before = routes();
  business::MethodChannelKorvixEngine probe(host.messenger(), loop);
  std::vector<int> exits;
  HomeWindow home;
  std::string last;
  if (!openHomePage(host, args, home, true, [&exits](int code) { exits.push_back(code); }) ||
      !connectFromHome(probe, home, &last)) {
    return;
  }
  check(!helperPids().empty() && !corePids().empty(), "a helper and its core run the tunnel",
        std::to_string(helperPids().size()) + " helpers, " + std::to_string(corePids().size()) +
            " cores");
  end(home);
  const bool ended = QTest::qWaitFor([&] { return !exits.empty(); }, kConnectTimeoutMs);
  // A moment more, in which a second quit would show.
  QTest::qWait(500);
  check(ended && exits == std::vector<int>{0}, how + " ends the app once, with code 0",
        std::to_string(exits.size()) + " exits");
  const bool clean =
      QTest::qWaitFor([&] { return helperPids().empty() && corePids().empty(); }, kStepTimeoutMs);
  check(clean, how + ": no helper and no core are left",
        std::to_string(helperPids().size()) + " helpers, " + std::to_string(corePids().size()) +
            " cores");
  check(ownAdapters() == 0 && routes() == before,
        how + ": the tunnel is down, the routes as before",
        "before=[" + joined(before) + "] after=[" + joined(routes()) + "]");
}

// SIGTERM while connected (a log-out, `kill`), followed at once by SIGINT: one quit sequence.
void runSigterm(async::QtExecutor& loop, LabHost& host, const Args& args) {
  runDesktopQuit(loop, host, args, "SIGTERM", [](HomeWindow&) {
    ::kill(::getpid(), SIGTERM);
    ::kill(::getpid(), SIGINT);
  });
}

// The window's close on a desktop without a tray (the lab's display has none).
void runCloseWithoutTray(async::QtExecutor& loop, LabHost& host, const Args& args) {
  runDesktopQuit(loop, host, args, "closing the window without a tray",
                 [](HomeWindow& home) { home.window->close(); });
}

// A start after an instance that ended while connected with no quit sequence: the page comes up,
// and the tunnel is the user's to use at the first try (a page that shows the tunnel left up
// disconnects at the first click and connects at the next).
void runRestartConnect(async::QtExecutor& loop, LabHost& host, const Args& args) {
  business::MethodChannelKorvixEngine probe(host.messenger(), loop);
  // As root the ended instance's helper still runs the tunnel; a desktop user's helper ended with
  // its lifeline.
  std::printf("INFO restart helper=%s\n", helperState(probe).c_str());
  HomeWindow home;
  if (!openHomePage(host, args, home, /*needStatus=*/true)) return;
  std::string last;
  QTest::qWait(1500);
  std::printf("INFO restart picture=%s status=%s\n", home.picture().toStdString().c_str(),
              home.statusText().c_str());
  if (home.picture() == "connected") {
    clickItem(home.window, home.button);
    const bool idle = waitForHelper(
        probe, "Idle", [&] { return home.picture() == "default"; }, kConnectTimeoutMs, &last);
    check(idle, "the shown tunnel disconnects at the first click",
          "helper=" + last + " status=" + home.statusText());
    QTest::qWait(1000);
  }
  home.status = findVisible(home.window->contentItem(), QStringLiteral("home_connect_status"));
  connectFromHome(probe, home, &last);
}

}  // namespace
}  // namespace korvix::e2e

int main(int argc, char** argv) {
  using namespace korvix::e2e;
  std::optional<Args> args = parseArgs(argc, argv);
  const std::vector<std::string> modes{
      "controller",      "ui",           "routing",        "enginedeath", "orphan-crash",
      "orphan-restart",  "connectbench", "damagedjournal", "sigterm",     "notrayclose",
      "restart-connect", "ui-unelevated"};
  if (!args || std::find(modes.begin(), modes.end(), args->mode) == modes.end()) {
    std::fprintf(stderr,
                 "use: Korvix controller|ui|routing|enginedeath|orphan-crash|orphan-restart|"
                 "connectbench|damagedjournal|sigterm|notrayclose|restart-connect|ui-unelevated "
                 "--service URL --prefs DIR "
                 "[--record FILE] [--shots DIR]\n");
    return 64;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  // Never destroyed, as in the UI tests: Qt frees the scene's image caches only in part when the
  // application object goes, which the leak checker of the sanitizer build reports.
  static int qtArgc = 1;
  korvix::app::PrepareAppBeforeApplication();
  new QApplication(qtArgc, argv);
  QApplication::setOrganizationName(QStringLiteral("com.korvixvpn"));
  QApplication::setApplicationName(QStringLiteral("Korvix"));
  QApplication::setApplicationVersion(QStringLiteral("3.0.3"));
  trustLabAuthority();
  {
    korvix::async::QtExecutor loop;
    LabHost host;
    if (args->mode == "controller") runController(loop, host, *args);
    if (args->mode == "ui") runUi(loop, host, *args);
    if (args->mode == "routing") runRouting(loop, host, *args);
    if (args->mode == "enginedeath") runEngineDeath(loop, host, *args);
    if (args->mode == "damagedjournal") runDamagedJournal(loop, host, *args);
    if (args->mode == "orphan-crash") runOrphanCrash(loop, host, *args);
    if (args->mode == "orphan-restart") runOrphanRestart(loop, host, *args);
    if (args->mode == "connectbench") runConnectBench(loop, host, *args);
    if (args->mode == "ui-unelevated") runUiUnelevated(loop, host, *args);
    if (args->mode == "sigterm") runSigterm(loop, host, *args);
    if (args->mode == "notrayclose") runCloseWithoutTray(loop, host, *args);
    if (args->mode == "restart-connect") runRestartConnect(loop, host, *args);
  }
  return failures == 0 ? 0 : 1;
}
