// The root's modal hosts: the node picker sheet of the home page and the network recovery
// dialog. Each shows at most one at a time; QML draws what the host holds and the caller waits
// for it to close.
#pragma once

#include <QObject>
#include <QString>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/async/executor.h"
#include "app/async/task.h"
#include "app/screens/home/home_page_controller.h"
#include "app/screens/node/node_picker_vm.h"
#include "app/shell/recovery/qt/recover_network_dialog_model.h"

namespace korvix::app {

class NodePickerHost : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  // The open sheet's view model; null while none is open.
  Q_PROPERTY(korvix::screens::NodePickerVm* sheet READ sheet NOTIFY changed)
 public:
  using Factory = std::function<std::unique_ptr<screens::NodePickerVm>(
      bool isVip, std::optional<business::NodeSummary> selected)>;

  NodePickerHost(Factory factory, std::function<void(QString)> toast, QObject* parent = nullptr);
  ~NodePickerHost() override;

  screens::NodePickerVm* sheet() const { return vm_.get(); }
  // Opens the sheet; the node picked with the generation of its list, or none when it was
  // dismissed (also at once when a sheet is open already).
  async::Task<std::optional<screens::PickedNode>> pick(
      bool isVip, std::optional<business::NodeSummary> selected);

  // A tap outside the sheet or the escape key.
  Q_INVOKABLE void dismiss();
  // The sheet's error toasts (the VIP-only refusal, a choice that could not be saved).
  Q_INVOKABLE void toast(const QString& text);

 signals:
  void changed();

 private:
  void finish(std::optional<screens::PickedNode> result);

  Factory factory_;
  std::function<void(QString)> toast_;
  std::unique_ptr<screens::NodePickerVm> vm_;
  std::shared_ptr<async::Promise<std::optional<screens::PickedNode>>> promise_;
};

class RecoveryHost : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  // The open dialog's view model; null while none is open.
  Q_PROPERTY(korvix::shell::RecoverNetworkDialogModel* dialog READ dialog NOTIFY changed)
 public:
  using Factory = std::function<std::unique_ptr<shell::RecoverNetworkDialogModel>()>;

  explicit RecoveryHost(Factory factory, QObject* parent = nullptr);
  ~RecoveryHost() override;

  shell::RecoverNetworkDialogModel* dialog() const { return model_.get(); }
  // Shows the dialog (or joins the open one); completes when it has closed.
  async::Task<void> show();

 signals:
  void changed();

 private:
  void closed();

  Factory factory_;
  std::unique_ptr<shell::RecoverNetworkDialogModel> model_;
  std::vector<std::shared_ptr<async::Promise<void>>> waiting_;
};

}  // namespace korvix::app
