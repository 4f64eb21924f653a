// The device headers dialog without a window: the seven header lines computed when it opens,
// copying them, and exporting the latest connect report. A clipboard or export failure leaves the
// dialog open and says so with the generic error toast.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/async/state_cell.h"
#include "app/async/task.h"
#include "app/screens/home/home_rules.h"
#include "app/screens/widgets/toast_queue.h"

namespace korvix::screens {

// What the dialog asks of the app: the values of its lines, the clipboard, the connect report's
// export, and the toasts and texts it shows.
class DeviceHeaderRoles {
 public:
  virtual ~DeviceHeaderRoles() = default;
  // The values of the header lines; waits for the network type, which never fails.
  virtual async::Task<DeviceHeaderInput> readDeviceHeaders() = 0;
  virtual async::Task<void> copyToClipboard(std::string text) = 0;
  // The display name of the written report, or none when nothing was recorded yet.
  virtual async::Task<std::optional<std::string>> shareDiagnostics() = 0;
  virtual void toast(CustomToast toast) = 0;
  virtual std::string text(const std::string& key) = 0;
  virtual std::string diagSavedText(const std::string& file) = 0;
  // Whether the home bar that opened the dialog is still there.
  virtual bool deviceHeadersOwnerMounted() { return true; }
};

// `in` with the network type of `lookup` once it ends; "unknown" when the lookup fails.
async::Task<DeviceHeaderInput> withNetworkType(DeviceHeaderInput in,
                                               async::Task<std::string> lookup);

class DeviceHeadersDialog : public std::enable_shared_from_this<DeviceHeadersDialog> {
 public:
  // `roles` outlives the dialog.
  static std::shared_ptr<DeviceHeadersDialog> create(DeviceHeaderRoles& roles);

  async::StateCell<bool>& open() { return open_; }
  const std::string& text() const { return text_; }

  // Reads the values and opens; a second call while open does nothing.
  async::Task<void> show();
  void close() { open_.set(false); }
  async::Task<void> copy();
  async::Task<void> share();

 private:
  explicit DeviceHeadersDialog(DeviceHeaderRoles& roles) : d_(roles) {}
  static async::Task<void> showImpl(std::weak_ptr<DeviceHeadersDialog> weak);
  static async::Task<void> copyImpl(std::weak_ptr<DeviceHeadersDialog> weak);
  static async::Task<void> shareImpl(std::weak_ptr<DeviceHeadersDialog> weak);
  bool ownerMounted() const { return d_.deviceHeadersOwnerMounted(); }

  DeviceHeaderRoles& d_;
  async::StateCell<bool> open_{false};
  bool opening_ = false;
  std::string text_;
};

}  // namespace korvix::screens
