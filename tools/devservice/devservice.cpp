#include "tools/devservice/devservice.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "support/base64/base64.h"
#include "support/crypto/crypto.h"
#include "support/text/text.h"

#ifndef CPPHTTPLIB_OPENSSL_SUPPORT
#error "the stand-in service needs cpp-httplib with OpenSSL"
#endif
#include <httplib.h>

namespace korvix::devservice {

namespace {

using Json = nlohmann::ordered_json;

// ------------------------------------------------------------------ test certificates

struct Pki {
  EVP_PKEY* caKey = nullptr;
  X509* caCert = nullptr;
  EVP_PKEY* serverKey = nullptr;
  X509* serverCert = nullptr;
  ~Pki() {
    X509_free(serverCert);
    EVP_PKEY_free(serverKey);
    X509_free(caCert);
    EVP_PKEY_free(caKey);
  }
};

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  const bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

X509* makeCert(EVP_PKEY* key, EVP_PKEY* signerKey, X509* issuer, bool ca, long serial) {
  X509* x = X509_new();
  if (x == nullptr) return nullptr;
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 7L * 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  const char* cn = ca ? "Korvix devservice test CA" : "127.0.0.1";
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn),
                             -1, -1, 0);
  X509_set_issuer_name(x, issuer != nullptr ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer != nullptr ? issuer : x;
  bool ok = addExtension(x, signer, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE") &&
            addExtension(x, signer, NID_key_usage,
                         ca ? "critical,keyCertSign,cRLSign"
                            : "critical,digitalSignature,keyEncipherment") &&
            addExtension(x, signer, NID_subject_key_identifier, "hash");
  if (ok && !ca) {
    ok = addExtension(x, signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") &&
         addExtension(x, signer, NID_ext_key_usage, "serverAuth") &&
         addExtension(x, signer, NID_authority_key_identifier, "keyid:always");
  }
  if (!ok || X509_sign(x, signerKey, EVP_sha256()) == 0) {
    X509_free(x);
    return nullptr;
  }
  return x;
}

std::string makePki(Pki& pki, const std::string& caFolder, std::string* caPath) {
  pki.caKey = EVP_EC_gen("P-256");
  pki.serverKey = EVP_EC_gen("P-256");
  if (pki.caKey == nullptr || pki.serverKey == nullptr) return "key generation failed";
  pki.caCert = makeCert(pki.caKey, pki.caKey, nullptr, true, 1);
  if (pki.caCert == nullptr) return "CA certificate failed";
  pki.serverCert = makeCert(pki.serverKey, pki.caKey, pki.caCert, false, 2);
  if (pki.serverCert == nullptr) return "server certificate failed";
  *caPath = caFolder + "/ca.pem";
  FILE* f = std::fopen(caPath->c_str(), "wb");
  if (f == nullptr) return "cannot write " + *caPath;
  const bool ok = PEM_write_X509(f, pki.caCert) == 1;
  std::fclose(f);
  return ok ? "" : "cannot write " + *caPath;
}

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
  int port;
};

const std::vector<Node>& nodes() {
  static const std::vector<Node> list = {
      {"hk-1", "Hong Kong 1", "HK", "Hong Kong", 0, 1, 18443},
      {"jp-1", "Tokyo 1", "JP", "Tokyo", 0, 2, 18444},
      {"sg-1", "Singapore VIP", "SG", "Singapore", 1, 3, 18445},
      {"us-1", "Los Angeles", "US", "Los Angeles", 0, 0, 18446},
  };
  return list;
}

const char* const kPublicPaths[] = {"user/signin", "user/signup", "user/send_email_code",
                                    "user/reset_password", "system/captcha"};
const char* const kRequiredHeaders[] = {"version",          "device-name", "os",          "imei",
                                        "content-language", "app-id",      "network-type"};

bool isPublic(const std::string& path) {
  for (const char* p : kPublicPaths) {
    if (path == p) return true;
  }
  return false;
}

std::string hex(const unsigned char* data, std::size_t n) {
  return korvix::text::LowerHex(data, n);
}

}  // namespace

struct DevService::Impl {
  Options options;
  std::unique_ptr<httplib::SSLServer> server;
  std::thread thread;
  std::atomic<int> port{0};
  std::string caPath;
  std::string envelopeKey;

