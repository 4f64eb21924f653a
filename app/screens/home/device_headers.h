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

struct DeviceHeadersDeps {
  // The values of the header lines; waits for the network type, which never fails.
  std::function<async::Task<DeviceHeaderInput>()> readInput;
  std::function<async::Task<void>(std::string text)> copyToClipboard;
  // The display name of the written report, or none when nothing was recorded yet.
  std::function<async::Task<std::optional<std::string>>()> shareDiagnostics;
  std::function<void(CustomToast)> toast;
  std::function<std::string(const std::string& key)> text;
  std::function<std::string(const std::string& file)> diagSavedText;
  // Whether the home bar that opened the dialog is still there.
  std::function<bool()> ownerMounted;
};

// `in` with the network type of `lookup` once it ends; "unknown" when the lookup fails.
async::Task<DeviceHeaderInput> withNetworkType(DeviceHeaderInput in,
                                               async::Task<std::string> lookup);

class DeviceHeadersDialog : public std::enable_shared_from_this<DeviceHeadersDialog> {
 public:
  static std::shared_ptr<DeviceHeadersDialog> create(DeviceHeadersDeps deps);

  async::StateCell<bool>& open() { return open_; }
  const std::string& text() const { return text_; }

  // Reads the values and opens; a second call while open does nothing.
  async::Task<void> show();
  void close() { open_.set(false); }
  async::Task<void> copy();
  async::Task<void> share();

 private:
  explicit DeviceHeadersDialog(DeviceHeadersDeps deps) : d_(std::move(deps)) {}
  static async::Task<void> showImpl(std::weak_ptr<DeviceHeadersDialog> weak);
  static async::Task<void> copyImpl(std::weak_ptr<DeviceHeadersDialog> weak);
  static async::Task<void> shareImpl(std::weak_ptr<DeviceHeadersDialog> weak);
  bool ownerMounted() const { return !d_.ownerMounted || d_.ownerMounted(); }

  DeviceHeadersDeps d_;
  async::StateCell<bool> open_{false};
  bool opening_ = false;
  std::string text_;
};

}  // namespace korvix::screens
