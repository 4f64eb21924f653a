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
//   FAKECORE_EXIT_AFTER_MS=n    run mode exits by itself with code 3 after n ms, as a crash would
//   FAKECORE_HOLD_TUN=1         another process keeps the TUN descriptor open, so the adapter
//                               outlives the helper and the core (the holder's process id goes
//                               to FAKECORE_HOLDER_PIDFILE when that is set)
// A TUN descriptor named by xray.tun.fd / XRAY_TUN_FD must be open. With one, the fake plays the
// core's network side as a real core does on Linux: it brings the TUN inbound's adapter up, adds
// its gateway address and the routes of its automatic routing to the main table and to a table of
// its own (kOwnTable) that a rule naming the adapter selects, over rtnetlink (no `ip` program is
// run, so the set-up costs no process starts). A clean stop removes them unless
// the keep-adapter setting is on; a killed core leaves them.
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
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "korvix/platform/child_process.h"

#if defined(__linux__)
#include <arpa/inet.h>
#include <linux/fib_rules.h>
#include <net/if.h>

#include "platform/linux/rtnetlink.h"
#endif
#include "support/json/json.h"

namespace {

using korvix::json::Tree;

constexpr int kOwnTable = 2022;
constexpr int kRulePriority = 9000;
constexpr int kMainMetric = 7700;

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
  Tree env = Tree::object();
  for (const auto& [k, v] : korvix::platform::CurrentEnvironment()) env[k] = v;
  Tree rec = {{"mode", mode}, {"args", args}, {"env", env}, {"config", config}};
  auto line = korvix::json::Marshal(rec);
  if (!line.ok()) return;
  std::ofstream f(path, std::ios::app | std::ios::binary);
  f << *line << "\n";
}

