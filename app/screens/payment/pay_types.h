// The words the payment screens share: the outcome of one order check, the user's answer when
// the payment page is closed by hand, and how a payment run ended for the screen that began it.
#pragma once

#include "app/async/task.h"

namespace korvix::screens {

enum class PayCheckResult { paid, unpaid, failed, inactive };

enum class DesktopPayCloseAction { iHavePaid, later, abandon };

enum class PayAwaitOutcome { paid, abandoned, deferred, unpaidDismissed, queryFailed };

// What the payment page needs of the order pay poller that watches its order: whether the
// running poll has found the order paid, a check at once when the user comes back, and the end
// of the watch when the user abandons the payment.
class PayPagePoller {
 public:
  virtual ~PayPagePoller() = default;
  virtual bool paid() const = 0;
  virtual void nudge() = 0;
  virtual void cancel() = 0;
};

}  // namespace korvix::screens
