// Typed access to the service's business endpoints: nodes, orders, plans, devices, invitations,
// notifications and the system endpoints. Each repository holds only the app's one API client.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/task.h"
#include "app/business/api/korvix_http_client.h"
#include "app/business/models/account_models.h"
#include "app/business/models/business_models.h"

namespace korvix::business {

using Generation = std::optional<std::int64_t>;

// Holds the client by reference, so the client must outlive the repository. The request methods
// are virtual, which lets a subclass stand in for the service.
class NodeRepository {
 public:
  explicit NodeRepository(KorvixHttpClient& client) : client_(client) {}
  virtual ~NodeRepository() = default;
  // The default argument is chosen by the static type of the caller's expression, so an override
  // should repeat the same default.
  virtual async::Task<NodeGroupPage> fetchGroup(int64_t page, int64_t pageSize,
                                                Generation generation = std::nullopt);
  // Takes no generation and is therefore not bound to an identity. A result that arrives has a
  // nonempty nodeUrl; an empty one fails with "empty_node_url".
  virtual async::Task<NodeConnectResult> connect(std::string nodeKey);
  // Bound to `generation`: fails with "stale_session" once the identity changed.
  virtual async::Task<void> disconnect(std::string nodeKey, std::int64_t generation);
  // Asks the client at each call and keeps no copy. Read it when the work begins and pass that
  // value on; reading it just before disconnect would defeat the binding.
  virtual std::int64_t credentialGeneration() const { return client_.credentialGeneration(); }

 protected:
  KorvixHttpClient& client_;
};

// The generation has no default in these methods, so a caller cannot leave an order request
// unbound by accident.
class OrderRepository {
 public:
  explicit OrderRepository(KorvixHttpClient& client) : client_(client) {}
  async::Task<OrderPayStatus> checkPay(std::string orderNo, std::int64_t generation);
  async::Task<PaymentRecordPage> fetchMine(int64_t page, std::int64_t generation);
  async::Task<PayCheckout> repay(std::string orderCode, std::int64_t generation);

 private:
  KorvixHttpClient& client_;
};

// As with orders, each call is bound to a generation. Both pay here and repay in OrderRepository
// deliver a checkout only with its address and order number present.
class PlansRepository {
 public:
  explicit PlansRepository(KorvixHttpClient& client) : client_(client) {}
  async::Task<std::vector<PlanOffer>> fetchPlans(std::int64_t generation);
  async::Task<PayCheckout> pay(std::string planKey, std::string payWayKey,
                               std::optional<std::string> couponCode, std::int64_t generation);
  async::Task<CouponPrice> verifyCoupon(std::string planKey, std::string payWayKey,
                                        std::string couponCode, std::int64_t generation);

 private:
  KorvixHttpClient& client_;
};

// Listing is unbound, but removal is bound, because it changes the account. Remove is a coroutine
// that reaches client_ through this object, so keep the repository alive while its task runs.
class DeviceRepository {
 public:
  explicit DeviceRepository(KorvixHttpClient& client) : client_(client) {}
  async::Task<DeviceBindPage> fetchBinds(int64_t page);
  async::Task<void> remove(std::int64_t deviceRowId, std::int64_t generation);

 private:
  KorvixHttpClient& client_;
};

class InvitationRepository {
 public:
  explicit InvitationRepository(KorvixHttpClient& client) : client_(client) {}
  async::Task<InvitationPage> fetch(int64_t page);

 private:
  KorvixHttpClient& client_;
};

class NotifyRepository {
 public:
  explicit NotifyRepository(KorvixHttpClient& client) : client_(client) {}
  async::Task<NotifyPage> fetchList(int64_t page);
  async::Task<NotifyItem> fetchDetail(std::int64_t notifyId);
  async::Task<std::optional<NotifyPop>> fetchPop();

 private:
  KorvixHttpClient& client_;
};

// Only signal can be overridden; the other methods send their request through the client even in a
// subclass.
class SystemRepository {
 public:
  explicit SystemRepository(KorvixHttpClient& client) : client_(client) {}
  virtual ~SystemRepository() = default;
  async::Task<std::optional<AppUpgradeInfo>> fetchUpgrade();
  async::Task<void> submitFeedback(std::string title, std::string desc, std::string code,
                                   std::string captchaKey);
  async::Task<CaptchaChallenge> fetchCaptcha();
  // The user record of the answer, stamped for the session it was sent in.
  virtual async::Task<std::shared_ptr<const UserSession>> signal(std::string nodeKey);

 private:
  KorvixHttpClient& client_;
};

}  // namespace korvix::business
