// The current pop-up notice that the home page shows as a banner: one notice at a time, for 15
// seconds after it was shown or until it is dismissed.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "app/async/executor.h"
#include "app/async/state_cell.h"
#include "app/business/models/business_models.h"

namespace korvix::screens {

// The notice as the banner shows it.
struct HomeNotice {
  std::int64_t notifyId = 0;
  std::string title;
  std::string desc;
  std::string formattedDate;
  static HomeNotice from(const business::NotifyPop& p) {
    return HomeNotice{p.notifyId, p.title, p.desc, p.formattedDate};
  }
  friend bool operator==(const HomeNotice&, const HomeNotice&) = default;
};

class NotifyPopController {
 public:
  static constexpr std::chrono::seconds kLifetime{15};

  explicit NotifyPopController(async::Executor& executor) : executor_(executor) {}
  ~NotifyPopController() { dispose(); }
  NotifyPopController(const NotifyPopController&) = delete;
  NotifyPopController& operator=(const NotifyPopController&) = delete;

  async::StateCell<std::optional<HomeNotice>>& state() { return state_; }
  // Makes `pop` the current notice for the next 15 seconds; a later show replaces it and starts
  // the 15 seconds again.
  void show(const business::NotifyPop& pop);
  void dismiss();
  // Cancels the timer; nothing changes afterwards.
  void dispose();

 private:
  void cancelTimer();
  async::Executor& executor_;
  async::StateCell<std::optional<HomeNotice>> state_;
  std::optional<async::TimerId> timer_;
  bool disposed_ = false;
};

}  // namespace korvix::screens
