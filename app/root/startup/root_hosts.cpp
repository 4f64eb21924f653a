/*
 * Turns each modal into a task: opening makes a view model with the factory and a promise for the
 * caller, and closing lets the view model go, tells QML, and only then completes the promise. With
 * that order a caller that resumes finds the host empty and can open again.
 */
#include "app/root/startup/root_hosts.h"

namespace korvix::app {

namespace {

// A view model QML may still be drawing goes only once the loop has moved on.
template <class T>
void release(std::unique_ptr<T>& owned) {
  if (T* object = owned.release()) object->deleteLater();
}

}  // namespace

NodePickerHost::NodePickerHost(Factory factory, std::function<void(QString)> toast, QObject* parent)
    : QObject(parent), factory_(std::move(factory)), toast_(std::move(toast)) {}

// A caller still waiting gets none, as after a dismissal, instead of waiting for ever.
NodePickerHost::~NodePickerHost() {
  vm_.reset();
  if (auto p = std::exchange(promise_, nullptr)) p->setValue(std::nullopt);
}

async::Task<std::optional<screens::PickedNode>> NodePickerHost::pick(
    bool isVip, std::optional<business::NodeSummary> selected) {
  if (vm_) return async::Task<std::optional<screens::PickedNode>>::fromValue(std::nullopt);
  vm_ = factory_(isVip, std::move(selected));
  promise_ = std::make_shared<async::Promise<std::optional<screens::PickedNode>>>();
  async::Task<std::optional<screens::PickedNode>> result = promise_->task();
  screens::NodePickerVm* vm = vm_.get();
  connect(vm, &screens::NodePickerVm::picked, this, [this, vm](const QString&) {
    // A released sheet lives on until the loop deletes it; a late signal from it must not settle
    // the promise of a newer sheet.
    if (vm_.get() != vm) return;
    if (!vm->result()) return finish(std::nullopt);
    // The sheet's generation: the list the node was picked from.
    const auto generation =
        static_cast<std::uint64_t>(vm->controller().credentialGenerationAtOpen());
    finish(screens::PickedNode{*vm->result(), generation});
  });
  emit changed();
  return result;
}

void NodePickerHost::dismiss() {
  if (!vm_) return;
  vm_->dismiss();
  finish(std::nullopt);
}

void NodePickerHost::toast(const QString& text) {
  if (toast_ && !text.isEmpty()) toast_(text);
}

// The promise is taken out of the member before it is completed, so a caller that opens a new
// sheet on resuming does not lose its new promise.
void NodePickerHost::finish(std::optional<screens::PickedNode> result) {
  release(vm_);
  emit changed();
  if (auto p = std::exchange(promise_, nullptr)) p->setValue(std::move(result));
}

RecoveryHost::RecoveryHost(Factory factory, QObject* parent)
    : QObject(parent), factory_(std::move(factory)) {}

RecoveryHost::~RecoveryHost() {
  if (model_) model_->dialog().close();
  model_.reset();
  for (auto& p : std::exchange(waiting_, {})) p->setValue();
}

// Each call adds its own promise, but only the first makes a dialog: two calls share one dialog
// and both complete when it closes.
async::Task<void> RecoveryHost::show() {
  auto waiter = std::make_shared<async::Promise<void>>();
  waiting_.push_back(waiter);
  if (!model_) {
    model_ = factory_();
    connect(model_.get(), &shell::RecoverNetworkDialogModel::closeRequested, this,
            [this] { closed(); });
    model_->open();
    emit changed();
  }
  return waiter->task();
}

void RecoveryHost::closed() {
  if (!model_) return;
  model_->dialog().close();
  release(model_);
  emit changed();
  // The list is emptied first, so a show() made by a resumed waiter joins a new list and not the
  // one being walked.
  for (auto& p : std::exchange(waiting_, {})) p->setValue();
}

}  // namespace korvix::app
