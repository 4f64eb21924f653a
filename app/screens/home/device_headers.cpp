#include "app/screens/home/device_headers.h"

namespace korvix::screens {

std::shared_ptr<DeviceHeadersDialog> DeviceHeadersDialog::create(DeviceHeaderRoles& roles) {
  return std::shared_ptr<DeviceHeadersDialog>(new DeviceHeadersDialog(roles));
}

async::Task<DeviceHeaderInput> withNetworkType(DeviceHeaderInput in,
                                               async::Task<std::string> lookup) {
  try {
    in.networkType = co_await lookup;
  } catch (...) {
    in.networkType = "unknown";
  }
  co_return in;
}

async::Task<void> DeviceHeadersDialog::show() { return showImpl(weak_from_this()); }
async::Task<void> DeviceHeadersDialog::copy() { return copyImpl(weak_from_this()); }
async::Task<void> DeviceHeadersDialog::share() { return shareImpl(weak_from_this()); }

async::Task<void> DeviceHeadersDialog::showImpl(std::weak_ptr<DeviceHeadersDialog> weak) {
  auto self = weak.lock();
  if (!self || self->open_.value() || self->opening_) co_return;
  self->opening_ = true;
  async::Task<DeviceHeaderInput> read = self->d_.readDeviceHeaders();
  self.reset();
  DeviceHeaderInput in;
  bool ok = true;
  try {
    in = co_await read;
  } catch (...) {
    ok = false;
  }
  self = weak.lock();
  if (!self) co_return;
  self->opening_ = false;
  if (!ok || !self->ownerMounted()) co_return;
  self->text_ = deviceHeaderText(in);
  self->open_.set(true);
}

async::Task<void> DeviceHeadersDialog::copyImpl(std::weak_ptr<DeviceHeadersDialog> weak) {
  auto self = weak.lock();
  if (!self || !self->open_.value()) co_return;
  async::Task<void> copied = self->d_.copyToClipboard(self->text_);
  self.reset();
  bool failed = false;
  try {
    co_await copied;
  } catch (...) {
    failed = true;
  }
  self = weak.lock();
  if (!self || !self->open_.value()) co_return;
  if (failed) {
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
  std::optional<std::string> name;
  bool failed = false;
  try {
    name = co_await shared;
  } catch (...) {
    failed = true;
  }
  self = weak.lock();
  if (!self || !self->open_.value()) co_return;
  if (failed) {
    self->d_.toast({self->d_.text("genericError"), AlertType::error});
  } else if (!name) {
    self->d_.toast({self->d_.text("about.shareConnectDiagEmpty"), AlertType::error});
  } else {
    self->open_.set(false);
    if (self->ownerMounted()) {
      self->d_.toast({self->d_.diagSavedText(*name), AlertType::success});
    }
  }
}

}  // namespace korvix::screens
