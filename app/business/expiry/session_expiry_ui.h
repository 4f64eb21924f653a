// What the session expiry needs of the UI, and the UI-free logic of the expired dialog.
//
// - PopupRegistry: every dialog and pop-up of the app registers here while it is open (its route
//   name, how to close it, and a task that completes once it is gone), in opening order.
// - SessionModalObserver::closeBusinessPopups closes the pop-ups of the old session, sparing the
//   force-upgrade and network-recovery dialogs.
// - SessionExpiryUi: toasts, the "after the next frame" hook, the overlay, the expired dialog and
//   the sign-in dialog, as the QML layer provides them.
// - ExpiredDialogModel: the dialog's state (initial, busy, failed after a stop that could not be
//   confirmed, failed otherwise), its texts and its button.
// - AuthSessionHost: watches the expired mark and shows the dialog, then the sign-in dialog.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/business/expiry/auth_session_coordinator.h"

namespace korvix::business {

inline constexpr char kForceUpgradeRoute[] = "korvix.system.force_upgrade";
inline constexpr char kNetworkRecoveryRoute[] = "korvix.system.network_recovery";

class PopupRegistry {
 public:
  struct Entry {
    std::uint64_t id = 0;
    std::string name;
    std::function<void()> close;
    async::Task<void> closed;
  };

  // Keeps one pop-up registered while it lives.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& o) noexcept;
    Registration& operator=(Registration&& o) noexcept;
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;
    ~Registration() { reset(); }
    void reset();

   private:
    friend class PopupRegistry;
    Registration(std::weak_ptr<std::vector<Entry>> list, std::uint64_t id)
        : list_(std::move(list)), id_(id) {}
    std::weak_ptr<std::vector<Entry>> list_;
    std::uint64_t id_ = 0;
  };

  [[nodiscard]] Registration add(std::string name, std::function<void()> close,
                                 async::Task<void> closed);
  // In opening order, the bottom-most first.
  std::vector<Entry> open() const { return *entries_; }

 private:
  std::shared_ptr<std::vector<Entry>> entries_ = std::make_shared<std::vector<Entry>>();
  std::uint64_t nextId_ = 1;
};

class SessionModalObserver {
 public:
  static constexpr int kMaxPasses = 4;
  explicit SessionModalObserver(PopupRegistry& registry) : registry_(registry) {}
  // Closes the business pop-ups top-most first and waits until they are gone; again, up to four
  // passes, since closing one can reveal or open others.
  async::Task<void> closeBusinessPopups();

 private:
  PopupRegistry& registry_;
};

class ExpiredDialogModel;

class SessionExpiryUi {
 public:
  virtual ~SessionExpiryUi() = default;
  virtual void dismissAllToasts() = 0;
  virtual void afterNextFrame(std::function<void()> fn) = 0;
  // Whether the navigator's overlay exists and is mounted.
  virtual bool overlayMounted() const = 0;
  // Shows the expired dialog in the overlay, not dismissible by a tap outside; completes with
  // its result (true once the model closed it after a recovery).
  virtual async::Task<bool> showExpiredDialog(std::shared_ptr<ExpiredDialogModel> model) = 0;
  // The sign-in dialog loop; its result is not used here.
  virtual async::Task<void> showSignInDialog() = 0;
  // Whether the app's current texts are the Simplified Chinese ones.
  virtual bool chineseTexts() const = 0;
};

class ExpiredDialogModel {
 public:
  enum class Status { initial, busy, failedStopFailed, failedOther };
  using DebugLog = std::function<void(const std::string&)>;

  ExpiredDialogModel(AuthSessionCoordinator& coordinator, bool chinese, DebugLog debugLog);

  const async::StateCell<Status>& status() const { return status_; }
  async::Subscription watch(std::function<void(const Status&)> listener) const {
    async::StateCell<Status> cell = status_;  // a handle on the same cell
    return cell.subscribe(std::move(listener));
  }
  std::string message() const;
  // The failure line under the message; "" unless failed.
  std::string failureText() const;
  std::string buttonText() const;
  bool buttonEnabled() const { return status_.value() != Status::busy; }
  bool showsProgress() const { return status_.value() == Status::busy; }

  // The button: acknowledges the expiry; on success the dialog closes with true.
  async::Task<void> press();
  // Completes with true when the dialog is to close after a successful press.
  async::Task<bool> closed() const { return closed_->task(); }
  // The dialog has gone (no further state changes are shown).
  void unmount() { *mounted_ = false; }

 private:
  static async::Task<void> run(ExpiredDialogModel* self, std::shared_ptr<bool> mounted);

  AuthSessionCoordinator& coordinator_;
  bool chinese_;
  DebugLog debugLog_;
  async::StateCell<Status> status_{Status::initial};
  std::shared_ptr<async::Promise<bool>> closed_ = std::make_shared<async::Promise<bool>>();
  std::shared_ptr<bool> mounted_ = std::make_shared<bool>(true);
};

class AuthSessionHost {
 public:
  // Everything given must outlive the host.
  AuthSessionHost(AuthSessionFlags& flags, AuthSessionCoordinator& coordinator,
                  ShellSessionController& session, SessionModalObserver& observer,
                  SessionExpiryUi& ui, ExpiredDialogModel::DebugLog debugLog = nullptr);
  ~AuthSessionHost();
  AuthSessionHost(const AuthSessionHost&) = delete;
  AuthSessionHost& operator=(const AuthSessionHost&) = delete;

  bool showingExpiredDialog() const { return showing_; }

 private:
  void scheduleShow();
  static async::Task<void> showExpiredDialog(AuthSessionHost* self, std::shared_ptr<bool> alive);

  AuthSessionFlags& flags_;
  AuthSessionCoordinator& coordinator_;
  ShellSessionController& session_;
  SessionModalObserver& observer_;
  SessionExpiryUi& ui_;
  ExpiredDialogModel::DebugLog debugLog_;
  bool showing_ = false;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  async::Subscription expiredSub_;
};

}  // namespace korvix::business