  mutable std::mutex mu;
  std::map<std::string, Identity> tokens;
  std::map<std::string, std::string> guestTokenOfDevice;  // imei -> token
  std::map<std::string, User> users;                      // by e-mail
  std::map<std::string, std::deque<Fault>> faults;        // by path
  std::map<std::string, int> rateLimited;                 // by path: calls left
  std::map<std::string, int> orders;                      // order_no -> pay_status
  std::vector<LoggedRequest> log;
  std::map<std::string, std::vector<std::string>> boundDevices;  // email -> imeis
  std::uint64_t counter = 0;

  std::string newToken(const std::string& kind) {
    ++counter;
    unsigned char random[12];
    if (!crypto::RandomBytes(std::span<std::uint8_t>(random, sizeof random)).ok()) {
      std::fill(std::begin(random), std::end(random), 0);
    }
    return kind + "-" + std::to_string(counter) + "-" + hex(random, sizeof random);
  }

  std::string guestToken(const std::string& imei) {
    auto it = guestTokenOfDevice.find(imei);
    if (it != guestTokenOfDevice.end() && tokens.count(it->second) != 0) return it->second;
    std::string token = newToken("guest");
    tokens[token] = Identity{false, "", imei};
    guestTokenOfDevice[imei] = token;
    return token;
  }

  Json nodeJson(const Node& n) const {
    return Json{{"key", n.key},   {"title", n.title},       {"nation", n.nation}, {"city", n.city},
                {"type", n.type}, {"nation_icon", nullptr}, {"rate", n.rate}};
  }

  std::string shareLink(const Node& n) const {
    // A fixed UUID per node keeps answers the same from run to run.
    static const char* const kUuids[] = {
        "1b671a64-40d5-491e-99b0-da01ff1f3341", "2c782b75-51e6-4a2f-8ac1-eb12ff2f4452",
        "3d893c86-62f7-4b30-9bd2-fc23ff3f5563", "4e9a4d97-7308-4c41-8ce3-0d34ff4f6674"};
    std::size_t i = static_cast<std::size_t>(&n - nodes().data()) % 4;
    return "vless://" + std::string(kUuids[i]) + "@" + options.shareHost + ":" +
           std::to_string(n.port) + "?encryption=none&security=none&type=tcp#" + n.key;
  }

  std::string envelope(const Node& n) const {
    Json plain = {{"share_url", shareLink(n)}};
    const std::string text = plain.dump();
    const std::string ivSeed = envelopeKey + n.key;
    auto digest = crypto::Sha256(crypto::AsBytes(ivSeed));
    std::string iv(reinterpret_cast<const char*>(digest->data()), 16);
    auto cipher = crypto::Aes256CbcEncrypt(crypto::AsBytes(envelopeKey), crypto::AsBytes(iv),
                                           crypto::AsBytes(text));
    if (!cipher.ok()) return "";
    std::string c(cipher->begin(), cipher->end());
    Json outer = {{"iv", base64::Std().Encode(iv)}, {"value", base64::Std().Encode(c)}};
    return base64::Std().Encode(outer.dump());
  }

  Json userInfo(const Identity& id, const std::string& token) const {
    Json u = {{"uid", id.user ? users.at(id.email).uid : "g-" + id.imei},
              {"email", id.user ? id.email : ""},
              {"token", token},
              {"allow_connect", 1},
              {"is_vip", 0},
              {"invite_code", id.user ? users.at(id.email).inviteCode : ""},
              {"vip_end_time", ""},
              {"free_end_time_en", "2027-01-01 00:00"},
              {"free_end_time_zh", "2027年01月01日"},
              {"free_end_time_str", "2027-01-01"}};
    return u;
  }

  Json guestSession(const std::string& imei) {
    const std::string token = guestToken(imei);
    return Json{{"user_info", userInfo(tokens.at(token), token)},
                {"default_node_info", nodeJson(nodes().front())}};
  }
};

namespace {

struct Reply {
  int status = 200;
  Json envelope;
};

Reply ok(Json data) { return Reply{200, Json{{"code", 200}, {"message", "ok"}, {"data", data}}}; }
Reply okNoData() { return Reply{200, Json{{"code", 200}, {"message", "ok"}, {"data", nullptr}}}; }
Reply fail(int code, std::string message) {
  return Reply{200, Json{{"code", code}, {"message", std::move(message)}, {"data", nullptr}}};
}
Reply httpStatus(int status, std::string message) {
  return Reply{status, Json{{"code", status}, {"message", std::move(message)}, {"data", nullptr}}};
}

struct Call {
  std::string method;
  std::string path;
  const httplib::Request* req;
  Json body;
  std::string token;
  Identity* identity = nullptr;