// The shape the helper always writes; an empty text when it holds.
std::string ShapeError(const Tree& config) {
  if (!config.is_object()) return "configuration is not a JSON object";
  auto in = config.find("inbounds");
  if (in == config.end() || !in->is_array()) return "configuration has no inbounds list";
  auto out = config.find("outbounds");
  if (out == config.end() || !out->is_array()) return "configuration has no outbounds list";
  for (const auto& o : *out) {
    if (o.is_object() && o.value("tag", Tree()) == "proxy") return "";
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

#if defined(__linux__)
// The adapter's side of a real core: what it adds when it starts and removes on a clean stop.
// It speaks rtnetlink itself (no `ip` program is run), so the set-up takes microseconds.
class TunNetwork {
 public:
  TunNetwork(std::string name, std::vector<std::string> gateway, std::vector<std::string> routes)
      : name_(std::move(name)), gateway_(std::move(gateway)), routes_(std::move(routes)) {}

  void Apply() {
    index_ = if_nametoindex(name_.c_str());
    if (index_ == 0) {
      Err("fakecore: network step failed: no link " + name_);
      return;
    }
    Step(Link(true), "link up");
    for (const std::string& g : gateway_) Step(Address(RTM_NEWADDR, g), "addr add " + g);
    for (const std::string& r : routes_) {
      Step(Route(RTM_NEWROUTE, r, RT_TABLE_MAIN, kMainMetric), "route add " + r);
      Step(Route(RTM_NEWROUTE, r, kOwnTable, 0), "route add " + r + " table own");
    }
    for (unsigned char family : {AF_INET, AF_INET6}) Step(Rule(RTM_NEWRULE, family), "rule add");
  }

  void Remove() {
    if (index_ == 0) return;
    for (unsigned char family : {AF_INET, AF_INET6}) Step(Rule(RTM_DELRULE, family), "rule del");
    for (const std::string& r : routes_) {
      Step(Route(RTM_DELROUTE, r, kOwnTable, 0), "route del " + r + " table own");
      Step(Route(RTM_DELROUTE, r, RT_TABLE_MAIN, kMainMetric), "route del " + r);
    }
    for (const std::string& g : gateway_) Step(Address(RTM_DELADDR, g), "addr del " + g);
    Step(Link(false), "link down");
  }

 private:
  using NlRequest = korvix::platform::linux_backend::NlRequest;

  struct Prefix {
    unsigned char family = AF_UNSPEC;  // AF_UNSPEC: the text was not a prefix
    unsigned char length = 0;
    unsigned char bytes[16] = {};
    std::size_t size() const { return family == AF_INET6 ? 16 : 4; }
  };

  // "10.0.0.1/24", "::/0", "192.0.2.1" (a host).
  static Prefix Parse(const std::string& text) {
    Prefix p;
    const std::size_t slash = text.find('/');
    const std::string address = text.substr(0, slash);
    const unsigned char family = address.find(':') != std::string::npos ? AF_INET6 : AF_INET;
    const long max = family == AF_INET6 ? 128 : 32;
    long length = max;
    if (slash != std::string::npos) {
      const char* digits = text.c_str() + slash + 1;
      char* end = nullptr;
      length = std::strtol(digits, &end, 10);
      if (end == digits || *end != '\0' || length < 0 || length > max) return p;
    }
    if (inet_pton(family, address.c_str(), p.bytes) != 1) return p;
    p.family = family;
    p.length = static_cast<unsigned char>(length);
    return p;
  }

  std::optional<NlRequest> Link(bool up) const {
    ifinfomsg m{};
    m.ifi_family = AF_UNSPEC;
    m.ifi_index = static_cast<int>(index_);
    m.ifi_flags = up ? IFF_UP : 0;
    m.ifi_change = IFF_UP;
    return NlRequest(RTM_NEWLINK, 0, &m, sizeof m);
  }

  std::optional<NlRequest> Address(uint16_t type, const std::string& text) const {
    const Prefix p = Parse(text);
    if (p.family == AF_UNSPEC) return std::nullopt;
    ifaddrmsg m{};
    m.ifa_family = p.family;
    m.ifa_prefixlen = p.length;
    m.ifa_index = index_;
    NlRequest r(type, type == RTM_NEWADDR ? NLM_F_CREATE | NLM_F_EXCL : 0, &m, sizeof m);
    r.AddAttr(IFA_LOCAL, p.bytes, p.size());
    r.AddAttr(IFA_ADDRESS, p.bytes, p.size());
    return r;
  }

  std::optional<NlRequest> Route(uint16_t type, const std::string& text, uint32_t table,
                                 uint32_t metric) const {
    const Prefix p = Parse(text);
    if (p.family == AF_UNSPEC) return std::nullopt;
    rtmsg m{};
    m.rtm_family = p.family;
    m.rtm_dst_len = p.length;
    m.rtm_table = static_cast<unsigned char>(table < 256 ? table : RT_TABLE_UNSPEC);
    m.rtm_protocol = RTPROT_BOOT;
    // A route through the device alone reaches its neighbours directly, as `ip route add` has it.
    m.rtm_scope = type == RTM_DELROUTE   ? RT_SCOPE_NOWHERE
                  : p.family == AF_INET6 ? RT_SCOPE_UNIVERSE
                                         : RT_SCOPE_LINK;
    m.rtm_type = RTN_UNICAST;
    NlRequest r(type, type == RTM_NEWROUTE ? NLM_F_CREATE | NLM_F_EXCL : 0, &m, sizeof m);
    r.AddAttr(RTA_DST, p.bytes, p.size());
    r.AddU32(RTA_OIF, index_);
    r.AddU32(RTA_TABLE, table);
    if (metric != 0) r.AddU32(RTA_PRIORITY, metric);
    return r;
  }

  std::optional<NlRequest> Rule(uint16_t type, unsigned char family) const {
    fib_rule_hdr m{};
    m.family = family;
    m.table = RT_TABLE_UNSPEC;
    m.action = FR_ACT_TO_TBL;
    NlRequest r(type, type == RTM_NEWRULE ? NLM_F_CREATE | NLM_F_EXCL : 0, &m, sizeof m);
    r.AddString(FRA_OIFNAME, name_);
    r.AddU32(FRA_PRIORITY, kRulePriority);
    r.AddU32(FRA_TABLE, kOwnTable);
    return r;
  }

  void Step(std::optional<NlRequest> request, const std::string& what) {
    if (!request) {
      Err("fakecore: network step failed: " + what + ": not an address");
      return;
    }
    korvix::Error e = netlink_.Call(*request, what.c_str());
    if (!e.ok()) Err("fakecore: network step failed: " + e.message());
  }

  std::string name_;
  std::vector<std::string> gateway_;
  std::vector<std::string> routes_;
  uint32_t index_ = 0;
  korvix::platform::linux_backend::Rtnetlink netlink_;
};
#else
// Elsewhere the adapter is the core's own business; the stand-in leaves it as it is.
class TunNetwork {
 public:
  TunNetwork(std::string, std::vector<std::string>, std::vector<std::string>) {}
  void Apply() {}
  void Remove() {}
};
#endif

std::vector<std::string> Strings(const Tree& object, const char* key) {
  std::vector<std::string> out;
  auto it = object.find(key);
  if (it == object.end() || !it->is_array()) return out;
  for (const auto& v : *it) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

// Keeps the TUN descriptor open in a process of its own that outlives this one.
void HoldTun(const std::string& fd) {
  std::string pidfile = Env("FAKECORE_HOLDER_PIDFILE");
  std::string script = "exec sleep 100000";
  if (!pidfile.empty()) script = "echo $$ > '" + pidfile + "'; " + script;
  // The descriptor is inherited by the shell and by the sleep it becomes.
  std::string command = "sh -c \"" + script + "\" </dev/null >/dev/null 2>&1 &";
  if (std::system(command.c_str()) != 0) Err("fakecore: cannot hold tun descriptor " + fd);
}

int Run(const Tree& config) {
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
    if (Env("FAKECORE_HOLD_TUN") == "1") HoldTun(tun_fd);
  }
  std::string listen = "127.0.0.1";
  int port = 0;
  std::unique_ptr<TunNetwork> network;
  for (const auto& in : config["inbounds"]) {
    if (!in.is_object()) continue;
    if (korvix::json::IsTunInbound(in)) {
      Tree settings = in.value("settings", Tree::object());
      if (!settings.is_object()) settings = Tree::object();
      std::string name = settings.value("name", std::string());
      Out("fakecore: tun inbound name=" + name);
      if (!tun_fd.empty() && !network && !name.empty()) {
        network = std::make_unique<TunNetwork>(name, Strings(settings, "gateway"),
                                               Strings(settings, "autoSystemRoutingTable"));
      }
    }
    if (in.value("protocol", "") != "socks" || port != 0) continue;
    listen = in.value("listen", std::string("127.0.0.1"));
    // Every number reads as a float64, as the helper's own decoding has it.
    if (in.contains("port") && in["port"].is_number())
      port = static_cast<int>(in["port"].get<double>());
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

  // The network side is up before the inbound listens (a listening socket accepts at once), as
  // a real core's TUN inbound is ready when it reports itself started.
  if (network) network->Apply();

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
  // A stop request ends the loop at once, not at its next turn.
  asio::signal_set stop_signals(io, SIGINT);
  if (Env("FAKECORE_IGNORE_SIGTERM") != "1") stop_signals.add(SIGTERM);
  stop_signals.async_wait([&](const std::error_code& ec, int) {
    if (!ec) {
      g_stop = 1;
      io.stop();
    }
  });
  long exit_after = std::strtol(Env("FAKECORE_EXIT_AFTER_MS").c_str(), nullptr, 10);
  auto crash_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(exit_after);
  while (!g_stop) {
    io.run_for(std::chrono::milliseconds(exit_after > 0 ? 5 : 50));
    if (g_stop) break;
    if (exit_after > 0 && std::chrono::steady_clock::now() >= crash_at) {
      Err("fakecore: exiting by itself");
      return 3;
    }
  }
  Out("fakecore: stopping");
  const bool keep = Env("xray.tun.keep.adapter") == "1" || Env("XRAY_TUN_KEEP_ADAPTER") == "1";
  if (network && !keep) network->Remove();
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
  auto parsed = korvix::json::Parse(text);
  Tree config = parsed.ok() ? *parsed : Tree();
  std::string shape = parsed.ok() ? ShapeError(config) : "configuration is not valid JSON";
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
