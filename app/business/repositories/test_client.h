// A real API client over the fake sender, signed in, for tests of the layers above it.
#pragma once

#include <memory>
#include <string>

#include "app/async/testing.h"
#include "app/async/virtual_executor.h"
#include "app/business/api/fake_request_sender.h"
#include "app/business/api/korvix_http_client.h"
#include "app/business/errors/errors.h"
#include "app/business/prefs/fake_preference_store.h"
#include "app/business/session/prefs_token_store.h"

namespace korvix::business::testing {

// The order of the members matters: the preferences open on `file`, the store refers to the
// preferences and `writes`, and `tx` comes from the store. The client is last, so it is destroyed
// before everything it uses.
struct ClientRig {
  async::VirtualExecutor ex;
  FakePreferenceFile file;
  std::unique_ptr<FakePreferenceStore> prefs = FakePreferenceStore::open(file).value();
  MaintenanceWrites writes;
  PrefsTokenStore store{*prefs, writes, KorvixApiEnv::prod};
  SessionTransactions& tx = SessionTransactions::of(store);
  FakeRequestSender fake;
  std::unique_ptr<KorvixHttpClient> client;

  ClientRig() {
    KorvixHttpClient::Dependencies d;
    d.sender = fake.sender();
    d.diagnostics = [](const ApiRequestMeta&) {};
    d.transportLabel = std::make_shared<ApiTransportLabel>();
    // Uses the virtual clock, so time moves only with the executor. The lambda holds `this`, so a
    // rig must stay where it was built.
    d.rateLimit = std::make_shared<ApiRateLimit>([this] { return ex.now(); });
    d.networkType = [] { return async::Task<std::string>::fromValue("wifi"); };
    d.onSessionUnauthorized = [](SessionStamp) { return async::Task<void>::completed(); };
    KorvixApiConfig c;
    c.imei = "kx-1";
    c.appVersion = "1.0.0";
    c.deviceName = "PC";
    c.baseUrl = "https://api.test/v1";
    client = std::make_unique<KorvixHttpClient>(c, store, std::move(d));
    // Signs in before the test body starts, so generations read by a test already belong to
    // "tok-1".
    async::runToCompletion(ex, tx.commit(store, tx.capture(), "tok-1"));
  }
  // The body of request `i` as compact JSON ("" without one).
  std::string body(size_t i) const {
    // An index past the recorded requests throws instead of returning "".
    const auto& b = fake.requests().at(i).body;
    return b ? b->dump() : std::string();
  }
  // "code/message" of a failed task, "ok" for a successful one.
  template <class T>
  std::string outcome(const async::Task<T>& t) {
    try {
      async::runToCompletion(ex, t);
      return "ok";
    } catch (const ApiException& e) {
      return e.code() + "/" + e.message();
    } catch (const std::exception& e) {
      // The prefix keeps exceptions of other types apart from API codes. A successful task's value
      // is discarded.
      return std::string("other/") + e.what();
    }
  }
};

}  // namespace korvix::business::testing
