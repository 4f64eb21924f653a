#include "tools/devservice/devservice.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <memory>
#include <thread>

#include "tools/devservice/service_state.h"

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#error "the stand-in service needs cpp-httplib with OpenSSL"
#endif
#include <httplib.h>

namespace korvix::devservice {

using internal::State;

// The request handlers reach the state through the owning DevService, so both must outlive the
// serving thread.
struct DevService::Impl {
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  std::string caPath;
  State state;
  internal::NodeListeners listeners;
};

DevService::DevService() : impl_(std::make_unique<Impl>()) {}
DevService::~DevService() { stop(); }

int DevService::port() const { return impl_->state.port; }
std::string DevService::caPath() const { return impl_->caPath; }
std::string DevService::baseUrl() const {
  return "https://127.0.0.1:" + std::to_string(impl_->state.port.load()) + "/v1/";
}

// Returns a copy made under the lock, so the caller can read it while new requests are logged.
std::vector<LoggedRequest> DevService::requestLog() const {
  std::lock_guard<std::mutex> lock(impl_->state.mu);
  return impl_->state.log;
}

void DevService::expireAllTokens() {
  std::lock_guard<std::mutex> lock(impl_->state.mu);
  impl_->state.tokens.clear();
}

void DevService::expireToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(impl_->state.mu);
  impl_->state.tokens.erase(token);
}

void DevService::stop() {
  // Order matters: stopping makes the listen call return, which lets the join finish, and only
  // then may the server go, because the thread uses it by reference. A server or thread that was
  // never made is skipped.
  if (impl_->server) impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->server.reset();
  impl_->listeners.stop();
}

std::string DevService::start(const Options& options) {
  Impl& impl = *impl_;
  State& s = impl.state;
  s.options = options;
  if (options.caFolder.empty()) return "a CA folder is required";
  {
    std::ifstream key(options.keyFile);
    std::getline(key, s.envelopeKey);
    // getline has already taken the "\n", but a file with Windows line ends leaves a "\r" that
    // would make the key 33 characters long.
    while (!s.envelopeKey.empty() && (s.envelopeKey.back() == '\r' || s.envelopeKey.back() == '\n'))
      s.envelopeKey.pop_back();
    if (s.envelopeKey.size() != 32) return "the envelope key file must hold 32 characters";
  }
  // Four listeners that the nodes' links share, node by node in turn.
  if (std::string e = impl.listeners.start(options.shareHost, 4); !e.empty()) return e;
  s.listenerPorts = impl.listeners.ports();
  internal::Pki pki;
  if (std::string e = internal::makePki(pki, options.caFolder, &impl.caPath); !e.empty()) return e;
  impl.server = std::make_unique<httplib::SSLServer>(pki.serverCert, pki.serverKey);
  if (!impl.server->is_valid()) return "TLS server could not be set up";
  httplib::SSLServer& server = *impl.server;
  // Headers and body go out in separate writes; without this every answer would wait for the
  // peer's delayed acknowledgement.
  server.set_tcp_nodelay(true);

  auto handle = [this](const httplib::Request& req, httplib::Response& res) {
    // The header getter and the parameters refer to req itself, so the request object may be used
    // only during this call. The first match is the path after "/v1/".
    internal::ApiRequest request{req.method,
                                 req.matches[1],
                                 {req.headers.begin(), req.headers.end()},
                                 [&req](const char* name) { return req.get_header_value(name); },
                                 &req.params,
                                 req.body};
    const internal::HttpAnswer answer = internal::serveApi(impl_->state, request);
    res.status = answer.status;
    res.set_content(answer.body, "application/json; charset=utf-8");
  };
  server.Get(R"(/v1/(.+))", handle);
  server.Post(R"(/v1/(.+))", handle);

  // ---------------------------------------------------------------- knobs
  auto admin = [this](const httplib::Request& req, httplib::Response& res) {
    const internal::HttpAnswer answer =
        internal::serveAdmin(impl_->state, req.matches[1], req.body);
    res.status = answer.status;
    if (!answer.body.empty()) res.set_content(answer.body, "application/json");
  };
  server.Post(R"(/admin/(\w+))", admin);
  // The name is in brackets so that matches[1] exists here too and the same handler serves both
  // routes.
  server.Get(R"(/admin/(log))", admin);
  // The pattern lets through only letters, digits and underscores, so the order can go into the
  // page without escaping.
  server.Get(R"(/pay/(\w+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(
        "<!doctype html><title>Pay</title><p>Order " + std::string(req.matches[1]) + "</p>",
        "text/html; charset=utf-8");
  });

  // bind_to_any_port returns the port chosen, while bind_to_port returns only success or failure;
  // both are brought to one number, with -1 for failure.
  const int bound = options.port == 0
                        ? server.bind_to_any_port(options.host)
                        : (server.bind_to_port(options.host, options.port) ? options.port : -1);
  if (bound <= 0) return "cannot bind " + options.host;
  // Set before the thread starts, so that payment links made by the first request already carry
  // the right port.
  s.port = bound;
  std::printf("devservice listening on https://%s:%d/v1/ ca=%s\n", options.host.c_str(), bound,
              impl.caPath.c_str());
  std::fflush(stdout);
  impl.thread = std::thread([&server] { server.listen_after_bind(); });
  // Waits up to 5000 sleeps of 1 ms, about five seconds, so that a caller can connect as soon as
  // start() returns. If the time runs out, the thread is left for stop() to join.
  for (int i = 0; i < 5000 && !server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return server.is_running() ? "" : "the server did not start";
}

}  // namespace korvix::devservice
