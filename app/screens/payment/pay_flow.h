// The pay flow: the payment page together with an order pay poller, the page's close answer
// turned into a PayAwaitOutcome, and the order handed to the background payment recovery when
// the flow ends without a confirmed payment, or with one whose benefits may not show yet.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/async/task.h"
#include "app/business/models/account_models.h"
#include "app/screens/payment/order_pay_poller.h"
#include "app/screens/payment/pay_types.h"
#include "app/screens/payment/payment_recovery.h"

namespace korvix::screens {

// The payment page: shows `payUrl` while `poller` watches the order; the user's answer when it
// was closed by hand, none otherwise.
using ShowPayPage = std::function<async::Task<std::optional<DesktopPayCloseAction>>(
    std::string payUrl, PayPagePoller& poller)>;

struct PayFlowDeps {
  OrderPayAccess orders;
  PaymentRecoveryController& recovery;
  ActiveOrderPayPoll& activePoll;
  // The user record of the present session state (none before the first bootstrap).
  std::function<std::optional<business::UserSession>()> sessionUser{};
  // Whether the calling screen is still on screen (its dialog still open).
  std::function<bool()> callerMounted{};
  ShowPayPage showPayPage{};
};

// Runs the payment page for the order of `generation` and answers how it ended.
async::Task<PayAwaitOutcome> presentPayAndAwait(PayFlowDeps deps, std::int64_t generation,
                                                std::string orderNo, std::string payUrl);

}  // namespace korvix::screens
