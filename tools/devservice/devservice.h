// A local stand-in of the service API for tests and the demo: HTTPS on 127.0.0.1, one process,
// state in memory, deterministic answers.
//
// It speaks the service's envelope {"code", "message", "data"} under "/v1/", checks the fixed
// request headers, hands out tokens per identity (one guest per device id, users by e-mail with
// the password digest), accepts one fixed e-mail code, and serves nodes whose "node_url"
// envelopes are sealed with the build's envelope key and whose share links point at loopback.
// Knobs under "/admin/" expire tokens, make the next calls of a path fail and rate-limit; the
// request log (method, path, headers with the token redacted; never a body) is there too.
//
// Its certificate comes from a test certificate authority kept in the folder it is given (made
// there at the first start, taken again at later ones, so a restarted stand-in is still trusted);
// only dev and test builds of the app can be told to trust it. The nodes' share links name
// loopback listeners that it opens, so their latency can be measured.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace korvix::devservice {

struct Options {
  std::string host = "127.0.0.1";
  int port = 0;          // 0: any free port
  std::string caFolder;  // where "ca.pem" is written (required)
  std::string keyFile;   // the envelope key file (32 ASCII characters)
  std::string emailCode = "123456";
  std::string shareHost = "127.0.0.1";
  // More than 0: that many generated nodes in place of the four fixed ones.
  std::size_t generatedNodes = 0;
  bool quiet = false;  // no request lines on standard error
};

struct LoggedRequest {
  std::string method;
  std::string path;                                          // without "/v1/"
  std::string query;                                         // as received
  std::vector<std::pair<std::string, std::string>> headers;  // "k-token" redacted
};

class DevService {
 public:
  DevService();
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  // Makes the certificates, binds and starts serving on a thread of its own. Empty on success,
  // else the reason.
  std::string start(const Options& options);
  // Stops serving and joins the thread.
  void stop();

  int port() const;
  std::string caPath() const;
  std::string baseUrl() const;  // "https://127.0.0.1:<port>/v1/"

  std::vector<LoggedRequest> requestLog() const;
  // Knobs, also reachable over HTTPS under /admin/.
  void expireAllTokens();
  void expireToken(const std::string& token);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace korvix::devservice
