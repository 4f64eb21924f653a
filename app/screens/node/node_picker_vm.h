// The node picker sheet's view model: the picker controller's decisions as properties, its
// actions as invokables, and the rows as a list model for QML.
#pragma once

#include <QAbstractListModel>
#include <QImage>
#include <QObject>
#include <QQuickImageProvider>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

#include "app/async/state_cell.h"
#include "app/screens/node/node_picker_controller.h"

namespace korvix::screens {

// The nation icons of the rows, fetched by the app (the physical-network image cache in
// production), never by QML itself. A null image means the icon could not be loaded.
using NationImageSource = std::function<QImage(const QString& url)>;

// Serves "image://nation/<percent-encoded URL>" from a NationImageSource.
class NationImageProvider : public QQuickImageProvider {
 public:
  static constexpr const char* kId = "nation";
  explicit NationImageProvider(NationImageSource source);
  QImage requestImage(const QString& id, QSize* size, const QSize& requestedSize) override;

 private:
  NationImageSource source_;
};

class NodeRowsModel : public QAbstractListModel {
  Q_OBJECT
 public:
  enum Role {
    KeyRole = Qt::UserRole + 1,
    TitleRole,
    RowIdRole,
    RateRole,
    VipRole,
    NationIconRole,
    LatencyKindRole,
    LatencyMsRole,
    LatencyCappedRole,
    SelectedRole,
    PendingRole,
  };

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QHash<int, QByteArray> roleNames() const override;

  // Shows `rows`. A list that grew from the shown one gets only its new rows inserted; any other
  // list changes the rows that differ and inserts or removes the rest at the end, so that the
  // view keeps its place and its delegates.
  void setRows(NodeRows rows);
  // The latency state the rows read their labels from; it must outlive the model.
  void setLatency(const async::StateCell<NodeLatencyUiState>* latency) { latency_ = latency; }
  // The latency state changed: the row of the sample recorded last shows its new label.
  void latencyChanged(const NodeLatencyUiState& state);
  void setSelectedKey(std::string key);
  void setPendingKey(std::optional<std::string> key);
  const NodeRows& rows() const { return rows_; }

 private:
  void reindex();
  void rowChanged(const std::string& key, const QList<int>& roles);

  NodeRows rows_;
  // The row of each non-empty key.
  std::unordered_map<std::string, int> rowOfKey_;
  const async::StateCell<NodeLatencyUiState>* latency_ = nullptr;
  std::string selectedKey_;
  std::optional<std::string> pendingKey_;
};

class NodePickerVm : public QObject {
  Q_OBJECT
  QML_ELEMENT
  QML_UNCREATABLE("made by the app")
  Q_PROPERTY(bool globalMode READ globalMode NOTIFY changed)
  Q_PROPERTY(bool recovering READ recovering NOTIFY changed)
  Q_PROPERTY(bool spinning READ spinning NOTIFY changed)
  Q_PROPERTY(QString bodyKind READ bodyKind NOTIFY changed)
  Q_PROPERTY(QString errorText READ errorText NOTIFY changed)
  Q_PROPERTY(bool errorGeneric READ errorGeneric NOTIFY changed)
  Q_PROPERTY(bool showResetNetwork READ showResetNetwork NOTIFY changed)
  Q_PROPERTY(QString footerKind READ footerKind NOTIFY changed)
  Q_PROPERTY(QString footerText READ footerText NOTIFY changed)
  Q_PROPERTY(bool footerGeneric READ footerGeneric NOTIFY changed)
  Q_PROPERTY(QAbstractItemModel* rows READ rows CONSTANT)
  Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)

 public:
  NodePickerVm(NodePickerController::Deps deps, bool vipAtOpen, std::optional<NodeSummary> selected,
               QObject* parent = nullptr);
  ~NodePickerVm() override;

  bool globalMode() const;
  bool recovering() const;
  bool spinning() const;
  QString bodyKind() const;
  QString errorText() const;
  bool errorGeneric() const;
  bool showResetNetwork() const;
  QString footerKind() const;
  QString footerText() const;
  bool footerGeneric() const;
  QAbstractItemModel* rows() { return &rows_; }
  bool dark() const { return dark_; }
  void setDark(bool dark);

  // The node picked, once the sheet closed with one.
  const std::optional<NodeSummary>& result() const { return result_; }
  NodePickerController& controller() { return *controller_; }

  Q_INVOKABLE void open();
  Q_INVOKABLE void manualRefresh();
  Q_INVOKABLE void toggleProxy(bool global);
  Q_INVOKABLE void select(int row);
  Q_INVOKABLE void reload();
  Q_INVOKABLE void loadMoreRetry();
  Q_INVOKABLE void resetNetwork();
  // The list view's scroll position: its offset from the top and the largest offset.
  Q_INVOKABLE void reportScroll(double offset, double maxExtent);
  Q_INVOKABLE void dismiss();

 signals:
  void changed();
  void darkChanged();
  void picked(const QString& key);
  void vipRefused();
  // A choice could not be saved; the shell shows the generic error toast.
  void failed();

 private:
  void sync();
  void run(async::Task<void> task);

  std::optional<PickerScrollMetrics> metrics_;
  std::unique_ptr<NodePickerController> controller_;
  NodeRowsModel rows_;
  PickerBody body_;
  NodeLatencyController* latency_ = nullptr;
  NodeListController* list_ = nullptr;
  async::Subscription listWatch_;
  async::Subscription latencyWatch_;
  async::Subscription uiWatch_;
  std::optional<NodeSummary> result_;
  bool dark_ = true;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace korvix::screens
