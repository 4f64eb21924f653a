// A small scripted service behind the fake request sender, and the app's API client, token store
// and account repository over it, in virtual time. Shared by the tests of the account
// repository, the session controller and the session expiry.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/async/testing.h"
#include "app/async/virtual_executor.h"
#include "app/business/account/account_repository.h"
#include "app/business/api/fake_request_sender.h"
#include "app/business/api/korvix_http_client.h"
#include "app/business/errors/errors.h"
#include "app/business/prefs/fake_preference_store.h"
#include "app/business/session/prefs_token_store.h"

namespace korvix::business::testing {

using Reply = FakeRequestSender::Reply;

// The path of a request URI ("user/info"), without base and query.
inline std::string pathOf(const ApiHttpRequest& r) {
  std::string p = r.uri;
  const auto v1 = p.find("/v1/");
  if (v1 != std::string::npos) p = p.substr(v1 + 4);
  const auto q = p.find('?');
  if (q != std::string::npos) p.resize(q);
  return p;
}

inline std::string headerOf(const ApiHttpRequest& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "";
}

inline std::string userJson(const std::string& email, const std::string& token,
                            int allowConnect = 1) {
  return R"({"uid":"u-)" + (email.empty() ? token : email) + R"(","email":")" + email +
         R"(","token":")" + token + R"(","allow_connect":)" + std::to_string(allowConnect) + "}";
}

// Answers like the service: a guest per device/init, users per sign-in; tokens in `expired`
// answer 401; a path in `hold` stays pending until the test completes it.
struct ScriptedService {
  int guests = 0;
  int users = 0;
  std::set<std::string> expired;
  std::set<std::string> hold;
  // Replaces the answer of a path.
  std::map<std::string, std::function<Reply(const ApiHttpRequest&)>> overrides;
  bool defaultNode = true;
  // The e-mail each issued user token belongs to.
  std::map<std::string, std::string> emails;

  Reply guestInit() {
    const std::string token = "guest-" + std::to_string(++guests);
    emails[token] = "";
    std::string data = R"({"user_info":)" + userJson("", token) +
                       R"(,"contact":{"email":"help@example.test","telegram":"@help"},"is_gr":1)";
    if (defaultNode)
      data += R"(,"default_node_info":{"key":"n-default","title":"Default","rate":0})";
    return FakeRequestSender::ok(data + "}");
  }

  Reply answer(const ApiHttpRequest& r) {
    const std::string path = pathOf(r);
    Reply reply;
    if (auto it = overrides.find(path); it != overrides.end()) {
      reply = it->second(r);
    } else {
      reply = standard(r, path);
    }
    if (hold.count(path) != 0) reply.hold = true;
    return reply;
  }

  Reply standard(const ApiHttpRequest& r, const std::string& path) {
    const std::string token = headerOf(r, "k-token");
    if (path == "device/init") return guestInit();
    if (path == "user/signin" || path == "user/signup") {
      const std::string t = "user-" + std::to_string(++users);
      const std::string email = r.body ? r.body->value("email", std::string()) : std::string();
      emails[t] = email;
      return FakeRequestSender::ok(R"({"user_info":)" + userJson(email, t) +
                                   R"(,"default_node_info":{"key":"n-user","title":"User"}})");
    }
    if (KorvixHttpClient::isPublicPath(path)) return FakeRequestSender::ok("null");
    if (token.empty() || expired.count(token) != 0) return FakeRequestSender::answer(401, "");
    if (path == "user/info") {
      return FakeRequestSender::ok(userJson(emails.count(token) ? emails[token] : "", ""));
    }
    if (path == "user/signout" || path == "user/remove") {
      const std::string t = "guest-" + std::to_string(++guests);
      emails[t] = "";
      return FakeRequestSender::ok(R"({"user_info":)" + userJson("", t) + "}");
    }
    return FakeRequestSender::ok("{}");
  }
};

struct AccountFixture {
  async::VirtualExecutor ex;
  FakePreferenceFile file;
  std::unique_ptr<FakePreferenceStore> prefs = FakePreferenceStore::open(file).value();
  MaintenanceWrites writes;
  PrefsTokenStore store{*prefs, writes, KorvixApiEnv::prod};
  FakeRequestSender sender;
  ScriptedService service;
  std::vector<ApiRequestMeta> diagnostics;
  // What a 401 with the present session's token runs; set by tests of the expiry.
  std::function<async::Task<void>(SessionStamp)> onUnauthorized;
  std::unique_ptr<KorvixHttpClient> client;
  std::unique_ptr<AccountRepository> account;

  AccountFixture() {
    sender.script = [this](const ApiHttpRequest& r) { return service.answer(r); };
    KorvixApiConfig config;
    config.imei = "kx-test";
    config.appVersion = "1.0.0";
    config.deviceName = "test-pc";
    config.baseUrl = "https://api.example.test/v1/";
    KorvixHttpClient::Dependencies d;
    d.sender = sender.sender();
    d.diagnostics = [this](const ApiRequestMeta& m) { diagnostics.push_back(m); };
    d.rateLimit = std::make_shared<ApiRateLimit>([this] { return ex.now(); });
    d.onSessionUnauthorized = [this](SessionStamp s) -> async::Task<void> {
      if (onUnauthorized) return onUnauthorized(s);
      return async::Task<void>::completed();
    };
    client = std::make_unique<KorvixHttpClient>(config, store, std::move(d));
    account = std::make_unique<AccountRepository>(*client, store);
  }

  SessionTransactions& tx() { return SessionTransactions::of(store); }

  template <class T>
  T run(const async::Task<T>& t) {
    return async::runToCompletion(ex, t);
  }
  // "ok" or the ApiException's code (the task is driven to completion first).
  template <class T>
  std::string codeOf(const async::Task<T>& t) {
    try {
      async::runToCompletion(ex, t);
    } catch (const ApiException& e) {
      return e.code();
    }
    return "ok";
  }

  std::vector<std::string> paths() const {
    std::vector<std::string> out;
    for (const auto& r : sender.requests()) out.push_back(pathOf(r));
    return out;
  }
  std::size_t count(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : sender.requests()) n += pathOf(r) == path ? 1 : 0;
    return n;
  }
  std::optional<std::string> token() { return run(store.read()); }
  // Stores a token as an earlier run would have left it.
  void storeToken(const std::string& token, bool loggedIn) {
    run(tx().commit(store, tx().capture(), token, {.loggedIn = loggedIn}));
  }
};

}  // namespace korvix::business::testing
