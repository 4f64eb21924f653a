/*
 * Keeps at most one notice in a state cell and clears it by a timer on the executor, which a new
 * notice, a dismissal or disposal cancels.
 */
#include "app/screens/home/notify_pop.h"

namespace korvix::screens {

void NotifyPopController::show(const business::NotifyPop& pop) {
  if (disposed_) return;
  // Otherwise the earlier notice's timer would clear this one too soon.
  cancelTimer();
  state_.set(HomeNotice::from(pop));
  timer_ = executor_.postAfter(kLifetime, [this] {
    timer_.reset();
    if (!disposed_) state_.set(std::nullopt);
  });
}

void NotifyPopController::dismiss() {
  if (disposed_) return;
  cancelTimer();
  state_.set(std::nullopt);
}

void NotifyPopController::dispose() {
  disposed_ = true;
  cancelTimer();
}

void NotifyPopController::cancelTimer() {
  if (timer_) executor_.cancel(*timer_);
  timer_.reset();
}

}  // namespace korvix::screens
