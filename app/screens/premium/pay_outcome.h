// What the payment screens share about a payment run: the pay flow they hand an order to, and
// which of its outcomes leave the paying screen open with a hint.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "app/async/task.h"
#include "app/screens/payment/pay_types.h"
#include "app/screens/widgets/toast_queue.h"

namespace korvix::l10n {
class Translations;
}

namespace korvix::screens {

// Runs the payment page of one order with its status watch and answers how it ended.
using PresentPayAndAwait = std::function<async::Task<PayAwaitOutcome>(
    std::int64_t generation, std::string orderNo, std::string payUrl)>;

// The hint shown when the paying screen stays open after `outcome` (the user cancelled or put
// the payment off); none when the screen closes.
std::optional<CustomToast> stayOpenHint(PayAwaitOutcome outcome, const l10n::Translations& texts);

}  // namespace korvix::screens
