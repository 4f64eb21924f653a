// The device management and invitation dialogs without a window: their page states over the
// device and invitation repositories, the row texts, and the removal of a bound device (asked
// first, this device disconnected before it is removed, bound to the credentials of the moment
// the dialog opened).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "app/async/task.h"
#include "app/business/models/business_models.h"
#include "app/screens/widgets/paged_query.h"
#include "app/screens/widgets/toast_queue.h"
#include "app/shell/connection/connection_state.h"

namespace korvix::screens {

// The two lines of a device row.
std::string deviceRowTitle(const business::DeviceBind& row);
std::string deviceRowSubtitle(const business::DeviceBind& row);

struct DeviceDialogDeps {
  // DeviceRepository::fetchBinds and remove.
  std::function<async::Task<business::DeviceBindPage>(std::int64_t page)> fetchBinds{};
  std::function<async::Task<void>(std::int64_t deviceRowId, std::int64_t generation)> remove{};
  // The API client's credential generation; read once, when the dialog is made.
  std::function<std::int64_t()> credentialGeneration{};
  // The confirmation: true only for the confirm button.
  std::function<async::Task<bool>(std::string title, std::string message, std::string confirm)>
      confirm{};
  // This installation's device id, the connection record and the controller's disconnect.
  std::function<std::string()> deviceImei{};
  std::function<shell::ShellConnectionState()> connection{};
  std::function<async::Task<void>()> disconnect{};
  // The app's toasts; must outlive the dialog.
  ToastQueue* toasts = nullptr;
  std::function<std::string(const std::string& key)> text{};
};

class DeviceManagementController : public std::enable_shared_from_this<DeviceManagementController> {
 public:
  static std::shared_ptr<DeviceManagementController> create(DeviceDialogDeps deps);
  ~DeviceManagementController();

  ShellPagedQuery<business::DeviceBind>& query() { return query_; }
  std::int64_t credentialGeneration() const { return generation_; }
  bool removing() const { return removing_; }
  bool isOpen() const { return open_; }

  // The first load and the body's reload (the same page); previous and next page.
  async::Task<void> load();
  async::Task<void> prev();
  async::Task<void> next();
  // Asks, then removes the row; ignored while another removal (or its question) runs.
  async::Task<void> remove(business::DeviceBind row);
  // The dialog went away: what is in flight finishes without touching it.
  void close();

 private:
  using Weak = std::weak_ptr<DeviceManagementController>;
  explicit DeviceManagementController(DeviceDialogDeps deps);
  ShellPagedQuery<business::DeviceBind>::Fetch fetch() const;
  ShellPagedQuery<business::DeviceBind>::MapError mapError() const;
  bool isThisDevice(const business::DeviceBind& row) const;
  static async::Task<void> removeImpl(Weak weak, business::DeviceBind row);
  static async::Task<void> removeSteps(Weak weak, business::DeviceBind row);

  DeviceDialogDeps d_;
  ShellPagedQuery<business::DeviceBind> query_;
  std::int64_t generation_ = 0;
  bool removing_ = false;
  bool open_ = true;
};

struct InvitationDialogDeps {
  // InvitationRepository::fetch.
  std::function<async::Task<business::InvitationPage>(std::int64_t page)> fetch{};
  std::function<std::string(const std::string& key)> text{};
};

class InvitationListController {
 public:
  explicit InvitationListController(InvitationDialogDeps deps) : d_(std::move(deps)) {}
  ~InvitationListController() { close(); }

  ShellPagedQuery<business::InvitationRow>& query() { return query_; }
  async::Task<void> load();
  async::Task<void> prev();
  async::Task<void> next();
  void close() { query_.dispose(); }

 private:
  ShellPagedQuery<business::InvitationRow>::Fetch fetch() const;
  ShellPagedQuery<business::InvitationRow>::MapError mapError() const;

  InvitationDialogDeps d_;
  ShellPagedQuery<business::InvitationRow> query_;
};

}  // namespace korvix::screens
