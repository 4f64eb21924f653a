// A stand-in for the proxy core, for tests and the demo. It takes the same command line as the
// core's run and test modes, reads the configuration from standard input, checks the shape the
// helper always writes, opens the loopback SOCKS inbound and prints log lines (some holding a
// share link, a UUID and a token, so that redaction can be seen to work).
//
// Knobs (environment):
//   FAKECORE_RECORD=path        append one JSON line per run: mode, args, env, config
//   FAKECORE_TEST_FAIL=text     test mode prints the text on stderr and exits 23
//   FAKECORE_TEST_DELAY_MS=n    test mode waits n ms first
//   FAKECORE_START_FAIL=text    run mode prints the text on stderr and exits 1
//   FAKECORE_START_DELAY_MS=n   run mode waits n ms before it opens the inbound
//   FAKECORE_IGNORE_SIGTERM=1   run mode ignores the polite stop request
// A TUN descriptor named by xray.tun.fd / XRAY_TUN_FD must be open; the fake only reports it.
#include <sys/stat.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "korvix/platform/child_process.h"

namespace {

constexpr const char* kShareLink =
    "vless://b831381d-6324-4d53-ad4f-8cda48b30811@fake-node.example:443?security=reality"
    "&pbk=fakePublicKey0123&sid=ab12#Fake%20Node";
constexpr const char* kUuid = "3f0c2a8e-6b1d-4e57-9a2c-7d4e1b9f6a30";
constexpr const char* kToken = "fake-token-7Qx9";

volatile std::sig_atomic_t g_stop = 0;
extern "C" void OnStopSignal(int) { g_stop = 1; }

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void SleepMs(const std::string& value) {
  if (value.empty()) return;
  long ms = std::strtol(value.c_str(), nullptr, 10);
  if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void Out(const std::string& line) {
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void Err(const std::string& line) {
  std::fputs((line + "\n").c_str(), stderr);
  std::fflush(stderr);
}

int Usage(const std::string& why) {
  Err("fakecore: " + why);
  Err("usage: fakecore run [-test] -config stdin: [-format json]");
  return 2;
}

void Record(const std::string& mode, const std::vector<std::string>& args,
            const std::string& config) {
  std::string path = Env("FAKECORE_RECORD");
  if (path.empty()) return;
  nlohmann::json env = nlohmann::json::object();
  for (const auto& [k, v] : korvix::platform::CurrentEnvironment()) env[k] = v;
  nlohmann::json rec = {{"mode", mode}, {"args", args}, {"env", env}, {"config", config}};
  std::ofstream f(path, std::ios::app | std::ios::binary);
  f << rec.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

// The shape the helper always writes; an empty text when it holds.
std::string ShapeError(const nlohmann::json& config) {
  if (!config.is_object()) return "configuration is not a JSON object";
  auto in = config.find("inbounds");
  if (in == config.end() || !in->is_array()) return "configuration has no inbounds list";
  auto out = config.find("outbounds");
  if (out == config.end() || !out->is_array()) return "configuration has no outbounds list";
  for (const auto& o : *out) {
    if (o.is_object() && o.value("tag", nlohmann::json()) == "proxy") return "";
  }
  return "configuration has no \"proxy\" outbound";
}

bool LoopbackListen(const std::string& listen) {
  return listen.empty() || listen == "localhost" || listen.rfind("127.", 0) == 0;
}

class Inbound {
 public:
  Inbound(asio::io_context& io, const asio::ip::tcp::endpoint& at) : acceptor_(io) {
    acceptor_.open(at.protocol());
    acceptor_.bind(at);
    acceptor_.listen();
  }
  void Accept() {
    acceptor_.async_accept([this](std::error_code ec, asio::ip::tcp::socket s) {
      if (ec) return;
      // A SOCKS5 client that greets with "no authentication" gets the answer; then the
      // connection ends: the fake carries no traffic.
      auto sock = std::make_shared<asio::ip::tcp::socket>(std::move(s));
      auto buf = std::make_shared<std::array<unsigned char, 16>>();
      sock->async_read_some(asio::buffer(*buf), [sock, buf](std::error_code rec, std::size_t n) {
        if (!rec && n >= 2 && (*buf)[0] == 5) {
          static const unsigned char reply[2] = {5, 0};
          std::error_code wec;
          asio::write(*sock, asio::buffer(reply), wec);
        }
        std::error_code cec;
        sock->close(cec);
      });
      Accept();
    });
  }

 private:
  asio::ip::tcp::acceptor acceptor_;
};

int Run(const nlohmann::json& config) {
  SleepMs(Env("FAKECORE_START_DELAY_MS"));
  if (std::string fail = Env("FAKECORE_START_FAIL"); !fail.empty()) {
    Err(fail);
    return 1;
  }
  std::string tun_fd = Env("xray.tun.fd");
  if (tun_fd.empty()) tun_fd = Env("XRAY_TUN_FD");
  if (!tun_fd.empty()) {
    struct stat st {};
    int fd = std::atoi(tun_fd.c_str());
    if (fd < 3 || fstat(fd, &st) != 0) {
      Err("fakecore: tun descriptor " + tun_fd + " is not open");
      return 1;
    }
    Out("fakecore: tun descriptor " + tun_fd + " attached");
  }
  std::string listen = "127.0.0.1";
  int port = 0;
  for (const auto& in : config["inbounds"]) {
    if (!in.is_object()) continue;
    if (in.value("protocol", "") == "tun") {
      Out("fakecore: tun inbound name=" +
          in.value("settings", nlohmann::json::object()).value("name", std::string()));
    }
    if (in.value("protocol", "") != "socks" || port != 0) continue;
    listen = in.value("listen", std::string("127.0.0.1"));
    if (in.contains("port") && in["port"].is_number_integer()) port = in["port"].get<int>();
  }
  if (std::string(Env("FAKECORE_IGNORE_SIGTERM")) == "1") {
    std::signal(SIGTERM, SIG_IGN);
  } else {
    std::signal(SIGTERM, OnStopSignal);
  }
  std::signal(SIGINT, OnStopSignal);

  // Everything is logged before the inbound opens, so that a runner that saw the inbound
  // accept has all of these lines in its pipe.
  Out(std::string("fakecore: proxy outbound ") + kShareLink);
  Out(std::string("fakecore: user ") + kUuid + " online");
  Out(std::string("fakecore: api token=") + kToken);
  Err("fakecore: warning on the error stream");

  asio::io_context io;
  std::unique_ptr<Inbound> inbound;
  if (port > 0) {
    if (!LoopbackListen(listen)) {
      Err("fakecore: refusing to listen outside loopback: " + listen);
      return 1;
    }
    try {
      inbound =
          std::make_unique<Inbound>(io, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"),
                                                                static_cast<uint16_t>(port)));
    } catch (const std::exception& e) {
      Err(std::string("fakecore: failed to listen: ") + e.what());
      return 1;
    }
    inbound->Accept();
  }
  Out("fakecore: started, socks inbound 127.0.0.1:" + std::to_string(port));
  auto guard = asio::make_work_guard(io);
  while (!g_stop) io.run_for(std::chrono::milliseconds(50));
  Out("fakecore: stopping");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty() || args[0] != "run") return Usage("expected the command \"run\"");
  bool test = false;
  std::string source;
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-test") {
      test = true;
    } else if ((a == "-config" || a == "-c" || a == "-format") && i + 1 < args.size()) {
      if (a != "-format") source = args[i + 1];
      ++i;
    } else if (a.rfind("-config=", 0) == 0) {
      source = a.substr(8);
    } else {
      return Usage("unknown argument " + a);
    }
  }
  if (source != "stdin:") return Usage("the configuration must come from stdin:");

  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  Record(test ? "test" : "run", args, text);
  nlohmann::json config = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  std::string shape =
      config.is_discarded() ? "configuration is not valid JSON" : ShapeError(config);
  if (test) {
    SleepMs(Env("FAKECORE_TEST_DELAY_MS"));
    if (std::string fail = Env("FAKECORE_TEST_FAIL"); !fail.empty()) {
      Err(fail);
      return 23;
    }
  }
  if (!shape.empty()) {
    Err("fakecore: " + shape);
    return test ? 23 : 1;
  }
  if (test) {
    Out("Configuration OK.");
    return 0;
  }
  return Run(config);
}