  std::string field(const char* key) const {
    if (!body.is_object() || !body.contains(key)) return "";
    const Json& v = body[key];
    return v.is_string() ? v.get<std::string>() : v.dump();
  }
  std::string param(const char* key) const {
    return req->has_param(key) ? req->get_param_value(key) : "";
  }
  int intParam(const char* key, int fallback) const {
    try {
      return std::stoi(param(key));
    } catch (...) {
      return fallback;
    }
  }
};

Json page(Json rows, int page, int pageSize) {
  page = std::clamp(page, 1, 100000);
  pageSize = std::clamp(pageSize, 1, 100);
  const int total = static_cast<int>(rows.size());
  Json slice = Json::array();
  for (int i = (page - 1) * pageSize; i >= 0 && i < total && i < page * pageSize; ++i) {
    slice.push_back(rows[static_cast<std::size_t>(i)]);
  }
  return Json{{"rows", slice}, {"total", total}, {"current_page", page}};
}

}  // namespace

DevService::DevService() : impl_(std::make_unique<Impl>()) {}
DevService::~DevService() { stop(); }

int DevService::port() const { return impl_->port; }
std::string DevService::caPath() const { return impl_->caPath; }
std::string DevService::baseUrl() const {
  return "https://127.0.0.1:" + std::to_string(impl_->port.load()) + "/v1/";
}

std::vector<LoggedRequest> DevService::requestLog() const {
  std::lock_guard<std::mutex> lock(impl_->mu);
  return impl_->log;
}

void DevService::expireAllTokens() {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->tokens.clear();
}

void DevService::expireToken(const std::string& token) {
  std::lock_guard<std::mutex> lock(impl_->mu);
  impl_->tokens.erase(token);
}

void DevService::stop() {
  if (impl_->server) impl_->server->stop();
  if (impl_->thread.joinable()) impl_->thread.join();
  impl_->server.reset();
}

std::string DevService::start(const Options& options) {
  Impl& s = *impl_;
  s.options = options;
  if (options.caFolder.empty()) return "a CA folder is required";
  {
    std::ifstream key(options.keyFile);
    std::getline(key, s.envelopeKey);
    while (!s.envelopeKey.empty() && (s.envelopeKey.back() == '\r' || s.envelopeKey.back() == '\n'))
      s.envelopeKey.pop_back();
    if (s.envelopeKey.size() != 32) return "the envelope key file must hold 32 characters";
  }
  Pki pki;
  if (std::string e = makePki(pki, options.caFolder, &s.caPath); !e.empty()) return e;
  s.server = std::make_unique<httplib::SSLServer>(pki.serverCert, pki.serverKey);
  if (!s.server->is_valid()) return "TLS server could not be set up";
  httplib::SSLServer& server = *s.server;
  // Headers and body go out in separate writes; without this every answer would wait for the
  // peer's delayed acknowledgement.
  server.set_tcp_nodelay(true);

  using Handler = std::function<Reply(Impl&, Call&)>;
  auto routes = std::make_shared<std::map<std::string, Handler>>();
  auto& r = *routes;

  r["device/init"] = [](Impl& s, Call& c) {
    const std::string imei = c.req->get_header_value("imei");
    Json data = s.guestSession(imei);
    data["contact"] = Json{{"email", "support@korvix.test"}, {"telegram", "@korvix_test"}};
    data["is_gr"] = 0;
    return ok(data);
  };
  r["user/info"] = [](Impl& s, Call& c) {
    Json u = s.userInfo(*c.identity, "");
    return ok(u);
  };
  r["user/signin"] = [](Impl& s, Call& c) {
    auto it = s.users.find(c.field("email"));
    if (it == s.users.end() || it->second.digest != c.field("password")) {
      return fail(1001, "wrong e-mail or password");
    }
    const std::string token = s.newToken("user");
    Identity id{true, it->first, c.req->get_header_value("imei")};
    s.tokens[token] = id;
    auto& bound = s.boundDevices[id.email];
    if (std::find(bound.begin(), bound.end(), id.imei) == bound.end()) bound.push_back(id.imei);
    return ok(
        Json{{"user_info", s.userInfo(id, token)}, {"default_node_info", s.nodeJson(nodes()[1])}});
  };
  r["user/signup"] = [](Impl& s, Call& c) {
    const std::string email = c.field("email");
    if (c.field("code") != s.options.emailCode) return fail(1002, "wrong e-mail code");
    if (email.empty() || email.find('@') == std::string::npos) return fail(1003, "bad e-mail");
    if (c.field("password").size() != 32 || c.field("password") != c.field("repassword")) {
      return fail(1004, "passwords do not match");
    }
    if (s.users.count(email) != 0) return fail(1005, "e-mail already registered");
    User u{"u-" + std::to_string(s.users.size() + 1), c.field("password"),
           "INV" + std::to_string(1000 + s.users.size()), c.field("invite_code")};
    s.users[email] = u;
    const std::string token = s.newToken("user");
    Identity id{true, email, c.req->get_header_value("imei")};
    s.tokens[token] = id;
    s.boundDevices[email].push_back(id.imei);
    return ok(
        Json{{"user_info", s.userInfo(id, token)}, {"default_node_info", s.nodeJson(nodes()[1])}});
  };
  r["user/signout"] = [](Impl& s, Call& c) {
    if (!c.identity->user) return fail(1010, "not signed in");
    const std::string imei = c.identity->imei;
    s.tokens.erase(c.token);
    return ok(s.guestSession(imei));
  };
  r["user/remove"] = [](Impl& s, Call& c) {
    if (!c.identity->user) return fail(1010, "not signed in");
    const std::string email = c.identity->email;
    const std::string imei = c.identity->imei;
    for (auto it = s.tokens.begin(); it != s.tokens.end();) {
      it = it->second.user && it->second.email == email ? s.tokens.erase(it) : std::next(it);
    }
    s.users.erase(email);
    s.boundDevices.erase(email);
    return ok(s.guestSession(imei));
  };
  r["user/change_password"] = [](Impl& s, Call& c) {
    if (!c.identity->user) return fail(1010, "not signed in");
    if (c.field("code") != s.options.emailCode) return fail(1002, "wrong e-mail code");
    if (c.field("password") != c.field("repassword")) return fail(1004, "passwords do not match");
    s.users[c.identity->email].digest = c.field("password");
    return okNoData();
  };
  r["user/send_email_code"] = [](Impl&, Call& c) {
    if (c.field("email").find('@') == std::string::npos) return fail(1003, "bad e-mail");
    return okNoData();
  };
  r["user/reset_password"] = [](Impl& s, Call& c) {
    auto it = s.users.find(c.field("email"));
    if (it == s.users.end()) return fail(1006, "unknown e-mail");
    if (c.field("code") != s.options.emailCode) return fail(1002, "wrong e-mail code");
    if (c.field("password") != c.field("repassword")) return fail(1004, "passwords do not match");
    it->second.digest = c.field("password");
    return okNoData();
  };
  r["node/group"] = [](Impl& s, Call& c) {
    Json rows = Json::array();
    for (const Node& n : nodes()) rows.push_back(s.nodeJson(n));
    return ok(page(rows, c.intParam("page", 1), c.intParam("pageSize", 20)));
  };
  r["node/connect"] = [](Impl& s, Call& c) {
    for (const Node& n : nodes()) {
      if (n.key == c.field("key")) return ok(Json{{"node_url", s.envelope(n)}});
    }
    return fail(1020, "unknown node");
  };
  r["node/disconnect"] = [](Impl&, Call&) { return okNoData(); };
  r["plans"] = [](Impl&, Call&) {
    Json ways = Json::array({Json{{"key", 1}, {"title", "Card"}, {"icon", ""}},
                             Json{{"key", 2}, {"title", "Wallet"}, {"icon", ""}}});
    return ok(Json::array({Json{{"key", "m1"},
                                {"title", "1 month"},
                                {"price_str", "$5"},
                                {"price_formate", "5.00"},
                                {"pay_way", ways},
                                {"sale_tip_top", ""},
                                {"sale_tip_bottom", ""},
                                {"desc", ""}},
                           Json{{"key", "y1"},
                                {"title", "1 year"},
                                {"price_str", "$40"},
                                {"price_formate", "40.00"},
                                {"pay_way", ways},
                                {"sale_tip_top", "-33%"},
                                {"sale_tip_bottom", ""},
                                {"desc", ""}}}));
  };
  auto checkout = [](Impl& s) {
    const std::string order = "o" + std::to_string(1000 + s.orders.size());
    s.orders[order] = 1;
    return ok(
        Json{{"pay_url", "https://127.0.0.1:" + std::to_string(s.port.load()) + "/pay/" + order},
             {"order_no", order}});
  };
  r["plans/pay"] = [checkout](Impl& s, Call&) { return checkout(s); };
  r["order/pay"] = [checkout](Impl& s, Call&) { return checkout(s); };
  r["plans/verify_coupon_code"] = [](Impl&, Call& c) {
    if (c.field("couponCode") != "SAVE10") return fail(1030, "coupon not valid");
    return ok(Json{{"needPayPriceStr", "$4.50"}});
  };
  r["order/check_order_pay"] = [](Impl& s, Call& c) {
    auto it = s.orders.find(c.field("order_no"));
    if (it == s.orders.end()) return fail(1031, "unknown order");
    return ok(Json{{"pay_status", it->second}});
  };
  r["order/my"] = [](Impl& s, Call& c) {
    Json rows = Json::array();
    for (const auto& [no, status] : s.orders) {
      rows.push_back(Json{{"status", status},
                          {"order_code", no},
                          {"amount", "5.00"},
                          {"status_msg", status == 2 ? "paid" : "pending"},
                          {"time", "2026-12-19 08:00"},
                          {"pay_way", "Card"}});
    }
    return ok(page(rows, c.intParam("page", 1), c.intParam("pageSize", 20)));
  };
  r["device/binds"] = [](Impl& s, Call& c) {
    Json rows = Json::array();
    std::vector<std::string> imeis = {c.identity->imei};
    if (c.identity->user) imeis = s.boundDevices[c.identity->email];
    int id = 1;
    for (const std::string& imei : imeis) {
      rows.push_back(
          Json{{"id", id++}, {"imei", imei}, {"title", "device"}, {"created_time", "2026-12-01"}});
    }
    return ok(page(rows, c.intParam("page", 1), c.intParam("pageSize", 20)));
  };
  r["device/remove"] = [](Impl& s, Call& c) {
    if (!c.identity->user) return fail(1010, "not signed in");
    auto& bound = s.boundDevices[c.identity->email];
    int id = 0;
    try {
      id = std::stoi(c.field("device_id"));
    } catch (...) {
    }
    if (id < 1 || static_cast<std::size_t>(id) > bound.size()) return fail(1040, "unknown device");
    bound.erase(bound.begin() + (id - 1));
    return okNoData();
  };
  r["user/invites"] = [](Impl& s, Call& c) {
    Json rows = Json::array();
    if (c.identity->user) {
      const std::string code = s.users[c.identity->email].inviteCode;
      for (const auto& [email, u] : s.users) {
        if (u.invitedBy == code)
          rows.push_back(Json{{"email", email}, {"created_time", "2026-12-02"}});
      }
    }
    return ok(page(rows, c.intParam("page", 1), c.intParam("pageSize", 20)));
  };
  r["notify"] = [](Impl&, Call& c) {
    Json rows = Json::array(
        {Json{{"notify_id", 1}, {"title", "Welcome"}, {"desc", "Hello"}, {"date", "2026-12-01"}},
         Json{{"notify_id", 2},
              {"title", "Maintenance"},
              {"desc", "Soon"},
              {"date", nullptr},
              {"formatted_date", "2026-12-10"}}});
    return ok(page(rows, c.intParam("page", 1), c.intParam("pageSize", 20)));
  };
  r["notify/detail"] = [](Impl&, Call& c) {
    if (c.param("id") != "1" && c.param("id") != "2") return fail(1050, "unknown notice");
    return ok(Json{{"notify_id", c.intParam("id", 0)},
                   {"title", "Notice " + c.param("id")},
                   {"desc", "Details"},
                   {"date", "2026-12-01"}});
  };
  r["notify/pop_info"] = [](Impl&, Call&) {
    return ok(Json{{"notify_id", 1},
                   {"title", "Welcome"},
                   {"desc", "Hello"},
                   {"formatted_date", "2026-12-01"}});
  };
  r["system/upgrade"] = [](Impl&, Call&) {
    return ok(Json{{"need_upgrade", 0},
                   {"latest_version", "1.0.0"},
                   {"is_force", 0},
                   {"desc", ""},
                   {"upgrade_url", ""}});
  };
  r["system/feedback"] = [](Impl&, Call& c) {
    if (c.field("code") != "AB12") return fail(1060, "wrong captcha");
    return okNoData();
  };
  r["system/captcha"] = [](Impl&, Call&) {
    return ok(Json{{"image", "data:image/png;base64,iVBORw0KGgo="}, {"key", "cap-1"}});
  };
  r["system/signal"] = [](Impl& s, Call& c) {
    return ok(Json{{"user_info", s.userInfo(*c.identity, "")}});
  };

  auto handle = [this, routes](const httplib::Request& req, httplib::Response& res) {
    Impl& s = *impl_;
    const std::string path = req.matches[1];
    Reply reply;
    Fault fault;
    bool faulted = false;
    {
      std::lock_guard<std::mutex> lock(s.mu);
      LoggedRequest entry{req.method, path, "", {}};
      for (const auto& [name, value] : req.params) {
        entry.query += (entry.query.empty() ? "" : "&") + name + "=" + value;
      }
      for (const auto& [name, value] : req.headers) {
        const std::string lower = korvix::text::AsciiToLower(name);
        // cpp-httplib adds the socket's addresses as headers; they are not the client's.
        if (lower == "local_addr" || lower == "local_port" || lower == "remote_addr" ||
            lower == "remote_port") {
          continue;
        }
        entry.headers.push_back(
            {lower, lower == "k-token" && !value.empty() ? "<redacted>" : value});
      }
      if (!s.options.quiet) {
        std::fprintf(stderr, "devservice %s /v1/%s\n", req.method.c_str(), path.c_str());
      }
      // A long demo run keeps the newest requests only.
      if (s.log.size() >= 10000) s.log.erase(s.log.begin(), s.log.begin() + 5000);
      s.log.push_back(std::move(entry));

      auto fit = s.faults.find(path);
      if (fit != s.faults.end() && !fit->second.empty()) {
        fault = fit->second.front();
        fit->second.pop_front();
        faulted = true;
      }
      auto rit = s.rateLimited.find(path);
      const std::string token = req.get_header_value("k-token");
      auto route = routes->find(path);
      if (rit != s.rateLimited.end() && rit->second > 0) {
        --rit->second;
        reply = httpStatus(429, "slow down");
      } else if (route == routes->end()) {
        reply = httpStatus(404, "no such path");
      } else {
        std::string missing;
        for (const char* h : kRequiredHeaders) {
          if (req.get_header_value(h).empty()) missing = h;
        }
        if (req.get_header_value("app-id") != "4" && missing.empty()) missing = "app-id";
        auto tit = s.tokens.find(token);
        Call call{req.method, path, &req, Json(), token, nullptr};
        if (!req.body.empty()) call.body = Json::parse(req.body, nullptr, false);
        const bool wantPost =
            path != "device/init" && path != "user/info" && path != "node/group" &&
            path != "plans" && path != "order/my" && path != "device/binds" &&
            path != "user/invites" && path != "notify" && path != "notify/detail" &&
            path != "notify/pop_info" && path != "system/upgrade" && path != "system/captcha";
        if (!missing.empty()) {
          reply = httpStatus(400, "missing header " + missing);
        } else if ((req.method == "POST") != wantPost) {
          reply = httpStatus(405, "method not allowed");
        } else if (req.method == "POST" && call.body.is_discarded()) {
          reply = httpStatus(400, "body is not JSON");
        } else if (!isPublic(path) && path != "device/init" && tit == s.tokens.end()) {
          reply = httpStatus(401, "unauthorized");
        } else {
          call.identity = tit != s.tokens.end() ? &tit->second : nullptr;
          reply = route->second(s, call);
        }
      }
    }
    if (faulted && fault.delayMs > 0) {
      std::this_thread::sleep_for(std::chrono::milliseconds(fault.delayMs));
    }
    std::string body = reply.envelope.dump();
    if (faulted) {
      if (fault.status) reply = httpStatus(*fault.status, "injected");
      if (fault.code) {
        reply.envelope["code"] = *fault.code;
        reply.envelope["message"] = "injected";
      }
      if (fault.noData) reply.envelope.erase("data");
      body = reply.envelope.dump();
      if (fault.badJson) body = "{\"code\":200,\"data\":";
      if (fault.badUtf8) body = "{\"code\":200,\"message\":\"\xC3\x28\",\"data\":{}}";
    }
    res.status = reply.status;
    res.set_content(body, "application/json; charset=utf-8");
  };
  server.Get(R"(/v1/(.+))", handle);
  server.Post(R"(/v1/(.+))", handle);

  // ---------------------------------------------------------------- knobs
  auto admin = [this](const httplib::Request& req, httplib::Response& res) {
    Impl& s = *impl_;
    const std::string what = req.matches[1];
    Json body = req.body.empty() ? Json::object() : Json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object()) {
      res.status = 400;
      return;
    }
    std::lock_guard<std::mutex> lock(s.mu);
    Json out = Json{{"ok", true}};
    if (what == "expire") {
      if (body.value("all", false)) {
        s.tokens.clear();
      } else if (body.contains("email")) {
        const std::string email = body.value("email", "");
        for (auto it = s.tokens.begin(); it != s.tokens.end();) {
          it = it->second.email == email ? s.tokens.erase(it) : std::next(it);
        }
      } else {
        s.tokens.erase(body.value("token", ""));
      }
    } else if (what == "fail") {
      Fault f;
      if (body.contains("status")) f.status = body.value("status", 500);
      if (body.contains("code")) f.code = body["code"];
      f.noData = body.value("noData", false);
      f.badJson = body.value("badJson", false);
      f.badUtf8 = body.value("badUtf8", false);
      f.delayMs = body.value("delayMs", 0);
      const int count = body.value("count", 1);
      for (int i = 0; i < count; ++i) s.faults[body.value("path", "")].push_back(f);
    } else if (what == "ratelimit") {
      s.rateLimited[body.value("path", "")] = body.value("count", 1);
    } else if (what == "pay") {
      s.orders[body.value("order_no", "")] = 2;
    } else if (what == "reset") {
      s.tokens.clear();
      s.guestTokenOfDevice.clear();
      s.users.clear();
      s.faults.clear();
      s.rateLimited.clear();
      s.orders.clear();
      s.log.clear();
      s.boundDevices.clear();
    } else if (what == "log") {
      Json entries = Json::array();
      for (const LoggedRequest& e : s.log) {
        Json headers = Json::object();
        for (const auto& [k, v] : e.headers) headers[k] = v;
        entries.push_back(
            Json{{"method", e.method}, {"path", e.path}, {"query", e.query}, {"headers", headers}});
      }
      out = entries;
    } else {
      res.status = 404;
      return;
    }
    res.set_content(out.dump(), "application/json");
  };
  server.Post(R"(/admin/(\w+))", admin);
  server.Get(R"(/admin/(log))", admin);
  server.Get(R"(/pay/(\w+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(
        "<!doctype html><title>Pay</title><p>Order " + std::string(req.matches[1]) + "</p>",
        "text/html; charset=utf-8");
  });

  const int bound = options.port == 0
                        ? server.bind_to_any_port(options.host)
                        : (server.bind_to_port(options.host, options.port) ? options.port : -1);
  if (bound <= 0) return "cannot bind " + options.host;
  s.port = bound;
  std::printf("devservice listening on https://%s:%d/v1/ ca=%s\n", options.host.c_str(), bound,
              s.caPath.c_str());
  std::fflush(stdout);
  s.thread = std::thread([&server] { server.listen_after_bind(); });
  for (int i = 0; i < 5000 && !server.is_running(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return server.is_running() ? "" : "the server did not start";
}

}  // namespace korvix::devservice
