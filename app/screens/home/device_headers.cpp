/*
 * Runs the dialog's show, copy and share as coroutines that hold only a weak reference while they
 * wait, so a pending call doesn't keep the dialog alive. Each locks the dialog, starts a role's
 * call, lets go, awaits the outcome, then locks again and checks the state anew before it changes
 * anything.
 */
#include "app/screens/home/device_headers.h"

#include "app/async/combinators.h"

namespace korvix::screens {

// The constructor is private, which rules out make_shared. Shared ownership is required, since
// weak_from_this gives an empty pointer without it.
std::shared_ptr<DeviceHeadersDialog> DeviceHeadersDialog::create(DeviceHeaderRoles& roles) {
  return std::shared_ptr<DeviceHeadersDialog>(new DeviceHeadersDialog(roles));
}

async::Task<DeviceHeaderInput> withNetworkType(DeviceHeaderInput in,
                                               async::Task<std::string> lookup) {
  // outcomeOf turns a failure into a value, so the await doesn't throw and the fallback can apply.
  async::Outcome<std::string> networkType = co_await async::outcomeOf(std::move(lookup));
  in.networkType = std::move(networkType).valueOr("unknown");
  co_return in;
}

async::Task<void> DeviceHeadersDialog::show() { return showImpl(weak_from_this()); }
async::Task<void> DeviceHeadersDialog::copy() { return copyImpl(weak_from_this()); }
async::Task<void> DeviceHeadersDialog::share() { return shareImpl(weak_from_this()); }

async::Task<void> DeviceHeadersDialog::showImpl(std::weak_ptr<DeviceHeadersDialog> weak) {
  auto self = weak.lock();
  // `opening_` covers the time between the call and `open_` turning true; without it two quick
  // calls would both read the values.
  if (!self || self->open_.value() || self->opening_) co_return;
  self->opening_ = true;
  async::Task<DeviceHeaderInput> read = self->d_.readDeviceHeaders();
  // Held across the await, this reference would keep the dialog alive until the read ends.
  self.reset();
  async::Outcome<DeviceHeaderInput> input = co_await async::outcomeOf(std::move(read));
  self = weak.lock();
  if (!self) co_return;
  // Cleared before the checks below, so a failed read leaves the dialog free to be shown again.
  self->opening_ = false;
  if (!input || !self->ownerMounted()) co_return;
  DeviceHeaderInput in = std::move(input).value();
  // The text is set before `open_`, so whoever reacts to the opening reads the new lines.
  self->text_ = deviceHeaderText(in);
  self->open_.set(true);
}

async::Task<void> DeviceHeadersDialog::copyImpl(std::weak_ptr<DeviceHeadersDialog> weak) {
  auto self = weak.lock();
  if (!self || !self->open_.value()) co_return;
  async::Task<void> copied = self->d_.copyToClipboard(self->text_);
  self.reset();
  const async::Outcome<void> copy = co_await async::outcomeOf(std::move(copied));
  self = weak.lock();
  // Closed during the copy: the result is dropped without a toast.
  if (!self || !self->open_.value()) co_return;
  if (!copy) {
    self->d_.toast({self->d_.text("genericError"), AlertType::error});
    co_return;
  }
  self->open_.set(false);
  if (self->ownerMounted()) {
    self->d_.toast({self->d_.text("about.exportDeviceInfoToClipboardSuccess"), AlertType::success});
  }
}

async::Task<void> DeviceHeadersDialog::shareImpl(std::weak_ptr<DeviceHeadersDialog> weak) {
  auto self = weak.lock();
  if (!self || !self->open_.value()) co_return;
  async::Task<std::optional<std::string>> shared = self->d_.shareDiagnostics();
  self.reset();
  const async::Outcome<std::optional<std::string>> name =
      co_await async::outcomeOf(std::move(shared));
  self = weak.lock();
  if (!self || !self->open_.value()) co_return;
  // Three results: a failure and an absent report each show an error and leave the dialog open,
  // while a file name closes it.
  if (!name) {
    self->d_.toast({self->d_.text("genericError"), AlertType::error});
  } else if (!name.value()) {
    self->d_.toast({self->d_.text("about.shareConnectDiagEmpty"), AlertType::error});
  } else {
    self->open_.set(false);
    if (self->ownerMounted()) {
      self->d_.toast({self->d_.diagSavedText(*name.value()), AlertType::success});
    }
  }
}

}  // namespace korvix::screens
