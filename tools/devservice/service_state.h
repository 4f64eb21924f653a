// The stand-in service's pieces shared by its units: the state in memory, the API's answers by
// path, and the test certificates. The HTTPS server itself is devservice.cpp's.
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tools/devservice/devservice.h"

namespace korvix::devservice::internal {

using Json = nlohmann::ordered_json;

// ------------------------------------------------------------------ test certificates

struct Pki {
  EVP_PKEY* caKey = nullptr;
  X509* caCert = nullptr;
  EVP_PKEY* serverKey = nullptr;
  X509* serverCert = nullptr;
  Pki() = default;
  Pki(const Pki&) = delete;
  Pki& operator=(const Pki&) = delete;
  ~Pki();
};

// A CA and a server certificate for 127.0.0.1 and localhost signed by it; the CA is written to
// `caFolder`/ca.pem. Empty on success, else the reason.
std::string makePki(Pki& pki, const std::string& caFolder, std::string* caPath);

// ------------------------------------------------------------------ node listeners

// `count` listeners on `host`, any free ports, served by a thread of their own until stop().
class NodeListeners {
 public:
  NodeListeners() = default;
  ~NodeListeners();
  NodeListeners(const NodeListeners&) = delete;
  NodeListeners& operator=(const NodeListeners&) = delete;
  std::string start(const std::string& host, int count);  // empty on success, else the reason
  void stop();
  const std::vector<int>& ports() const { return ports_; }

 private:
  std::vector<int> fds_;
  std::vector<int> ports_;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

// ------------------------------------------------------------------ service state

struct Identity {
  bool user = false;
  std::string email;  // users only
  std::string imei;
};

struct User {
  std::string uid;
  std::string digest;
  std::string inviteCode;
  std::string invitedBy;
};

struct Fault {
  std::optional<int> status;
  std::optional<Json> code;
  bool noData = false;
  bool badJson = false;
  bool badUtf8 = false;
  int delayMs = 0;
};

struct Node {
  std::string key;
  std::string title;
  std::string nation;
  std::string city;
  int type;
  int rate;
  std::size_t index = 0;  // its place in the list, from 0
};

// An order as placed: what the records list shows of it.
struct Order {
  int status = 1;  // 1 pending, 2 paid
  std::string amount;
  std::string payWay;
  std::string time;
};

// A PNG image of `code` in dark pixel letters on a light ground, `width` x `height` pixels
// (clamped to 16 .. 1024 and 8 .. 512).
std::string captchaPng(const std::string& code, int width, int height);

struct State {
  Options options;
  std::atomic<int> port{0};
  std::string envelopeKey;

  mutable std::mutex mu;
  std::map<std::string, Identity> tokens;
  std::map<std::string, std::string> guestTokenOfDevice;  // imei -> token
  std::map<std::string, User> users;                      // by e-mail
  std::map<std::string, std::deque<Fault>> faults;        // by path
  std::map<std::string, int> rateLimited;                 // by path: calls left
  std::map<std::string, Order> orders;                    // by order_no
  std::vector<LoggedRequest> log;
  std::map<std::string, std::vector<std::string>> boundDevices;  // email -> imeis
  std::uint64_t counter = 0;

  // Ports of the loopback listeners that the nodes' share links name (they accept and close).
  std::vector<int> listenerPorts;

  // The node list: Options::generatedNodes generated ones, or four fixed ones. A node is made
  // when it is asked for, so a page of a long list costs only its rows.
  std::size_t nodeCount() const;
  Node nodeAt(std::size_t index) const;  // index < nodeCount()
  std::optional<Node> nodeByKey(const std::string& key) const;

  std::string newToken(const std::string& kind);
  std::string guestToken(const std::string& imei);
  Json nodeJson(const Node& n) const;
  std::string shareLink(const Node& n) const;
  std::string envelope(const Node& n) const;
  Json userInfo(const Identity& id, const std::string& token) const;
  Json guestSession(const std::string& imei);
};

// ------------------------------------------------------------------ API answers

struct Reply {
  int status = 200;
  Json envelope;
};

// The envelope {"code", "message", "data"}: success with data or with null, a failure code of
// the service, an HTTP status of its own.
Reply ok(Json data);
Reply okNoData();
Reply fail(int code, std::string message);
Reply httpStatus(int status, std::string message);
// One page of `rows` as the list paths answer it.
Json page(Json rows, int page, int pageSize);
// One page of a list of `total` rows, each made by `row` (given its index) only when it is on it.
Json page(std::size_t total, int page, int pageSize, const std::function<Json(std::size_t)>& row);

// One API request as its answer needs it.
struct Call {
  std::string method;
  std::string path;
  std::string imei;                                       // the "imei" header
  const std::multimap<std::string, std::string>* params;  // the query
  Json body;
  std::string token;
  Identity* identity = nullptr;

  std::string field(const char* key) const;
  std::string param(const char* key) const;
  int intParam(const char* key, int fallback) const;
};

using Handler = std::function<Reply(State&, Call&)>;

// The answer of every API path (without "/v1/"), called with the state's lock held.
const std::map<std::string, Handler>& apiRoutes();
void addAccountRoutes(std::map<std::string, Handler>& routes);
void addBusinessRoutes(std::map<std::string, Handler>& routes);

// One request as the HTTPS server received it.
struct ApiRequest {
  std::string method;
  std::string path;                                          // without "/v1/" or "/admin/"
  std::vector<std::pair<std::string, std::string>> headers;  // as received
  // One header's value (the name matched ignoring case); empty when absent.
  std::function<std::string(const char*)> header;
  const std::multimap<std::string, std::string>* params;  // the query
  std::string body;
};

struct HttpAnswer {
  int status = 200;
  std::string body;  // JSON; empty for none
};

// An API request under "/v1/": logged, checked (faults, rate limit, headers, method, token) and
// answered. Takes the state's lock.
HttpAnswer serveApi(State& s, const ApiRequest& req);
// A knob under "/admin/" (`what`), its JSON body `text`. Takes the state's lock.
HttpAnswer serveAdmin(State& s, const std::string& what, const std::string& text);

// Paths that answer without a token, the headers every request must carry, and whether a path
// is asked with POST (else GET).
bool isPublic(const std::string& path);
extern const char* const kRequiredHeaders[7];
bool wantsPost(const std::string& path);

}  // namespace korvix::devservice::internal
